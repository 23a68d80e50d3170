#!/usr/bin/env python3
"""Rows inserted one auto-commit INSERT a row, as clients send them outside a transaction (the duckdb package's
executemany, which commits each row, and a loop of single-row INSERTs), into a service table of the simulator with
its round trip set to --delay-ms, against the same statements into a local table. Each case runs interleaved on one
connection of the official Python package with the extension loaded (`--extension` names another build, for a
baseline); prints the medians and the service requests a row sent, by kind (the query history's reports are sent
beside the statements, on a thread of their own). Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_autocommit_inserts.py [--rows 1000] [--runs 5]
        [--delay-ms 0] [--extension OTHER.duckdb_extension]
"""
import argparse
import statistics
import time

from bench_support import add_runs_argument, interleaved, service_with_table, settled_history
from bench_transaction_inserts import connect
from conftest import EXTENSION_FILE


def execute_many(connection, rows, table):
    connection.executemany(f"INSERT INTO {table} VALUES (?, ?)", rows)


def without_history(connection, rows, table):
    """executemany with the query history off: what its reports, sent beside the statements, cost them."""
    connection.execute("SET tolvane_enable_query_history = false")
    execute_many(connection, rows, table)
    connection.execute("RESET tolvane_enable_query_history")


def single_row_inserts(connection, rows, table):
    for value in rows:
        connection.execute(f"INSERT INTO {table} VALUES ({value[0]}, '{value[1]}')")


def kind_of(key):
    """The kind of a simulator counter key ("METHOD /path")."""
    if key.startswith("OBJECT "):
        return "upload" if key.startswith("OBJECT PUT ") else "object read"
    path = key.split(" ", 1)[1]
    last = path.rstrip("/").rsplit("/", 1)[-1]
    if "/queries" in path:
        return "history"
    return {"staging": "staging", "commit": "commit", "snapshot": "snapshot", "tables": "listing",
            "catalogs": "catalogs"}.get(last, path)


def sample(simulator, connection, insert, rows, table, reported):
    """(seconds, {kind: requests}) of one insert of the rows; into a service table, waits until the service holds
    the finishes of the history's reports of every row so far (`reported`: the count before), so that none goes out
    during the next sample."""
    simulator.reset_counters()
    started = time.perf_counter()
    insert(connection, rows, table)
    seconds = time.perf_counter() - started
    if table.startswith("k.") and insert is not without_history:
        reported[0] += len(rows)
        settled_history(simulator, reported[0])
    kinds = {}
    for key, count in simulator.counters().items():
        kinds[kind_of(key)] = kinds.get(kind_of(key), 0) + count
    return seconds, kinds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--extension", default=str(EXTENSION_FILE))
    parser.add_argument("--cases", default="executemany,no history,single-row,local executemany,local single-row")
    add_runs_argument(parser, default=5)
    arguments = parser.parse_args()
    rows = [(value, f"row {value}") for value in range(arguments.rows)]
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(0)"}
    cases = {"executemany": (execute_many, "k.main.t"), "no history": (without_history, "k.main.t"),
             "single-row": (single_row_inserts, "k.main.t"),
             "local executemany": (execute_many, "local_t"), "local single-row": (single_row_inserts, "local_t")}
    chosen = {name: cases[name] for name in arguments.cases.split(",")}
    with service_with_table(table) as (simulator, _, _, _):
        connection = connect(simulator, arguments.extension)
        simulator.configure(request_delay_seconds=arguments.delay_ms / 1000)
        reported = [0]
        samples = interleaved({name: (lambda insert=insert, target=target: sample(
            simulator, connection, insert, rows, target, reported))
            for name, (insert, target) in chosen.items()}, arguments.runs)
        simulator.configure(request_delay_seconds=0)
        connection.close()
    print(f"{arguments.rows} auto-commit rows at a {arguments.delay_ms:g} ms round trip, medians of "
          f"{arguments.runs} interleaved runs")
    local = [name for name in samples if name.startswith("local")]
    base = statistics.median(s for s, _ in samples[local[0]]) if local else None
    for name, runs in samples.items():
        median = statistics.median(s for s, _ in runs)
        kinds = runs[-1][1]
        per_row = ", ".join(f"{kind} {count / len(rows):.2f}" for kind, count in sorted(kinds.items()))
        ratio = f" ({median / base:.1f}x {local[0]})" if base else ""
        print(f"{name:>18} {median * 1000:>10.1f} ms{ratio}; requests a row: {per_row or 'none'}")


if __name__ == "__main__":
    main()
