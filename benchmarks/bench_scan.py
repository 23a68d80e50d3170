#!/usr/bin/env python3
"""Scans of a service table through the extension against read_parquet over the same presigned URLs, interleaved in
one host process: cold (fresh attachment, fresh URLs) and warm statements, full and selective, with the simulator's
round-trip delay off and on and with service connections kept alive or closed after every answer; new connections
and object bytes per statement; peak memory; and memory over repeated statements with the file cache off. Prints
ratios (extension / read_parquet); measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_scan.py [--files N] [--rows N] [--runs N] [--delay-ms N]
"""
import argparse
import itertools
import statistics

from bench_support import measured, peak_memory_mib, reset_peak_memory, service_with_table

QUERIES = {"full": "SELECT count(*), sum(id), max(label) FROM {source}",
           "selective": "SELECT count(*), max(label) FROM {source} WHERE id % 1000 = 7"}


class Figures:
    """Samples per (case, side) and what the simulator saw for each."""

    def __init__(self):
        self.samples = {}

    def add(self, key, seconds, peak, connections, object_bytes):
        self.samples.setdefault(key, []).append((seconds, peak, connections, object_bytes))

    def median(self, key, field):
        return statistics.median(sample[field] for sample in self.samples[key])


def run_statement(simulator, duckdb, sql):
    simulator.reset_counters()
    seconds, peak = measured(duckdb, sql)
    connections = simulator.connections()
    return seconds, peak, connections.get("service", 0), sum(simulator.object_bytes().values())


def one_round(simulator, duckdb, ids, figures, setting, catalog):
    duckdb.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
    for query, sql in QUERIES.items():
        urls = "[" + ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids)) + "]"
        for warmth in ("cold", "warm"):
            for side, source in (("extension", f"{catalog}.main.t"), ("read_parquet", f"read_parquet({urls})")):
                figures.add((setting, query, warmth, side), *run_statement(simulator, duckdb, sql.format(source=source)))
        # The next query's cold statement must not find this one's files cached under the same attachment.
        duckdb.query(f"DETACH {catalog}")
        duckdb.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
    duckdb.query(f"DETACH {catalog}")


def bytes_ratio(ours, theirs):
    return f"{ours / theirs:.3f}" if theirs else f"{ours:.0f} / 0"


def print_scans(figures, settings):
    print(f"{'delay':>6} {'kept alive':>10} {'query':>10} {'':>5} {'ext ms':>8} {'rp ms':>8} {'ratio':>6} "
          f"{'ext MiB':>8} {'rp MiB':>8} {'svc conns':>9} {'bytes ratio':>11}")
    for setting in settings:
        for query, warmth in itertools.product(QUERIES, ("cold", "warm")):
            ours, theirs = (setting, query, warmth, "extension"), (setting, query, warmth, "read_parquet")
            seconds = figures.median(ours, 0), figures.median(theirs, 0)
            print(f"{setting[0]:>5}ms {str(setting[1]):>10} {query:>10} {warmth:>5} {seconds[0] * 1000:>8.1f} "
                  f"{seconds[1] * 1000:>8.1f} {seconds[0] / seconds[1]:>6.2f} {figures.median(ours, 1):>8.1f} "
                  f"{figures.median(theirs, 1):>8.1f} {figures.median(ours, 2):>9.1f} "
                  f"{bytes_ratio(figures.median(ours, 3), figures.median(theirs, 3)):>11}")


def print_memory_without_file_cache(duckdb, statements):
    duckdb.query("ATTACH 'tolvane:s' AS m (TYPE tolvane); SET tolvane_disable_file_cache = true")
    reset_peak_memory(duckdb)
    print(f"file cache off, {statements} repeated statements:")
    print(f"{'statement':>10} {'peak MiB':>9} {'engine cache files':>19}")
    for statement in range(1, statements + 1):
        duckdb.query(QUERIES["full"].format(source="m.main.t"))
        if statement in (1, 2, 5, 10, statements):
            files = duckdb.query("SELECT count(*) FROM duckdb_external_file_cache()")[0][0]
            print(f"{statement:>10} {peak_memory_mib(duckdb):>9.1f} {files:>19}")
    duckdb.query("SET tolvane_disable_file_cache = false; DETACH m")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=20)
    args = parser.parse_args()

    table = {"name": "t", "rows": f"SELECT range AS id, 'row ' || range AS label FROM range({args.rows})",
             "files": args.files}
    settings = [(0, True), (args.delay_ms, True), (args.delay_ms, False)]
    with service_with_table(table) as (simulator, duckdb, ids, _):
        duckdb.query("LOAD httpfs")
        figures = Figures()
        for run, setting in itertools.product(range(args.runs), settings):
            delay = setting[0] / 1000
            simulator.configure(request_delay_seconds=delay, connection_delay_seconds=delay,
                                service_keep_alive=setting[1])
            one_round(simulator, duckdb, ids, figures, setting, f"k{run}")
        simulator.configure(request_delay_seconds=0, connection_delay_seconds=0, service_keep_alive=True)
        print(f"table: {args.files} files, {args.rows} rows; median of {args.runs} interleaved runs; ext = the "
              f"extension, rp = read_parquet of the same presigned URLs; svc conns = new service connections per "
              f"statement; bytes ratio = object bytes fetched, ext / rp")
        print_scans(figures, settings)
        print_memory_without_file_cache(duckdb, args.repeats)


if __name__ == "__main__":
    main()
