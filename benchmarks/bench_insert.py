#!/usr/bin/env python3
"""Inserting rows into a service table through the extension against the same work done by hand: the snapshot and
staging requests, a local COPY ... TO parquet of the same rows in the same host, one PUT of the file to the staging
slot, streamed from the file, and the commit. Both sides run interleaved; prints the medians of time and of how far
the host's peak resident memory rises above what it held before the statement (the by-hand side's rise is the
COPY's, the only part of its work that runs in the host). Measures, never judges.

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

from bench_support import measured, resident_mib, service_with_table

ROWS = "SELECT range AS id, 'row ' || range AS label FROM range({rows})"


class ByHand:
    """The service requests of one staged insert, sent as any client would."""

    def __init__(self, simulator, ids):
        catalog = ids["lake"]
        schema = catalog["schemas"]["main"]
        self.simulator = simulator
        self.base = (f"/federation/catalogs/{catalog['id']}/schemas/{schema['id']}/tables/"
                     f"{schema['tables']['t']['id']}")
        self.tls = ssl.create_default_context(cafile=simulator.ca_file)

    def post(self, path, body, expected):
        status, _, answer = self.simulator.request("POST", self.base + path, body)
        assert status == expected, answer
        return json.loads(answer)

    def put(self, url, path):
        with open(path, "rb") as source:
            request = urllib.request.Request(url, data=source, method="PUT", headers={
                "Content-Type": "application/vnd.apache.parquet", "Content-Length": str(os.path.getsize(path))})
            with urllib.request.urlopen(request, context=self.tls) as answer:
                answer.read()

    def insert(self, duckdb, rows, path):
        """(seconds, peak MiB rise) of the whole insert; the rise is the COPY's."""
        started = time.perf_counter()
        base_snapshot = self.simulator.get_json(self.base + "/snapshot")["snapshot_id"]
        staging = self.post("/files/staging", {"count": 1, "intent": "APPEND"}, 201)
        held = resident_mib(duckdb)
        _, peak = measured(duckdb, f"COPY ({ROWS.format(rows=rows)}) TO '{path}' (FORMAT 'parquet')")
        grant = staging["files"][0]
        self.put(grant["upload_url"], path)
        self.post("/commit", {"staging_id": staging["staging_id"], "base_snapshot_id": base_snapshot,
                              "intent": "APPEND", "files": [{"path": grant["expected_path"],
                                                             "size_bytes": os.path.getsize(path),
                                                             "row_count": rows}]}, 200)
        os.remove(path)
        return time.perf_counter() - started, peak - held


def through_extension(duckdb, rows):
    held = resident_mib(duckdb)
    seconds, peak = measured(duckdb, "INSERT INTO k.main.t " + ROWS.format(rows=rows))
    return seconds, peak - held


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(0)"}
    samples = {"extension": [], "by hand": []}
    with service_with_table(table) as (simulator, duckdb, ids, _), tempfile.TemporaryDirectory() as directory:
        duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        by_hand = ByHand(simulator, ids)
        path = os.path.join(directory, "rows.parquet")
        # One of each first, so that neither side pays for the host's first allocations in the figures.
        through_extension(duckdb, 1000)
        by_hand.insert(duckdb, 1000, path)
        for run in range(arguments.runs):
            sides = [("extension", lambda: through_extension(duckdb, arguments.rows)),
                     ("by hand", lambda: by_hand.insert(duckdb, arguments.rows, path))]
            for side, insert in sides if run % 2 == 0 else reversed(sides):
                samples[side].append(insert())
    seconds = {side: statistics.median(s for s, _ in runs) for side, runs in samples.items()}
    rises = {side: statistics.median(r for _, r in runs) for side, runs in samples.items()}
    print(f"{arguments.rows} rows, medians of {arguments.runs} interleaved runs")
    print(f"{'':>10} {'ms':>9} {'peak rise MiB':>14}")
    for side in samples:
        print(f"{side:>10} {seconds[side] * 1000:>9.1f} {rises[side]:>14.1f}")
    print(f"ratio (extension / by hand): time {seconds['extension'] / seconds['by hand']:.2f}, peak rise "
          f"{rises['extension'] / max(rises['by hand'], 0.1):.2f}")


if __name__ == "__main__":
    main()
