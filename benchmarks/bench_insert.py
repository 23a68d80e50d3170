#!/usr/bin/env python3
"""Inserting rows into a service table through the extension against the same work done by hand: the snapshot and
staging requests, a local COPY ... TO parquet of the same rows in the same host, one PUT of the file to the staging
slot, streamed from the file, and the commit. Both sides run interleaved, each sample in a host of its own that has
done the same work on a few rows first (a host that lives on keeps the memory an earlier sample freed, which hides
the next sample's rise); prints the medians of time and of how far the host's peak resident memory rises above what
it held before the statement (the by-hand side's rise is the COPY's, the only part of its work that runs in the
host). Measures, never judges.

With `--source table` the rows come from a table of the host, made before the sample is timed, which the engine reads
on every thread (`range` is read on one): the insert then keeps the rows' order across threads, as the by-hand COPY
does. `--baseline` adds a side that runs the same insert with another build of the extension (e.g. main's).

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_insert.py [--rows N] [--runs N] [--source range|table]
        [--baseline path/to/tolvane.duckdb_extension]
"""
import argparse
import atexit
import json
import os
import shutil
import ssl
import statistics
import tempfile
import time
import urllib.request

from bench_support import (DuckDBSession, add_runs_argument, interleaved, measured, resident_mib, secret_sql,
                           service_with_table)

ROWS = "SELECT range AS id, 'row ' || range AS label FROM range({rows})"
SOURCES = {"range": ROWS, "table": "SELECT * FROM source"}
WARM_UP_ROWS = 1000
TEMP_ROOT = tempfile.mkdtemp(prefix="bench-insert-")
atexit.register(shutil.rmtree, TEMP_ROOT, True)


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

    def insert(self, duckdb, rows, path, source):
        """(seconds, peak MiB rise) of the whole insert; the rise is the COPY's."""
        started = time.perf_counter()
        base_snapshot = self.simulator.get_json(self.base + "/snapshot")["snapshot_id"]
        staging = self.post("/files/staging", {"count": 1, "intent": "APPEND"}, 201)
        held = resident_mib(duckdb)
        _, peak = measured(duckdb, f"COPY ({source.format(rows=rows)}) TO '{path}' (FORMAT 'parquet')")
        grant = staging["files"][0]
        self.put(grant["upload_url"], path)
        self.post("/commit", {"staging_id": staging["staging_id"], "base_snapshot_id": base_snapshot,
                              "intent": "APPEND", "files": [{"path": grant["expected_path"],
                                                             "size_bytes": os.path.getsize(path),
                                                             "row_count": rows}]}, 200)
        os.remove(path)
        return time.perf_counter() - started, peak - held


def through_extension(duckdb, rows, source):
    held = resident_mib(duckdb)
    seconds, peak = measured(duckdb, "INSERT INTO k.main.t " + source.format(rows=rows))
    return seconds, peak - held


def in_fresh_host(simulator, insert, rows, source, extension=None):
    """(seconds, peak MiB rise) of `insert(host, rows, source)` in a new host attached to the service."""
    # The staged files go to a folder of the run's own: a shared temporary root may be swept by others meanwhile.
    host = DuckDBSession(env={"TMPDIR": TEMP_ROOT}, **({"extension": extension} if extension else {}))
    try:
        host.query(secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        if source == SOURCES["table"]:
            host.query(f"CREATE TABLE source AS {ROWS.format(rows=rows)}")
        insert(host, WARM_UP_ROWS, ROWS)
        return insert(host, rows, source)
    finally:
        host.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--source", choices=list(SOURCES), default="range")
    parser.add_argument("--baseline", help="another build's tolvane.duckdb_extension, run as a side of its own")
    add_runs_argument(parser, default=5)
    arguments = parser.parse_args()
    source = SOURCES[arguments.source]
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(0)"}
    with service_with_table(table) as (simulator, _, ids, _), tempfile.TemporaryDirectory() as directory:
        by_hand = ByHand(simulator, ids)
        path = os.path.join(directory, "rows.parquet")
        sides = {
            "extension": lambda: in_fresh_host(simulator, through_extension, arguments.rows, source),
            "by hand": lambda: in_fresh_host(simulator, lambda host, rows, rows_sql: by_hand.insert(
                host, rows, path, rows_sql), arguments.rows, source),
        }
        if arguments.baseline:
            sides["baseline"] = lambda: in_fresh_host(simulator, through_extension, arguments.rows, source,
                                                      arguments.baseline)
        samples = interleaved(sides, arguments.runs)
    seconds = {side: statistics.median(s for s, _ in runs) for side, runs in samples.items()}
    rises = {side: statistics.median(r for _, r in runs) for side, runs in samples.items()}
    print(f"{arguments.rows} rows from {arguments.source}, medians of {arguments.runs} interleaved runs")
    print(f"{'':>10} {'ms':>9} {'peak rise MiB':>14}")
    for side in samples:
        print(f"{side:>10} {seconds[side] * 1000:>9.1f} {rises[side]:>14.1f}")
    print(f"ratio (extension / by hand): time {seconds['extension'] / seconds['by hand']:.2f}, peak rise "
          f"{rises['extension'] / max(rises['by hand'], 0.1):.2f}")
    if arguments.baseline:
        print(f"ratio (extension / baseline): time {seconds['extension'] / seconds['baseline']:.2f}")


if __name__ == "__main__":
    main()
