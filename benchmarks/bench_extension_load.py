#!/usr/bin/env python3
"""What loading the extension costs the official DuckDB shell: wall time and peak memory of a shell that runs one
query, with and without LOAD, in interleaved rounds. Prints medians and the median of each round's difference;
measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_extension_load.py [--runs N]   (N >= 5, default 15)
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import time

import duckdb_cli

from bench_support import add_runs_argument, interleaved

BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", pathlib.Path(__file__).resolve().parents[1] / "build"))
SHELL = pathlib.Path(duckdb_cli.__file__).with_name("duckdb")
EXTENSION = BUILD_DIR / "extension" / "tolvane.duckdb_extension"
BASELINE = "shell only"
DONE = "measured"


def run_once(sql):
    """(milliseconds until the statements have answered, peak resident MiB) of one new shell process. The peak is
    read while the shell still runs: the resource usage of a child reports the forking process's size instead."""
    started = time.perf_counter()
    process = subprocess.Popen([str(SHELL), "-unsigned", "-csv", "-noheader"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    process.stdin.write(f"{sql};\nSELECT '{DONE}';\n")
    process.stdin.flush()
    assert DONE + "\n" in iter(process.stdout.readline, ""), sql
    milliseconds = (time.perf_counter() - started) * 1000
    with open(f"/proc/{process.pid}/status") as status:
        peak = next(int(line.split()[1]) / 1024 for line in status if line.startswith("VmHWM:"))
    process.stdin.close()
    assert process.wait() == 0, sql
    return milliseconds, peak


def main():
    parser = argparse.ArgumentParser()
    add_runs_argument(parser, default=15)
    runs = parser.parse_args().runs
    statements = {
        BASELINE: "SELECT 42",
        "shell + LOAD tolvane": f"LOAD '{EXTENSION}'; SELECT tolvane_version()",
    }
    samples = interleaved({name: lambda sql=sql: run_once(sql) for name, sql in statements.items()}, runs)
    print(f"{runs} interleaved rounds")
    print(f"{'case':<22} {'median ms':>10} {'added ms':>9} {'peak RSS MiB':>13} {'added MiB':>10}")
    for name, rounds in samples.items():
        added = [(ms - base_ms, mib - base_mib) for (ms, mib), (base_ms, base_mib) in zip(rounds, samples[BASELINE])]
        print(f"{name:<22} {statistics.median(ms for ms, _ in rounds):>10.1f} "
              f"{statistics.median(ms for ms, _ in added):>9.1f} "
              f"{statistics.median(mib for _, mib in rounds):>13.1f} "
              f"{statistics.median(mib for _, mib in added):>10.1f}")


if __name__ == "__main__":
    main()
