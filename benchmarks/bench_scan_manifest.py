#!/usr/bin/env python3
"""Decoding a table manifest of many file entries in the extension against DuckDB's read_json of the same
decompressed JSON, interleaved in one host process, as ratios of time and of peak memory. The extension's decode
time is the first statement over a fresh attachment (manifest fetched, decompressed and parsed) less a repeat of
it (manifest cached); the statement counts rows, which the entries' exact row counts answer without opening a
data file. Peak memory is how far a fresh host's resident memory rises above what it held before the statement.
Then, over a manifest of the same size whose statistics keep 10 real files for the filter, the first filtered
statement of a fresh attachment, the same statement warm and a warm count(*), beside read_parquet of the 10 files'
presigned URLs and a local table of the same rows with the same filter, the same over a manifest a tenth the size (how the cost grows), and the figures
the goals at a million entries name, with their ratio to the goal. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_scan_manifest.py [--entries N] [--runs N]
"""
import argparse
import json
import os
import ssl
import statistics
import urllib.request

import zstandard

from bench_support import peak_in_fresh_host, secret_sql, service_with_table, timed

QUERY = "SELECT count(*) FROM {catalog}.main.t"


def decompressed_manifest(simulator, ids, directory):
    """The manifest's JSON text, written to a file of the private directory; answers its path and size."""
    catalog, schema = ids["lake"]["id"], ids["lake"]["schemas"]["main"]["id"]
    table = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]
    snapshot = simulator.get_json(f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table}/snapshot")
    context = ssl.create_default_context(cafile=simulator.ca_file)
    with urllib.request.urlopen(snapshot["manifest_url"], context=context) as answer:
        body = answer.read()
    text = zstandard.ZstdDecompressor().decompress(body)
    path = os.path.join(directory, "manifest.json")
    with open(path, "wb") as target:
        target.write(text)
    return path, len(text), len(body)


FILTERED = "SELECT count(*), max(label) FROM {source} WHERE id < 10000"


def kept_files_figures(entries, runs):
    """Medians (ms) of the first and warm filtered statements, a warm count(*) and read_parquet of the kept files."""
    table = {"name": "t", "rows": "SELECT range AS id, 'row ' || range AS label FROM range(10000)", "files": 10,
             "manifest": True, "manifest_padding": entries - 10}
    figures = {"first filtered": [], "warm filtered": [], "warm count(*)": [], "read_parquet, 10 files": [],
               "local table": []}
    with service_with_table(table) as (simulator, duckdb, ids, state_dir):
        # The query history's reports wait on their own requests (a separate matter): off, so that the figures
        # are the scan's.
        duckdb.query("LOAD httpfs; SET tolvane_enable_query_history = false")
        catalog, schema = ids["lake"]["id"], ids["lake"]["schemas"]["main"]["id"]
        table_id = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]
        base = f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table_id}"
        json_path, _, _ = decompressed_manifest(simulator, ids, state_dir)
        with open(json_path) as manifest:
            real = [entry["path"] for entry in json.load(manifest)["data_files"] if "/padding/" not in entry["path"]]
        snapshot = simulator.get_json(base + "/snapshot")
        status, _, body = simulator.request("POST", base + "/sign-files", {"snapshot_id": snapshot["snapshot_id"],
                                                                          "paths": real})
        assert status == 200, body
        urls = "[" + ", ".join(f"'{signed['url']}'" for signed in json.loads(body)["urls"]) + "]"
        duckdb.query(f"CREATE TABLE kept_rows AS FROM read_parquet({urls})")
        for run in range(runs):
            name = f"f{run}"
            duckdb.query(f"ATTACH 'tolvane:s' AS {name} (TYPE tolvane)")
            figures["first filtered"].append(timed(duckdb, FILTERED.format(source=f"{name}.main.t")))
            figures["warm filtered"].append(timed(duckdb, FILTERED.format(source=f"{name}.main.t")))
            figures["warm count(*)"].append(timed(duckdb, f"SELECT count(*) FROM {name}.main.t"))
            figures["read_parquet, 10 files"].append(timed(duckdb, FILTERED.format(source=f"read_parquet({urls})")))
            figures["local table"].append(timed(duckdb, FILTERED.format(source="kept_rows")))
            duckdb.query(f"DETACH {name}")
    return {key: statistics.median(values) * 1000 for key, values in figures.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    table = {"name": "t", "rows": "SELECT range AS id FROM range(1000)", "files": 1, "manifest": True,
             "manifest_padding": args.entries - 1}
    with service_with_table(table) as (simulator, duckdb, ids, state_dir):
        json_path, json_bytes, frame_bytes = decompressed_manifest(simulator, ids, state_dir)
        read_json = (f"SELECT count(*) FROM (SELECT unnest(data_files) FROM read_json('{json_path}', "
                     f"maximum_object_size = {json_bytes + 1}))")

        decode, direct = [], []
        for run in range(args.runs):
            catalog = f"k{run}"
            duckdb.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
            cold = timed(duckdb, QUERY.format(catalog=catalog))
            warm = timed(duckdb, QUERY.format(catalog=catalog))
            decode.append(max(cold - warm, 0.0))
            duckdb.query(f"DETACH {catalog}")
            direct.append(timed(duckdb, read_json))
        ours_peak = peak_in_fresh_host(secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)",
                                       QUERY.format(catalog="k"))
        theirs_peak = peak_in_fresh_host("SELECT 1", read_json)

        ours, theirs = statistics.median(decode), statistics.median(direct)
        print(f"manifest: {args.entries} file entries, {json_bytes} bytes of JSON in a {frame_bytes}-byte frame; "
              f"median of {args.runs} interleaved runs")
        print(f"{'':>10} {'extension':>10} {'read_json':>10} {'ratio':>7}")
        print(f"{'ms':>10} {ours * 1000:>10.1f} {theirs * 1000:>10.1f} {ours / theirs:>7.2f}")
        print(f"{'peak MiB':>10} {ours_peak:>10.1f} {theirs_peak:>10.1f} {ours_peak / max(theirs_peak, 0.1):>7.2f}")
    print(f"manifest of {args.entries} entries keeping 10 files; medians of {args.runs} interleaved runs (ms)")
    kept = kept_files_figures(args.entries, args.runs)
    for key, value in kept.items():
        print(f"{key:>24} {value:>9.1f}")
    smaller = args.entries // 10
    print(f"the same over a manifest of {smaller} entries (ms)")
    tenth = kept_files_figures(smaller, args.runs)
    for key, value in tenth.items():
        print(f"{key:>24} {value:>9.1f}")
    print("against the goals at 1 000 000 entries:")
    print(f"{'':>36} {'measured':>9} {'goal':>6} {'ratio':>6}")
    for name, value, goal in (
            ("first filtered / read_json", kept["first filtered"] / (theirs * 1000), 1.5),
            ("peak bytes an entry", ours_peak * 2**20 / args.entries, 250),
            ("warm count(*) ms", kept["warm count(*)"], 25),
            ("warm filtered ms", kept["warm filtered"], 200),
            ("warm filtered / local table", kept["warm filtered"] / kept["local table"], 2),
            ("warm count(*) growth over ten times", kept["warm count(*)"] / tenth["warm count(*)"], 10),
            ("warm filtered growth over ten times", kept["warm filtered"] / tenth["warm filtered"], 10)):
        print(f"{name:>36} {value:>9.2f} {goal:>6} {value / goal:>6.2f}")

if __name__ == "__main__":
    main()
