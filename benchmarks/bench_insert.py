#!/usr/bin/env python3
"""Inserting rows into a service table through the extension against what the same work costs by hand in the same
host: a local COPY ... TO parquet of the same rows plus one PUT of the file to a staging slot of the simulator. Prints
the ratio (extension / by hand) and the peak memory of each; measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_insert.py [--rows N] [--runs N]
"""
import argparse
import json
import os
import ssl
import statistics
import tempfile
import time
import urllib.request

from bench_support import measured, service_with_table

ROWS = "SELECT range AS id, 'row ' || range AS label FROM range({rows})"


def staging_slot(simulator, ids):
    catalog = ids["lake"]
    schema = catalog["schemas"]["main"]
    path = (f"/federation/catalogs/{catalog['id']}/schemas/{schema['id']}/tables/{schema['tables']['t']['id']}"
            "/files/staging")
    status, _, body = simulator.request("POST", path, {"count": 1, "intent": "APPEND"})
    assert status == 201, body
    return json.loads(body)["files"][0]["upload_url"]


def put_file(simulator, url, path):
    """Seconds one PUT of the file takes, as the extension sends it."""
    with open(path, "rb") as source:
        data = source.read()
    request = urllib.request.Request(url, data=data, method="PUT",
                                     headers={"Content-Type": "application/vnd.apache.parquet"})
    started = time.perf_counter()
    with urllib.request.urlopen(request, context=ssl.create_default_context(cafile=simulator.ca_file)) as answer:
        answer.read()
    return time.perf_counter() - started


def by_hand(simulator, duckdb, ids, rows, directory):
    path = os.path.join(directory, "rows.parquet")
    seconds, peak = measured(duckdb, f"COPY ({ROWS.format(rows=rows)}) TO '{path}' (FORMAT 'parquet')")
    seconds += put_file(simulator, staging_slot(simulator, ids), path)
    os.remove(path)
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(0)"}
    samples = {"extension": [], "by hand": []}
    with service_with_table(table) as (simulator, duckdb, ids, _), tempfile.TemporaryDirectory() as directory:
        duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        for _ in range(arguments.runs):
            samples["extension"].append(measured(duckdb, "INSERT INTO k.main.t " + ROWS.format(rows=arguments.rows)))
            samples["by hand"].append(by_hand(simulator, duckdb, ids, arguments.rows, directory))
    seconds = {side: statistics.median(s for s, _ in runs) for side, runs in samples.items()}
    peaks = {side: max(p for _, p in runs) for side, runs in samples.items()}
    print(f"{arguments.rows} rows, median of {arguments.runs} runs")
    print(f"{'':>10} {'ms':>9} {'peak MiB':>9}")
    for side in samples:
        print(f"{side:>10} {seconds[side] * 1000:>9.1f} {peaks[side]:>9.1f}")
    print(f"ratio (extension / by hand): {seconds['extension'] / seconds['by hand']:.2f}")


if __name__ == "__main__":
    main()
