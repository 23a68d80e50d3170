#!/usr/bin/env python3
"""tolvane_cached against the same statement uncached, for two aggregates over service tables: a grouped one over
50 files and 2 million rows (the first case measured) and a scan-bound one over 200 files and 20 million rows. Every round runs, interleaved and warm, the
plain statement, a hit, a storing call (the statement with a comment of its own, so that each round stores anew),
the call with the cache off (in a second host) and the same rows read from a local temporary table (what handing
the answer back costs the host and this harness alone, the least a hit can cost); the table shows the medians and
the ratios of each against the plain statement. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_result_cache.py [--scale F] [--runs N]
"""
import argparse
import contextlib
import json
import shutil
import statistics
import tempfile

from bench_support import DuckDBSession, SimulatorProcess, make_private_directory, timed

# (case, table, files, rows, statement)
CASES = [
    ("grouped, 50 files", "grouped", 50, 2_000_000,
     "SELECT label % 97 AS bucket, count(*) AS n, sum(id) AS s FROM lake.main.grouped GROUP BY ALL ORDER BY bucket"),
    ("scan-bound, 200 files", "scanned", 200, 20_000_000,
     "SELECT count(*) AS n, sum(id) AS s, min(label) AS lo, max(label) AS hi, avg(label * 2) AS a "
     "FROM lake.main.scanned"),
]


def attach(duckdb, simulator, cache_dir, cache_on):
    duckdb.query(f"CREATE SECRET c (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}', CACHE_KEY '{'b' * 40}'); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH 'tolvane:c' AS lake (TYPE tolvane); "
                 f"SET tolvane_cache_dir = '{cache_dir}'; SET tolvane_enable_query_cache = {str(cache_on).lower()}")


def cached(statement):
    return "SELECT * FROM tolvane_cached('%s')" % statement.replace("'", "''")


def measure(cache_host, plain_host, statement, runs):
    """Median seconds of each kind of call, interleaved round by round, and the service requests of one hit."""
    for host in (cache_host, plain_host):
        host.query(statement)  # manifests and signed URLs cached for every kind alike
    cache_host.query(cached(statement))
    # The same rows read from a local table: what answering them costs the host and this harness on their own.
    cache_host.query(f"CREATE OR REPLACE TEMP TABLE answer_copy AS {statement}")
    times = {"plain": [], "hit": [], "store": [], "cache off": [], "local copy": []}
    for round_number in range(runs):
        times["local copy"].append(timed(cache_host, "SELECT * FROM answer_copy"))
        times["plain"].append(timed(cache_host, statement))
        times["hit"].append(timed(cache_host, cached(statement)))
        times["store"].append(timed(cache_host, cached(f"{statement} /* round {round_number} */")))
        times["cache off"].append(timed(plain_host, cached(statement)))
    return {kind: statistics.median(values) for kind, values in times.items()}


@contextlib.contextmanager
def service(scale):
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    try:
        simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": table, "rows": f"SELECT range AS id, range AS label FROM range({int(rows * scale)})",
             "files": files}
            for _, table, files, rows, _ in CASES]}]}]})
        yield simulator
    finally:
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="a factor on every table's rows")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    runs = max(args.runs, 5)

    with service(args.scale) as simulator, tempfile.TemporaryDirectory() as cache_dir:
        cache_host, plain_host = DuckDBSession(), DuckDBSession()
        try:
            attach(cache_host, simulator, cache_dir, True)
            attach(plain_host, simulator, cache_dir, False)
            print(f"medians of {runs} interleaved rounds")
            print(f"{'case':<24}{'plain ms':>10}{'cache off ms':>14}{'hit ms':>9}{'store ms':>10}"
                  f"{'hit/plain':>11}{'store/plain':>13}{'local copy/plain':>18}")
            for name, _, _, _, statement in CASES:
                median = measure(cache_host, plain_host, statement, runs)
                plain = median["plain"]
                print(f"{name:<24}{plain * 1000:>10.1f}{median['cache off'] * 1000:>14.1f}"
                      f"{median['hit'] * 1000:>9.1f}{median['store'] * 1000:>10.1f}"
                      f"{median['hit'] / plain:>11.3f}{median['store'] / plain:>13.3f}"
                      f"{median['local copy'] / plain:>18.3f}")
                simulator.reset_counters()
                cache_host.query(cached(statement))
                print(f"  service requests of one hit: {json.dumps(simulator.counters())}")
        finally:
            cache_host.close()
            plain_host.close()


if __name__ == "__main__":
    main()
