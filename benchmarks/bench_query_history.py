#!/usr/bin/env python3
"""A warm small statement on a service table with the query history on (the default) against the same statement
with it off, interleaved in one host process: median wall time of each, their ratio, and the new service
connections of the case. Each sample waits, untimed, until the service has the finishes of the reports it caused,
so that none goes out during the next sample. Measured as one statement per sample, and as a run of statements
back to back per sample (the reports of one statement go out while the next runs; the time per statement is
printed). Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_query_history.py [--runs N] [--back-to-back N]
"""
import argparse
import statistics
import time

from bench_support import add_runs_argument, finished_history, interleaved, service_with_table

STATEMENT = "SELECT count(*) FROM lake.main.t"
WARM_STATEMENTS = 10


def main():
    parser = argparse.ArgumentParser()
    add_runs_argument(parser, default=21)
    parser.add_argument("--back-to-back", type=int, default=10, help="statements of one back-to-back sample")
    args = parser.parse_args()

    table = {"name": "t", "rows": "SELECT range AS id FROM range(1000)"}
    with service_with_table(table) as (simulator, duckdb, _, _):
        duckdb.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane)")
        # Warm: snapshot, signed URLs, kept connections (the sender's beside the statements').
        for _ in range(WARM_STATEMENTS):
            duckdb.query(STATEMENT)
        reported = WARM_STATEMENTS
        finished_history(simulator, reported)

        def sample(history, statements):
            nonlocal reported
            duckdb.query(f"SET tolvane_enable_query_history = {str(history).lower()}")
            started = time.perf_counter()
            for _ in range(statements):
                duckdb.query(STATEMENT)
            seconds = (time.perf_counter() - started) / statements
            if history:
                reported += statements
                finished_history(simulator, reported)
            return seconds

        print(f"{args.runs} interleaved runs each of: {STATEMENT}")
        print(f"{'statements a sample':>20} {'history on ms':>14} {'history off ms':>15} {'on / off':>9} "
              f"{'new connections':>16}")
        for statements in (1, args.back_to_back):
            simulator.reset_counters()
            samples = interleaved({"on": lambda statements=statements: sample(True, statements),
                                   "off": lambda statements=statements: sample(False, statements)}, args.runs)
            connections = simulator.connections().get("service", 0)
            history_on, history_off = statistics.median(samples["on"]), statistics.median(samples["off"])
            print(f"{statements:>20} {history_on * 1000:>14.2f} {history_off * 1000:>15.2f} "
                  f"{history_on / history_off:>9.3f} {connections:>16}")


if __name__ == "__main__":
    main()
