#!/usr/bin/env python3
"""Decoding a newline-delimited JSON answer of the statement endpoint through the extension's row decoder against the
engine's read_json of the same file: wall time (median of the runs), the ratio, and the peak resident memory of each
process. The decoder runs on one thread, as a transfer does; read_json is measured on one thread and on all cores.
Measures, never judges.

The decoder is driven by the test-only program bench_ndjson_decode (built from benchmarks/bench_ndjson_decode.cpp
against the extension's objects), which streams the file line by line into chunks of 2048 rows, as the remote-query
operator does.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_ndjson_decode.py [--rows N] [--runs N]
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import tempfile

import duckdb

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", ROOT / "build"))
DRIVER = BUILD_DIR / "extension" / "routing" / "tests" / "bench_ndjson_decode"

# A wide-ish result as routed statements return it: the columns' aliases and the types the local plan bound.
COLUMNS = {"_tv_0": "BIGINT", "_tv_1": "VARCHAR", "_tv_2": "DOUBLE", "_tv_3": "BOOLEAN", "_tv_4": "INTEGER",
           "_tv_5": "DATE", "_tv_6": "DECIMAL(18,3)", "_tv_7": "TIMESTAMP"}
ROWS_SQL = """
SELECT range AS _tv_0, 'customer ' || range AS _tv_1, range / 7 AS _tv_2, range % 3 = 0 AS _tv_3,
       CASE WHEN range % 10 = 0 THEN NULL ELSE (range % 100000)::INTEGER END AS _tv_4,
       DATE '2020-01-01' + (range % 2000)::INTEGER AS _tv_5, ((range % 100000) / 1000)::DECIMAL(18,3)::VARCHAR AS _tv_6,
       TIMESTAMP '2024-01-01' + INTERVAL (range) SECOND AS _tv_7
FROM range({rows})
"""


def write_answer(path, rows):
    """The answer as the simulator writes it: one object per row keyed by column alias, DECIMAL and times as text."""
    connection = duckdb.connect()
    connection.execute(f"COPY ({ROWS_SQL.format(rows=rows)}) TO '{path}' (FORMAT json)")


def run(mode, path, threads=1):
    output = subprocess.run([str(DRIVER), mode, str(path), json.dumps(COLUMNS), str(threads)], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)


def measure(mode, path, runs, threads=1):
    results = [run(mode, path, threads) for _ in range(runs)]
    return {"seconds": statistics.median(result["seconds"] for result in results),
            "peak_rss_mb": max(result["peak_rss_mb"] for result in results), "rows": results[0]["rows"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not DRIVER.exists():
        subprocess.run(["ninja", "-C", str(BUILD_DIR), "bench_ndjson_decode"], check=True)

    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "answer.ndjson"
        write_answer(path, args.rows)
        measured = {
            "decoder": measure("decoder", path, args.runs),
            "decoder-by-position": measure("decoder-by-position", path, args.runs),
            "read_json, 1 thread": measure("read_json", path, args.runs, 1),
            f"read_json, {os.cpu_count()} threads": measure("read_json", path, args.runs, os.cpu_count()),
        }
        answer_mb = path.stat().st_size / 1048576

    print(f"{args.rows} rows, {len(COLUMNS)} columns, answer {answer_mb:.1f} MB, median of {args.runs} runs")
    baseline = measured["read_json, 1 thread"]["seconds"]
    for name, result in measured.items():
        if result["rows"] != args.rows:
            raise SystemExit(f"{name} read {result['rows']} rows, expected {args.rows}")
        print(f"  {name:24s} {result['seconds']:8.3f} s  {result['seconds'] / baseline:6.2f}x read_json (1 thread)"
              f"  peak {result['peak_rss_mb']:7.1f} MB")


if __name__ == "__main__":
    main()
