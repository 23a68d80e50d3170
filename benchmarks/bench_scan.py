#!/usr/bin/env python3
"""A scan of a service table through the extension against read_parquet over the same presigned URLs, in one host
process: wall time cold (first statement) and warm (repeated), as a ratio, and the service requests per statement.
Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_scan.py [--files N] [--rows N] [--runs N]
"""
import argparse
import json
import statistics

from bench_support import service_with_table, timed

QUERY = "SELECT count(*), sum(id), max(label) FROM {source}"


def service_requests(simulator):
    return {key: count for key, count in simulator.counters().items() if not key.startswith("OBJECT ")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    table = {"name": "t", "rows": f"SELECT range AS id, 'row ' || range AS label FROM range({args.rows})",
             "files": args.files}
    with service_with_table(table) as (simulator, duckdb, ids, _):
        urls = "[" + ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids)) + "]"

        duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane); LOAD httpfs")
        simulator.reset_counters()
        extension_cold = timed(duckdb, QUERY.format(source="k.main.t"))
        cold_requests = service_requests(simulator)
        direct_cold = timed(duckdb, QUERY.format(source=f"read_parquet({urls})"))
        simulator.reset_counters()
        extension_warm = [timed(duckdb, QUERY.format(source="k.main.t")) for _ in range(args.runs)]
        warm_requests = {key: count / args.runs for key, count in service_requests(simulator).items()}
        direct_warm = [timed(duckdb, QUERY.format(source=f"read_parquet({urls})")) for _ in range(args.runs)]

        print(f"table: {args.files} files, {args.rows} rows; {args.runs} warm runs")
        print(f"{'':<8} {'extension ms':>13} {'read_parquet ms':>16} {'ratio':>7}")
        for name, ours, theirs in (("cold", extension_cold, direct_cold),
                                   ("warm", statistics.median(extension_warm), statistics.median(direct_warm))):
            print(f"{name:<8} {ours * 1000:>13.1f} {theirs * 1000:>16.1f} {ours / theirs:>7.2f}")
        print("service requests, first statement:", json.dumps(cold_requests))
        print("service requests per warm statement:", json.dumps(warm_requests))


if __name__ == "__main__":
    main()
