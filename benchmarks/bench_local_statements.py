#!/usr/bin/env python3
"""What the extension costs a statement that names no service table: `SELECT 42` and a single-row INSERT into a
local table, each a batch of --statements run through the official Python package, in three databases of one
process: a plain host, one with the extension loaded, and one with a service catalog of the simulator attached as
k (which every statement could name). Interleaved rounds; prints medians, microseconds a statement and each
case's ratio to the plain host. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_local_statements.py [--statements 2000] [--runs 7]
        [--extension OTHER.duckdb_extension]
"""
import argparse
import statistics
import time

import duckdb

from bench_support import add_runs_argument, interleaved, service_with_table, secret_sql
from conftest import EXTENSION_FILE

PLAIN = "plain host"
LOADED = "extension loaded"
ATTACHED = "catalog attached"


def connections(simulator, extension):
    """{case: connection}, each of a database of its own holding the local table local_t."""
    plain = duckdb.connect()
    loaded = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    loaded.execute(f"LOAD '{extension}'")
    attached = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    attached.execute(f"LOAD '{extension}'")
    for statement in (secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)").split("; "):
        attached.execute(statement)
    attached.execute("SELECT count(*) FROM k.main.t").fetchall()
    cases = {PLAIN: plain, LOADED: loaded, ATTACHED: attached}
    for connection in cases.values():
        connection.execute("CREATE TABLE local_t (id BIGINT, label VARCHAR)")
    return cases


def select_42(connection, count):
    for _ in range(count):
        connection.execute("SELECT 42").fetchall()


def local_insert(connection, count):
    for value in range(count):
        connection.execute(f"INSERT INTO local_t VALUES ({value}, 'row {value}')")


def timed_batch(connection, statements, count):
    started = time.perf_counter()
    statements(connection, count)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--statements", type=int, default=2000)
    parser.add_argument("--extension", default=str(EXTENSION_FILE))
    add_runs_argument(parser, default=7)
    arguments = parser.parse_args()
    table = {"name": "t", "rows": "SELECT range AS id FROM range(10)"}
    with service_with_table(table) as (simulator, _, _, _):
        cases = connections(simulator, arguments.extension)
        for name, statements in (("SELECT 42", select_42), ("single-row INSERT", local_insert)):
            samples = interleaved({case: lambda c=connection, s=statements: timed_batch(c, s, arguments.statements)
                                   for case, connection in cases.items()}, arguments.runs)
            plain = statistics.median(samples[PLAIN])
            print(f"{arguments.statements} x {name}, medians of {arguments.runs} interleaved rounds")
            print(f"{'case':<18} {'median ms':>10} {'us a statement':>15} {'x plain':>8}")
            for case, seconds in samples.items():
                median = statistics.median(seconds)
                print(f"{case:<18} {median * 1000:>10.1f} {median / arguments.statements * 1e6:>15.1f} "
                      f"{median / plain:>8.3f}")


if __name__ == "__main__":
    main()
