"""Starts DuckDB workers (duckdb_worker.py) as forks of one process that has already loaded the Python modules every
worker loads before it imports the duckdb package: the interpreter and those modules cost a worker more processor
time than its own work in most tests. Each worker is still a process of its own, which imports the package, opens its
database and loads the extension afresh. The server of the workers imports the package too, once, and ends the
threads of the default database that importing it opens (a fork would not carry them); a server of client programs
leaves it to them.

Further arguments name modules to import before serving (no module that imports the duckdb package); a request's
"argv" then runs another script than the worker, with its arguments, as `python SCRIPT ARGS...` would: the tests'
client programs, which import those modules at a cost above their own work.

The inherited socket (file descriptor in argv[1], SOCK_SEQPACKET) takes one message a worker: JSON {"env", "cwd"}
(and "argv" if any) with four file descriptors, the worker's standard input, output and error and a status socket. The status socket
gets the worker's process id as a line, then its exit status as a line (as subprocess gives it: minus the signal's
number when a signal ended it). The server ends once the socket's other end is closed and its workers have ended."""
import array
import gc
import importlib
import json
import os
import runpy
import selectors
import signal
import socket
import sys

# Blocked before anything can start a thread, as in the worker, whose mask a fork inherits.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

import _duckdb  # noqa: E402, F401
import datetime  # noqa: E402, F401
import decimal  # noqa: E402, F401
import importlib.metadata  # noqa: E402, F401
import math  # noqa: E402, F401
import struct  # noqa: E402, F401
import threading  # noqa: E402, F401
import typing  # noqa: E402, F401

WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "duckdb_worker.py")
MAX_MESSAGE_BYTES = 1 << 20


class Server:
    def __init__(self, requests):
        self.requests = requests
        self.selector = selectors.DefaultSelector()
        self.selector.register(requests, selectors.EVENT_READ)
        self.workers = {}  # pid -> (pidfd, status socket)
        self.accepting = True
        self.worker_argv = None

    def serve(self):
        """Returns in each forked worker, with its standard streams in place; in the server, once it is done."""
        while self.accepting or self.workers:
            for key, _ in self.selector.select():
                if key.fileobj is self.requests:
                    if self.start_worker():
                        return True
                else:
                    self.report_exit(key.data)
        return False

    def start_worker(self):
        fds = array.array("i")
        message, ancillary, _, _ = self.requests.recvmsg(MAX_MESSAGE_BYTES, socket.CMSG_SPACE(4 * fds.itemsize))
        if not message:
            self.accepting = False
            self.selector.unregister(self.requests)
            return False
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(data[:len(data) - len(data) % fds.itemsize])
        request = json.loads(message)
        stdin, stdout, stderr, status_fd = fds
        status = socket.socket(fileno=status_fd)
        # The worker's collections then pass over none of what it inherited, which they would copy page by page.
        gc.freeze()
        pid = os.fork()
        if pid == 0:
            self.become_worker(request, (stdin, stdout, stderr), status)
            return True
        for fd in (stdin, stdout, stderr):
            os.close(fd)
        status.sendall(f"{pid}\n".encode())
        pidfd = os.pidfd_open(pid)
        self.workers[pid] = (pidfd, status)
        self.selector.register(pidfd, selectors.EVENT_READ, pid)
        return False

    def become_worker(self, request, streams, status):
        """Leaves the worker only what a worker started on its own would have: its streams, environment and folder."""
        for pidfd, other_status in self.workers.values():
            os.close(pidfd)
            other_status.close()
        status.close()
        self.selector.close()
        self.requests.close()
        for target, fd in enumerate(streams):
            os.dup2(fd, target)
            os.close(fd)
        os.environ.clear()
        os.environ.update(request["env"])
        if request.get("cwd"):
            os.chdir(request["cwd"])
        if request.get("argv"):
            self.worker_argv = request["argv"]
            sys.path[0] = os.path.dirname(os.path.abspath(self.worker_argv[0]))

    def report_exit(self, pid):
        pidfd, status = self.workers.pop(pid)
        self.selector.unregister(pidfd)
        os.close(pidfd)
        _, wait_status = os.waitpid(pid, 0)
        try:
            status.sendall(f"{os.waitstatus_to_exitcode(wait_status)}\n".encode())
        except OSError:
            pass  # the test that started it no longer listens
        status.close()


def import_engine_package():
    """Imports the duckdb package for the DuckDB workers, whose own databases start their threads after the fork:
    importing it opens the package's default database, whose threads a fork would not carry, so they are ended here
    (the workers never use that database)."""
    import duckdb
    duckdb.default_connection().execute("SET threads = 1")


def main():
    requests = socket.socket(fileno=int(sys.argv[1]))
    # Numerical libraries start a thread a core on import, which a fork would not carry.
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    for module in sys.argv[2:]:
        importlib.import_module(module)
    if not sys.argv[2:]:
        import_engine_package()
    server = Server(requests)
    if not server.serve():
        return
    sys.argv = server.worker_argv or [WORKER]
    runpy.run_path(sys.argv[0], run_name="__main__")
    # The worker closed its database; tearing down the interpreter it inherited would write to every page of it, at
    # a third of a short worker's processor time.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
