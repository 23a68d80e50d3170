#!/usr/bin/env python3
"""A warm full scan of a service table of many small files through the extension against read_parquet of the same
files where object storage keeps them on this machine, interleaved in one host process, at one, four and eight threads.
Warm: the attachment scanned the table once before, so URLs, footers and file ranges are cached and each statement
costs its snapshot request and the work per file. Prints medians, the ratio (extension / read_parquet) and the goal;
measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_many_files.py [--files N] [--runs N]
"""
import argparse
import hashlib
import os
import statistics

from bench_support import add_runs_argument, interleaved, service_with_table, timed

GOAL = 1.1
QUERY = "SELECT count(*), sum(id), max(label) FROM {source}"


def local_files(simulator, ids, state_dir):
    """The paths of the table's data files in the simulator's object storage (one file per object, named by the
    SHA-256 of its object path)."""
    catalog, schema = ids["lake"]["id"], ids["lake"]["schemas"]["main"]["id"]
    table = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]
    snapshot = simulator.get_json(f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table}/snapshot")
    root = os.path.join(state_dir, "objects")
    return [os.path.join(root, hashlib.sha256(f["path"].encode()).hexdigest()) for f in snapshot["data_files"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rows", type=int, default=200_000)
    add_runs_argument(parser)
    args = parser.parse_args()

    table = {"name": "t", "rows": f"SELECT range AS id, 'row ' || range AS label FROM range({args.rows})",
             "files": args.files}
    with service_with_table(table) as (simulator, duckdb, ids, state_dir):
        duckdb.query("LOAD httpfs; SET tolvane_enable_query_history = false; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        paths = "[" + ", ".join(f"'{path}'" for path in local_files(simulator, ids, state_dir)) + "]"
        sources = {"extension": "k.main.t", "read_parquet": f"read_parquet({paths})"}
        for source in sources.values():
            duckdb.query(QUERY.format(source=source))
        print(f"warm full scan of {args.files} files, {args.rows} rows; medians of {args.runs} interleaved runs")
        print(f"{'threads':>7} {'ext ms':>8} {'rp ms':>8} {'ratio':>6} {'goal':>5}")
        for threads in (1, 4, 8):
            duckdb.query(f"SET threads = {threads}")
            cases = {side: (lambda source=source: timed(duckdb, QUERY.format(source=source)))
                     for side, source in sources.items()}
            samples = interleaved(cases, args.runs)
            ours, theirs = (statistics.median(samples[side]) for side in sources)
            print(f"{threads:>7} {ours * 1000:>8.1f} {theirs * 1000:>8.1f} {ours / theirs:>6.2f} {GOAL:>5.2f}")


if __name__ == "__main__":
    main()
