#!/usr/bin/env python3
"""Decoding a table manifest of many file entries in the extension against DuckDB's read_json of the same
decompressed JSON, interleaved in one host process, as ratios of time and of peak memory. The extension's decode
time is the first statement over a fresh attachment (manifest fetched, decompressed and parsed) less a repeat of
it (manifest cached); every entry but one is pruned by its statistics, so neither statement opens more than one
data file. Peak memory is the host's peak resident memory during the statement, above what it held before it.
Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_scan_manifest.py [--entries N] [--runs N]
"""
import argparse
import json
import os
import ssl
import statistics
import urllib.request

import zstandard

from bench_support import measured, service_with_table, timed

QUERY = "SELECT count(*) FROM {catalog}.main.t WHERE id < 1000"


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


def resident_mib(duckdb):
    with open(f"/proc/{duckdb.process.pid}/status") as status:
        return next(int(line.split()[1]) / 1024 for line in status if line.startswith("VmRSS:"))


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

        decode, decode_peak, direct, direct_peak = [], [], [], []
        for run in range(args.runs):
            catalog = f"k{run}"
            duckdb.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
            held = resident_mib(duckdb)
            cold, peak = measured(duckdb, QUERY.format(catalog=catalog))
            warm = timed(duckdb, QUERY.format(catalog=catalog))
            decode.append(max(cold - warm, 0.0))
            decode_peak.append(peak - held)
            duckdb.query(f"DETACH {catalog}")
            held = resident_mib(duckdb)
            seconds, peak = measured(duckdb, read_json)
            direct.append(seconds)
            direct_peak.append(peak - held)

        ours, theirs = statistics.median(decode), statistics.median(direct)
        ours_peak, theirs_peak = statistics.median(decode_peak), statistics.median(direct_peak)
        print(f"manifest: {args.entries} file entries, {json_bytes} bytes of JSON in a {frame_bytes}-byte frame; "
              f"median of {args.runs} interleaved runs")
        print(f"{'':>10} {'extension':>10} {'read_json':>10} {'ratio':>7}")
        print(f"{'ms':>10} {ours * 1000:>10.1f} {theirs * 1000:>10.1f} {ours / theirs:>7.2f}")
        print(f"{'peak MiB':>10} {ours_peak:>10.1f} {theirs_peak:>10.1f} {ours_peak / max(theirs_peak, 0.1):>7.2f}")


if __name__ == "__main__":
    main()
