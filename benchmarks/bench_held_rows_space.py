#!/usr/bin/env python3
"""The memory and temporary space of rows held for COMMIT: one INSERT ... SELECT of many rows (BIGINT, INTEGER and a
64-character VARCHAR) between BEGIN and COMMIT into a service table of the simulator, against the same transaction
on a local table, each sample in a new host under a memory limit. Measured: the host's peak resident memory, the
peak size of the engine's temporary directory and of the directory the staged Parquet files go to (TMPDIR), sampled
while the transaction runs, and whether it passed. Interleaved; prints the medians. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_held_rows_space.py [--rows 5000000] [--runs 5]
        [--memory-limit 256MB] [--max-temp 300MB]
"""
import argparse
import os
import shutil
import statistics
import tempfile
import threading

from bench_support import (DuckDBSession, SimulatorProcess, add_runs_argument, interleaved, make_private_directory,
                           peak_memory_mib, secret_sql)

ROWS = "SELECT range AS a, range::INTEGER AS b, md5(range::VARCHAR) || md5((range + 1)::VARCHAR) AS c FROM range({rows})"
EMPTY = "SELECT 0::BIGINT AS a, 0::INTEGER AS b, ''::VARCHAR AS c FROM range(0)"


def directory_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


class PeakSize:
    """The largest total size the directories reach while the block runs, sampled every 10 ms."""

    def __init__(self, *paths):
        self.paths = paths
        self.peaks = [0] * len(paths)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def sample(self):
        while True:
            for index, path in enumerate(self.paths):
                self.peaks[index] = max(self.peaks[index], directory_bytes(path))
            if self.done.wait(0.01):
                return

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def one_transaction(simulator, table, rows, settings):
    """(peak MiB, engine temp MiB, staged MiB, passed) of one transaction in a new host."""
    scratch = tempfile.mkdtemp(prefix="held_space_")
    engine_temp = os.path.join(scratch, "engine")
    staged = os.path.join(scratch, "staged")
    os.mkdir(staged, 0o700)
    host = DuckDBSession(env={"TMPDIR": staged})
    try:
        host.query(f"SET temp_directory = '{engine_temp}'; " + settings)
        if table == "local_t":
            host.query("CREATE TABLE local_t (a BIGINT, b INTEGER, c VARCHAR)")
        else:
            host.query(secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
            host.query(f"SELECT count(*) FROM {table}")
        with open(f"/proc/{host.process.pid}/clear_refs", "w") as refs:
            refs.write("5")
        with PeakSize(engine_temp, staged) as sizes:
            answers = host.execute(f"BEGIN; INSERT INTO {table} {ROWS.format(rows=rows)}; COMMIT")
        passed = all(answer["ok"] for answer in answers)
        if not passed:
            host.execute("ROLLBACK")
        return peak_memory_mib(host), sizes.peaks[0] / 2**20, sizes.peaks[1] / 2**20, passed
    finally:
        host.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=5_000_000)
    parser.add_argument("--memory-limit", default="256MB")
    parser.add_argument("--max-temp", default="300MB")
    add_runs_argument(parser, default=5)
    arguments = parser.parse_args()
    limited = f"SET memory_limit = '{arguments.memory_limit}'; SET threads = 4"
    capped = limited + f"; SET max_temp_directory_size = '{arguments.max_temp}'"
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    try:
        simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": "t", "rows": EMPTY}]}]}]})
        cases = {"local table": ("local_t", limited), "service table": ("k.main.t", limited),
                 f"local, temp <= {arguments.max_temp}": ("local_t", capped),
                 f"service, temp <= {arguments.max_temp}": ("k.main.t", capped)}
        samples = interleaved({name: (lambda table=table, settings=settings:
                                      one_transaction(simulator, table, arguments.rows, settings))
                               for name, (table, settings) in cases.items()}, arguments.runs)
    finally:
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)
    print(f"{arguments.rows} rows in one transaction, memory_limit {arguments.memory_limit}, "
          f"medians of {arguments.runs} interleaved runs")
    print(f"{'':>28} {'peak MiB':>9} {'engine temp MiB':>16} {'staged MiB':>11} {'passed':>7}")
    for name, runs in samples.items():
        peak, temp, staged = (statistics.median(run[i] for run in runs) for i in range(3))
        passed = sum(run[3] for run in runs)
        print(f"{name:>28} {peak:>9.0f} {temp:>16.0f} {staged:>11.0f} {passed:>4}/{len(runs)}")


if __name__ == "__main__":
    main()
