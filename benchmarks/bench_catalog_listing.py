#!/usr/bin/env python3
"""The first statement naming one table of a schema whose listing holds many tables, through the extension, against
what reading that listing costs by itself: its transfer (one GET of the listing, saved to a file) plus DuckDB's
read_json of the saved file, in the same host. Neither side's timed part opens a connection: the extension's
listing rides on the connection its (untimed) ATTACH opened, the transfer on one kept-alive connection opened and
used once before the samples; the new service connections of each timed part are printed. Both sides run
interleaved; prints medians and the ratio. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_catalog_listing.py [--tables N] [--runs N]
"""
import argparse
import http.client
import itertools
import os
import statistics
import time
import urllib.parse

from bench_support import add_runs_argument, interleaved, secret_sql, timed
from bench_support import DuckDBSession, SimulatorProcess, make_private_directory

QUERY = "SELECT count(*) FROM {catalog}.main.t"


def kept_connection(simulator):
    endpoint = urllib.parse.urlsplit(simulator.endpoint)
    return http.client.HTTPSConnection(endpoint.hostname, endpoint.port, context=simulator.tls)


def transfer(connection, path, target):
    """Seconds one GET of the listing takes on the kept connection, its body written to `target`."""
    started = time.perf_counter()
    connection.request("GET", path, headers={"Authorization": "Bearer sim-token"})
    answer = connection.getresponse()
    if answer.status != 200:
        raise SystemExit(f"GET {path}: status {answer.status}")
    with open(target, "wb") as saved:
        while True:
            piece = answer.read(1 << 20)
            if not piece:
                break
            saved.write(piece)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tables", type=int, default=50_000)
    add_runs_argument(parser, default=5)
    args = parser.parse_args()
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    duckdb = DuckDBSession()
    try:
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{
            "name": "main", "listing_padding": args.tables - 1,
            "tables": [{"name": "t", "rows": "SELECT range AS id FROM range(1000)"}]}]}]})
        lake = ids["lake"]
        path = f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables"
        saved = os.path.join(state_dir, "listing.json")
        duckdb.query(secret_sql(simulator))
        attachments = itertools.count()
        parts = {"transfer": [], "read_json": []}
        connections = {"first statement": [], "by hand": []}
        listing = kept_connection(simulator)
        transfer(listing, path, saved)

        def new_connections(side):
            connections[side].append(simulator.connections().get("service", 0))

        def first_statement():
            catalog = f"k{next(attachments)}"
            duckdb.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
            simulator.reset_counters()
            seconds = timed(duckdb, QUERY.format(catalog=catalog))
            new_connections("first statement")
            duckdb.query(f"DETACH {catalog}")
            return seconds

        def by_hand():
            simulator.reset_counters()
            parts["transfer"].append(transfer(listing, path, saved))
            new_connections("by hand")
            parts["read_json"].append(timed(duckdb, f"SELECT count(*) FROM read_json('{saved}', "
                                                    f"maximum_object_size = {os.path.getsize(saved) + 1})"))
            return parts["transfer"][-1] + parts["read_json"][-1]

        samples = interleaved({"first statement": first_statement, "by hand": by_hand}, args.runs)
        listing.close()
        size = os.path.getsize(saved)
        ours, theirs = (statistics.median(samples[name]) for name in ("first statement", "by hand"))
        print(f"listing: {args.tables} tables, {size} bytes; medians of {args.runs} interleaved runs")
        print(f"first statement {ours * 1000:.1f} ms, transfer + read_json {theirs * 1000:.1f} ms "
              f"(transfer {statistics.median(parts['transfer']) * 1000:.1f} ms, read_json "
              f"{statistics.median(parts['read_json']) * 1000:.1f} ms), ratio {ours / theirs:.2f}")
        print("new service connections in a timed part (the most of any sample): first statement "
              f"{max(connections['first statement'])}, transfer {max(connections['by hand'])}")
    finally:
        duckdb.close()
        simulator.stop()


if __name__ == "__main__":
    main()
