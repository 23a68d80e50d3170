#!/usr/bin/env python3
"""A repeated aggregate over a service table through tolvane_cached (answered from the encrypted cache) against the
same statement uncached, in one host process: median wall time of each and their ratio, and the service requests of
one hit. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_result_cache.py [--files N] [--rows N] [--runs N]
"""
import argparse
import json
import statistics
import tempfile

from bench_support import service_with_table, timed

AGGREGATE = "SELECT label % 97 AS bucket, count(*) AS n, sum(id) AS s FROM lake.main.t GROUP BY ALL"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=50)
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    table = {"name": "t", "rows": f"SELECT range AS id, range AS label FROM range({args.rows})", "files": args.files}
    with service_with_table(table) as (simulator, duckdb, _, _), tempfile.TemporaryDirectory() as cache_dir:
        duckdb.query(f"CREATE SECRET c (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                     f"CA_BUNDLE '{simulator.ca_file}', CACHE_KEY '{'b' * 40}')")
        duckdb.query(f"ATTACH 'tolvane:c' AS lake (TYPE tolvane); SET tolvane_cache_dir = '{cache_dir}'")
        cached = f"SELECT * FROM tolvane_cached('{AGGREGATE}')"
        duckdb.query(AGGREGATE)  # the manifest and the signed URLs are cached for both
        store = timed(duckdb, cached)
        simulator.reset_counters()
        hits = [timed(duckdb, cached) for _ in range(args.runs)]
        hit_requests = {key: count / args.runs for key, count in simulator.counters().items()}
        duckdb.query("SET tolvane_enable_query_cache = false")
        uncached = [timed(duckdb, cached) for _ in range(args.runs)]
        plain = [timed(duckdb, AGGREGATE) for _ in range(args.runs)]

        hit, off, direct = statistics.median(hits), statistics.median(uncached), statistics.median(plain)
        print(f"table: {args.files} files, {args.rows} rows; {args.runs} runs each; first call (store) "
              f"{store * 1000:.1f} ms")
        print(f"{'hit ms':>8} {'uncached ms':>12} {'plain ms':>9} {'hit / uncached':>15}")
        print(f"{hit * 1000:>8.1f} {off * 1000:>12.1f} {direct * 1000:>9.1f} {hit / off:>15.3f}")
        print("service requests per hit:", json.dumps(hit_requests))


if __name__ == "__main__":
    main()
