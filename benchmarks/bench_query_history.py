#!/usr/bin/env python3
"""A warm small statement on a service table with the query history on (the default) against the same statement
with it off, interleaved in one host process: median wall time of each, their ratio, and the new service
connections of the runs with history on. Measured twice: back to back (the reports of one statement go out while
the next runs, and the simulator, one Python process, serves both in turn), and settled (a pause before every
timed statement, so that only the statement's own path is timed). Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_query_history.py [--runs N]
"""
import argparse
import statistics
import time

from bench_support import service_with_table, timed

STATEMENT = "SELECT count(*) FROM lake.main.t"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()

    table = {"name": "t", "rows": "SELECT range AS id FROM range(1000)"}
    with service_with_table(table) as (simulator, duckdb, _, _):
        duckdb.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane)")
        for _ in range(10):  # warm: snapshot, signed URLs, kept connections (the sender beside a statement)
            duckdb.query(STATEMENT)
        simulator.reset_counters()
        print(f"{args.runs} interleaved runs each of: {STATEMENT}")
        print(f"{'':>13} {'history on ms':>14} {'history off ms':>15} {'on / off':>9} {'new connections':>16}")
        for label, pause in (("back to back", 0), ("settled", 0.2)):
            on, off = [], []
            for _ in range(args.runs):
                for enabled, times in (("true", on), ("false", off)):
                    duckdb.query(f"SET tolvane_enable_query_history = {enabled}")
                    time.sleep(pause)
                    times.append(timed(duckdb, STATEMENT))
            connections = simulator.connections().get("service", 0)
            history_on, history_off = statistics.median(on), statistics.median(off)
            print(f"{label:>13} {history_on * 1000:>14.2f} {history_off * 1000:>15.2f} "
                  f"{history_on / history_off:>9.3f} {connections:>16}")


if __name__ == "__main__":
    main()
