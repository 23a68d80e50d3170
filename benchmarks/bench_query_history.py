#!/usr/bin/env python3
"""A warm small statement on a service table with the query history on (the default) against the same statement
with it off, interleaved in one host process: median wall time of each, their ratio, and the new service
connections of the runs with history on. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_query_history.py [--runs N]
"""
import argparse
import statistics

from bench_support import service_with_table, timed

STATEMENT = "SELECT count(*) FROM lake.main.t"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()

    table = {"name": "t", "rows": "SELECT range AS id FROM range(1000)"}
    with service_with_table(table) as (simulator, duckdb, _, _):
        duckdb.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane)")
        for _ in range(3):  # warm: snapshot, signed URLs, kept connections
            duckdb.query(STATEMENT)
        simulator.reset_counters()
        on, off = [], []
        for _ in range(args.runs):
            duckdb.query("SET tolvane_enable_query_history = true")
            on.append(timed(duckdb, STATEMENT))
            duckdb.query("SET tolvane_enable_query_history = false")
            off.append(timed(duckdb, STATEMENT))
        connections = simulator.connections().get("service", 0)
        history_on, history_off = statistics.median(on), statistics.median(off)
        print(f"{args.runs} interleaved runs each of: {STATEMENT}")
        print(f"{'history on ms':>14} {'history off ms':>15} {'on / off':>9} {'new connections (on)':>21}")
        print(f"{history_on * 1000:>14.2f} {history_off * 1000:>15.2f} {history_on / history_off:>9.3f} "
              f"{connections:>21}")


if __name__ == "__main__":
    main()
