#!/usr/bin/env python3
"""Decoding a newline-delimited JSON answer of the statement endpoint through the extension's row decoder against the
engine's read_json of the same file: wall and CPU time (medians of the runs), the ratios, and the peak resident
memory of each process. The decoder runs on one thread, as a transfer does; read_json is measured on one thread and
on all cores. The sides run interleaved (each round runs every side once, in a rotating order), so that a change in
the machine's load reaches all sides alike. Three answers are measured: scalar columns only, and the same with a
LIST and a STRUCT, or with two MAPs and a fixed-size ARRAY, in place of two or three scalar ones. A MAP crosses the
wire as an array of [key, value] arrays, which read_json reads as a list of lists: both sides read the very same
lines. Measures, never judges.

The decoder is driven by the test-only program bench_ndjson_decode (built from benchmarks/bench_ndjson_decode.cpp
against the extension's objects), which cuts the file into lines with the transport's own line reader and decodes
them into chunks of 2048 rows, as a streamed answer reaches the remote-query operator. Build it first:

    ninja -C build bench_ndjson_decode

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_ndjson_decode.py [--rows N] [--runs N (>= 5)]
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

MIN_RUNS = 5

# Wide-ish results as routed statements return them: the columns' aliases, the types the local plan bound, and the
# expression of each column's value over range(rows); read_json reads each column as its bound type unless
# READ_JSON_TYPES names another.
SCALAR_COLUMNS = {
    "_tv_0": ("BIGINT", "range"),
    "_tv_1": ("VARCHAR", "'customer ' || range"),
    "_tv_2": ("DOUBLE", "range / 7"),
    "_tv_3": ("BOOLEAN", "range % 3 = 0"),
    "_tv_4": ("INTEGER", "CASE WHEN range % 10 = 0 THEN NULL ELSE (range % 100000)::INTEGER END"),
    "_tv_5": ("DATE", "DATE '2020-01-01' + (range % 2000)::INTEGER"),
    "_tv_6": ("DECIMAL(18,3)", "((range % 100000) / 1000)::DECIMAL(18,3)::VARCHAR"),
    "_tv_7": ("TIMESTAMP", "TIMESTAMP '2024-01-01' + INTERVAL (range) SECOND"),
}
NESTED_COLUMNS = dict(SCALAR_COLUMNS)
del NESTED_COLUMNS["_tv_3"], NESTED_COLUMNS["_tv_5"]
NESTED_COLUMNS["_tv_8"] = ("INTEGER[]", "CASE WHEN range % 10 = 0 THEN NULL ELSE [range % 7, range % 11, NULL] END")
NESTED_COLUMNS["_tv_9"] = ("STRUCT(id BIGINT, name VARCHAR)", "{'id': range, 'name': 'n' || (range % 1000)}")
MAP_COLUMNS = dict(SCALAR_COLUMNS)
del MAP_COLUMNS["_tv_3"], MAP_COLUMNS["_tv_4"], MAP_COLUMNS["_tv_5"]
MAP_COLUMNS["_tv_8"] = ("MAP(VARCHAR, VARCHAR)", "CASE WHEN range % 10 = 0 THEN NULL WHEN range % 10 = 1 THEN [] ELSE "
                        "[['color', 'c' || (range % 5)], ['size', (range % 3)::VARCHAR], ['note', NULL]] END")
MAP_COLUMNS["_tv_9"] = ("MAP(INTEGER, BIGINT)", "[[range % 7, range], [range % 7 + 7, NULL]]")
MAP_COLUMNS["_tv_10"] = ("INTEGER[3]", "[range % 7, range % 11, NULL]::INTEGER[3]")
READ_JSON_TYPES = {"MAP(VARCHAR, VARCHAR)": "VARCHAR[][]", "MAP(INTEGER, BIGINT)": "BIGINT[][]"}
ANSWERS = {"scalar": SCALAR_COLUMNS, "with LIST and STRUCT": NESTED_COLUMNS, "with MAP and ARRAY": MAP_COLUMNS}


def write_answer(path, columns, rows):
    """The answer as the simulator writes it: one object per row keyed by column alias, DECIMAL and times as text."""
    select = ", ".join(f"{expression} AS {name}" for name, (_, expression) in columns.items())
    duckdb.connect().execute(f"COPY (SELECT {select} FROM range({rows})) TO '{path}' (FORMAT json)")


def run(mode, path, columns, threads):
    types = {name: READ_JSON_TYPES.get(column_type, column_type) if mode == "read_json" else column_type
             for name, (column_type, _) in columns.items()}
    output = subprocess.run([str(DRIVER), mode, str(path), json.dumps(types), str(threads)], check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)


def measure_interleaved(sides, path, columns, runs):
    """{side: {seconds (median), peak_rss_mb (max), rows}}; round r runs the sides starting at the r-th."""
    results = {name: [] for name in sides}
    names = list(sides)
    for round_index in range(runs):
        for offset in range(len(names)):
            name = names[(round_index + offset) % len(names)]
            mode, threads = sides[name]
            results[name].append(run(mode, path, columns, threads))
    return {name: {"seconds": statistics.median(result["seconds"] for result in taken),
                   "cpu_seconds": statistics.median(result["cpu_seconds"] for result in taken),
                   "peak_rss_mb": max(result["peak_rss_mb"] for result in taken), "rows": taken[0]["rows"]}
            for name, taken in results.items()}


GOAL = 1.0


def report(title, measured, rows):
    """Prints each side against read_json on one thread; answers the decoder's ratios (wall, CPU)."""
    print(f"  {title}:")
    baseline = measured["read_json, 1 thread"]
    for name, result in measured.items():
        if result["rows"] != rows:
            raise SystemExit(f"{name} read {result['rows']} rows, expected {rows}")
        print(f"    {name:24s} {result['seconds']:8.3f} s  {result['seconds'] / baseline['seconds']:6.2f}x read_json "
              f"(1 thread)  CPU {result['cpu_seconds']:7.3f} s  peak {result['peak_rss_mb']:7.1f} MB")
    ratios = tuple(measured["decoder"][kind] / baseline[kind] for kind in ("seconds", "cpu_seconds"))
    print(f"    decoder / read_json (1 thread): {ratios[0]:.2f}x wall, {ratios[1]:.2f}x CPU (goal <= {GOAL:.1f}x)")
    return ratios


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=MIN_RUNS)
    args = parser.parse_args()
    if args.runs < MIN_RUNS:
        raise SystemExit(f"--runs must be at least {MIN_RUNS}, for a median that one outlier cannot move")
    if not DRIVER.exists():
        raise SystemExit(f"the benchmark driver {DRIVER} is not built; build it with:\n"
                         f"    ninja -C {BUILD_DIR} bench_ndjson_decode")

    sides = {"decoder": ("decoder", 1), "decoder-by-position": ("decoder-by-position", 1),
             "read_json, 1 thread": ("read_json", 1),
             f"read_json, {os.cpu_count()} threads": ("read_json", os.cpu_count())}
    print(f"{args.rows} rows, interleaved, median of {args.runs} runs")
    ratios = {}
    with tempfile.TemporaryDirectory() as directory:
        for title, columns in ANSWERS.items():
            path = pathlib.Path(directory) / "answer.ndjson"
            write_answer(path, columns, args.rows)
            measured = measure_interleaved(sides, path, columns, args.runs)
            ratios[title] = report(f"{title}, {len(columns)} columns, answer {path.stat().st_size / 1048576:.1f} MB",
                                   measured, args.rows)
    print(f"decoder / read_json (1 thread), goal <= {GOAL:.1f}x: " +
          ", ".join(f"{title} {wall:.2f}x wall, {cpu:.2f}x CPU" for title, (wall, cpu) in ratios.items()))


if __name__ == "__main__":
    main()
