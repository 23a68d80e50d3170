#!/usr/bin/env python3
"""What loading the extension costs the official DuckDB shell: wall time and peak memory of a shell that runs one
query, with and without LOAD. Prints a table; measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_extension_load.py [--runs N]
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import time

import duckdb_cli

BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", pathlib.Path(__file__).resolve().parents[1] / "build"))
SHELL = pathlib.Path(duckdb_cli.__file__).with_name("duckdb")
EXTENSION = BUILD_DIR / "extension" / "tolvane.duckdb_extension"


def run_once(sql):
    """(seconds, peak resident kilobytes) of one shell process."""
    started = time.perf_counter()
    process = subprocess.Popen([str(SHELL), "-unsigned", "-c", sql], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, sql
    return time.perf_counter() - started, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    runs = parser.parse_args().runs
    cases = {
        "shell only": "SELECT 42",
        "shell + LOAD tolvane": f"LOAD '{EXTENSION}'; SELECT tolvane_version()",
    }
    print(f"{'case':<22} {'median ms':>10} {'p90 ms':>8} {'peak RSS MiB':>13}")
    for name, sql in cases.items():
        samples = [run_once(sql) for _ in range(runs)]
        times = sorted(seconds * 1000 for seconds, _ in samples)
        peak = max(kilobytes for _, kilobytes in samples) / 1024
        print(f"{name:<22} {statistics.median(times):>10.1f} {times[int(0.9 * (runs - 1))]:>8.1f} {peak:>13.1f}")


if __name__ == "__main__":
    main()
