#!/usr/bin/env python3
"""Runs a test program as the reaper of its orphans: `reaping_init.py PROGRAM ARGS...`.

Processes that a test's children leave behind are reparented to the nearest child subreaper. Where the machine's
init does not reap them (as in some containers), they would stay zombies and still count as members of their
process group; this wrapper reaps them so that a killed process tree really empties. Exits with the program's
status; SIGINT and SIGTERM are passed on to it.
"""
import ctypes
import os
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36


def main():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    program = os.fork()
    if program == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda received, _frame: os.kill(program, received))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            sys.exit(1)
        if pid == program:
            sys.exit(os.waitstatus_to_exitcode(status) % 256)


if __name__ == "__main__":
    main()
