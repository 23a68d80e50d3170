#!/usr/bin/env python3
"""The simulator's own work on a routed statement against what the client is held to: the seconds from sending a
SELECT to /queries/run to the last byte of its NDJSON answer (read by a bare HTTPS reader that keeps nothing),
against DuckDB's single-threaded read_json of the very same lines saved to a file (the goal the client's row decoder
is measured by), the extension's row decoder reading those lines on one thread (the client's own work, when the
driver of benchmarks/bench_ndjson_decode.py is built), and the seconds of a one-row statement (the service's cost
before its first row). The sides run interleaved; prints medians, the ratios and the goal (the simulator no slower
than the client, so that benchmarks of routed statements measure the client). Measures, never judges.

    ninja -C build bench_ndjson_decode    (for the client's side; without it that side is left out)
    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_simulator_answer.py [--rows N] [--runs N]
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import time
import urllib.request

import duckdb

from bench_support import ROOT, SimulatorProcess, add_runs_argument, interleaved, make_private_directory

BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", ROOT / "build"))
DECODER_DRIVER = BUILD_DIR / "extension" / "routing" / "tests" / "bench_ndjson_decode"

# Sixteen columns of the kinds routed answers carry, nested ones included.
COLUMNS = ", ".join([
    "range AS id", "'customer ' || range AS name", "range / 7 AS ratio", "range % 3 = 0 AS flag",
    "(range % 100000)::INTEGER AS small", "DATE '2020-01-01' + (range % 2000)::INTEGER AS day",
    "((range % 100000) / 1000)::DECIMAL(18,3) AS price", "TIMESTAMP '2024-01-01' + INTERVAL (range) SECOND AS stamp",
    "CASE WHEN range % 10 = 0 THEN NULL ELSE [range % 7, range % 11] END AS list",
    "{'id': range, 'tag': 't' || (range % 100)} AS struct", "MAP {'k': range} AS map",
    "(range * 1.5)::FLOAT AS single", "uuid() AS key", "range::UBIGINT AS unsigned", "'x'::BLOB AS bytes",
    "CASE WHEN range % 2 = 0 THEN NULL ELSE 'odd' END AS maybe"])


def answer_seconds(simulator, request, saved=None):
    """Seconds from sending the statement to the answer's last byte; the body is written to `saved` when given."""
    data = json.dumps(request).encode()
    started = time.perf_counter()
    http = urllib.request.Request(simulator.endpoint + "/queries/run", data=data, method="POST",
                                  headers={"Authorization": "Bearer sim-token", "Content-Type": "application/json"})
    with urllib.request.urlopen(http, context=simulator.tls, timeout=600) as answer:
        target = open(saved, "wb") if saved else None
        while True:
            piece = answer.read(1 << 20)
            if not piece:
                break
            if target:
                target.write(piece)
        if target:
            target.close()
    return time.perf_counter() - started


def read_json_seconds(path):
    connection = duckdb.connect(config={"threads": 1})
    started = time.perf_counter()
    connection.execute(f"SELECT * FROM read_json('{path}', format = 'newline_delimited')").fetchall()
    return time.perf_counter() - started


def decoder_seconds(path, types, rows):
    """Seconds the extension's row decoder takes over the lines of `path`, bound as `types` ({name: type text})."""
    output = json.loads(subprocess.run([str(DECODER_DRIVER), "decoder", path, json.dumps(types)], check=True,
                                       capture_output=True, text=True).stdout)
    if output["rows"] != rows:
        raise SystemExit(f"the decoder read {output['rows']} rows, expected {rows}")
    return output["seconds"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    add_runs_argument(parser, default=5)
    args = parser.parse_args()
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    try:
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": "wide", "rows": f"SELECT {COLUMNS} FROM range({args.rows})"},
            {"name": "one", "rows": "SELECT 1 AS id"}]}]}]})
        request = {"text": "SELECT * FROM lake.main.wide", "catalog_id": ids["lake"]["id"], "schema_id": None}
        saved = os.path.join(state_dir, "answer.ndjson")
        answer_seconds(simulator, request, saved)
        sides = {
            "simulator answer": lambda: answer_seconds(simulator, request),
            "read_json, 1 thread": lambda: read_json_seconds(saved),
            "one-row statement": lambda: answer_seconds(simulator, dict(request, text="SELECT id FROM lake.main.one")),
        }
        if DECODER_DRIVER.exists():
            types = {name: type_text for name, type_text, *_ in
                     duckdb.sql(f"DESCRIBE SELECT {COLUMNS} FROM range(1)").fetchall()}
            sides["client decoder"] = lambda: decoder_seconds(saved, types, args.rows)
        else:
            print(f"(client decoder left out: build {DECODER_DRIVER.name} for it)")
        samples = interleaved(sides, args.runs)
        medians = {name: statistics.median(values) for name, values in samples.items()}
        for name, seconds in medians.items():
            print(f"{name:22s} {seconds * 1000:9.1f} ms")
        against = [("read_json", "read_json, 1 thread"), ("client decoder", "client decoder")]
        for label, baseline in against:
            if baseline in medians:
                ratio = medians["simulator answer"] / medians[baseline]
                print(f"simulator / {label:14s} {ratio:.2f}x (goal <= 1.0x), {args.rows} rows x 16 columns, "
                      f"median of {args.runs}")
    finally:
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
