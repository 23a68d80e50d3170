#!/usr/bin/env python3
"""Rows inserted one INSERT a row inside one transaction, as clients send them (1 000 single-row INSERTs between
BEGIN and COMMIT, and a DB-API executemany of 1 000 rows in a transaction), against one INSERT ... SELECT of the same
rows, each into a service table of the simulator, and beside them the same single-row INSERTs and executemany into a
local table, the engine's own cost of so many statements. All run interleaved on one connection of the official Python package
with the extension loaded; prints the medians and the commit requests each sent. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_transaction_inserts.py [--rows 1000] [--runs 7]
"""
import argparse
import statistics
import time

import duckdb

from bench_support import add_runs_argument, interleaved, secret_sql, service_with_table
from conftest import EXTENSION_FILE


def connect(simulator, extension=EXTENSION_FILE):
    """A connection of the package with the extension loaded, attached as k, and a local table local_t."""
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    connection.execute(f"LOAD '{extension}'")
    for statement in (secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)").split("; "):
        connection.execute(statement)
    connection.execute("SELECT count(*) FROM k.main.t").fetchall()
    connection.execute("CREATE TABLE local_t (id BIGINT, label VARCHAR)")
    return connection


def single_row_inserts(connection, rows, table="k.main.t"):
    connection.execute("BEGIN")
    for value in rows:
        connection.execute(f"INSERT INTO {table} VALUES ({value[0]}, '{value[1]}')")
    connection.execute("COMMIT")


def execute_many(connection, rows, table="k.main.t"):
    connection.execute("BEGIN")
    connection.executemany(f"INSERT INTO {table} VALUES (?, ?)", rows)
    connection.execute("COMMIT")


def without_history(connection, rows):
    """The single-row INSERTs with the query history off: its two reports a statement go on a thread of their own."""
    connection.execute("SET tolvane_enable_query_history = false")
    single_row_inserts(connection, rows)
    connection.execute("RESET tolvane_enable_query_history")


def insert_select(connection, rows):
    connection.execute(f"INSERT INTO k.main.t SELECT range, 'row ' || range FROM range({len(rows)})")


def sample(simulator, connection, insert, rows):
    """(seconds, commit requests) of one insert of the rows."""
    simulator.reset_counters()
    started = time.perf_counter()
    insert(connection, rows)
    seconds = time.perf_counter() - started
    commits = sum(count for key, count in simulator.counters().items()
                  if key.startswith("POST ") and key.endswith("/commit"))
    return seconds, commits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1000)
    add_runs_argument(parser, default=7)
    arguments = parser.parse_args()
    rows = [(value, f"row {value}") for value in range(arguments.rows)]
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(0)"}
    with service_with_table(table) as (simulator, _, _, _):
        connection = connect(simulator)
        cases = {"single-row INSERTs": single_row_inserts, "executemany": execute_many,
                 "single-row, no history": without_history,
                 "INSERT ... SELECT": insert_select,
                 "local single-row": lambda connection, rows: single_row_inserts(connection, rows, "local_t"),
                 "local executemany": lambda connection, rows: execute_many(connection, rows, "local_t")}
        samples = interleaved({name: (lambda insert=insert: sample(simulator, connection, insert, rows))
                               for name, insert in cases.items()}, arguments.runs)
        connection.close()
    base = statistics.median(s for s, _ in samples["INSERT ... SELECT"])
    print(f"{arguments.rows} rows, medians of {arguments.runs} interleaved runs")
    print(f"{'':>20} {'ms':>9} {'/ INSERT ... SELECT':>20} {'commits':>8}")
    for name, runs in samples.items():
        median = statistics.median(s for s, _ in runs)
        print(f"{name:>20} {median * 1000:>9.1f} {median / base:>20.2f} {max(c for _, c in runs):>8}")


if __name__ == "__main__":
    main()
