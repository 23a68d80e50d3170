#!/usr/bin/env python3
"""tolvane_cached against what a hit and a store cannot do without, for grouped results of about 100, 10 000 and
100 000 rows over a service table of 50 files and 2 million rows. Every round runs, interleaved and warm:

- hit: the call answered from the cache;
- floor: the same rows read from a local temporary table in the same host (what handing them back costs the host
  and this harness alone);
- round trip: the two service requests a hit needs, the caller's identity and the table's snapshot (conditional,
  as the cache asks it), sent in parallel by hand on kept connections;
- plain: the statement uncached;
- store: the call storing anew (the statement with a comment of its own each round, so its key is new);
- commit: a one-row insert into a local DuckDB file database, committed, on the disk the cache files lie on.

It prints the medians and hit / (1.5 * (floor + round trip)) and store / (1.2 * plain + commit), each with its
goal of at most 1. Measures, never judges.

With --delay-ms, the simulator's every answer waits that long, as a round trip would cost; --extension names another
build to load; --cases the cases to run, by name, separated by commas.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_result_cache.py [--scale F] [--runs N] [--delay-ms N]
        [--extension FILE] [--cases '~100 rows,~10 000 rows']
"""
import argparse
import concurrent.futures
import contextlib
import http.client
import json
import os
import shutil
import statistics
import tempfile
import time

from bench_support import DuckDBSession, SimulatorProcess, add_runs_argument, interleaved, make_private_directory, \
    timed
from conftest import EXTENSION_FILE

TABLE, FILES, ROWS = "grouped", 50, 2_000_000
# (case, groups): the statement groups the table's rows into about that many rows.
CASES = [("~100 rows", 97), ("~10 000 rows", 10_007), ("~100 000 rows", 100_003)]
TOKEN = "sim-token"
HIT_GOAL, STORE_GOAL = 1.0, 1.0


def grouped_statement(groups):
    return (f"SELECT label % {groups} AS bucket, count(*) AS n, sum(id) AS s FROM lake.main.{TABLE} "
            f"GROUP BY ALL ORDER BY bucket")


def cached(statement):
    return "SELECT * FROM tolvane_cached('%s')" % statement.replace("'", "''")


def attach(duckdb, simulator, cache_dir):
    duckdb.query(f"CREATE SECRET c (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN '{TOKEN}', "
                 f"CA_BUNDLE '{simulator.ca_file}', CACHE_KEY '{'b' * 40}'); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH 'tolvane:c' AS lake (TYPE tolvane); "
                 f"SET tolvane_cache_dir = '{cache_dir}'")


class HitRequests:
    """The service requests of a hit, sent by hand: each on a kept connection of its own, both at once."""

    def __init__(self, simulator, snapshot_path):
        self.requests = [("/auth/me/identity", {}), (snapshot_path, {})]
        self.connections = [http.client.HTTPSConnection("127.0.0.1", simulator.port, context=simulator.tls)
                            for _ in self.requests]
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(self.requests))
        # The snapshot is asked as the cache asks it: with the entity tag it holds, answered "not modified".
        _, headers = self.send(self.connections[1], snapshot_path, {})
        self.requests[1] = (snapshot_path, {"If-None-Match": headers["ETag"]})

    @staticmethod
    def send(connection, path, headers):
        connection.request("GET", path, headers=dict(headers, Authorization=f"Bearer {TOKEN}"))
        response = connection.getresponse()
        body = response.read()
        if response.status not in (200, 304):
            raise SystemExit(f"GET {path} answered {response.status}: {body[:200]!r}")
        return response.status, dict(response.headers)

    def round_trip(self):
        started = time.perf_counter()
        futures = [self.pool.submit(self.send, connection, path, headers)
                   for connection, (path, headers) in zip(self.connections, self.requests)]
        for future in futures:
            future.result()
        return time.perf_counter() - started

    def close(self):
        self.pool.shutdown()
        for connection in self.connections:
            connection.close()


def measure(host, hit_requests, groups, runs):
    """{side: median seconds} of one case, the sides interleaved round by round."""
    statement = grouped_statement(groups)
    host.query(statement)  # manifests and signed URLs cached for every side alike
    host.query(cached(statement))
    host.query(f"CREATE OR REPLACE TEMP TABLE answer_copy AS {statement}")
    stores = iter(range(runs * 2))
    sides = {
        "hit": lambda: timed(host, cached(statement)),
        "floor": lambda: timed(host, "SELECT * FROM answer_copy"),
        "round trip": hit_requests.round_trip,
        "plain": lambda: timed(host, statement),
        "store": lambda: timed(host, cached(f"{statement} /* store {next(stores)} */")),
        "commit": lambda: timed(host, "INSERT INTO commit_probe.t VALUES (1)"),
    }
    for sample in sides.values():
        sample()
    samples = interleaved(sides, runs)
    return {side: statistics.median(values) for side, values in samples.items()}


def snapshot_path(simulator, ids):
    catalog = ids["lake"]
    schema = catalog["schemas"]["main"]
    return (f"/federation/catalogs/{catalog['id']}/schemas/{schema['id']}/tables/"
            f"{schema['tables'][TABLE]['id']}/snapshot")


@contextlib.contextmanager
def service(scale):
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    try:
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": TABLE, "rows": f"SELECT range AS id, range AS label FROM range({int(ROWS * scale)})",
             "files": FILES}]}]}]})
        yield simulator, ids
    finally:
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


def print_case(name, median, rows):
    ms = {side: seconds * 1000 for side, seconds in median.items()}
    hit_ratio = median["hit"] / (1.5 * (median["floor"] + median["round trip"]))
    store_ratio = median["store"] / (1.2 * median["plain"] + median["commit"])
    print(f"{name:<15}{rows:>8}" + "".join(f"{ms[side]:>9.2f}" for side in
                                           ("hit", "floor", "round trip", "plain", "store", "commit"))
          + f"{hit_ratio:>10.3f}{store_ratio:>12.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0, help="a factor on the table's rows")
    add_runs_argument(parser, default=7)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--extension", default=str(EXTENSION_FILE))
    parser.add_argument("--cases", default=",".join(name for name, _ in CASES))
    args = parser.parse_args()

    with service(args.scale) as (simulator, ids), tempfile.TemporaryDirectory() as cache_dir:
        host = DuckDBSession(extension=args.extension)
        hit_requests = HitRequests(simulator, snapshot_path(simulator, ids))
        try:
            attach(host, simulator, cache_dir)
            simulator.configure(request_delay_seconds=args.delay_ms / 1000)
            host.query(f"ATTACH '{os.path.join(cache_dir, 'commit_probe.db')}' AS commit_probe; "
                       "CREATE TABLE commit_probe.t (i INTEGER)")
            print(f"medians of {args.runs} interleaved rounds, ms; hit goal: hit / (1.5 * (floor + round trip)) "
                  f"<= {HIT_GOAL}, store goal: store / (1.2 * plain + commit) <= {STORE_GOAL}")
            print(f"{'case':<15}{'rows':>8}{'hit':>9}{'floor':>9}{'trip':>9}{'plain':>9}{'store':>9}{'commit':>9}"
                  f"{'hit/goal':>10}{'store/goal':>12}")
            for name, groups in (case for case in CASES if case[0] in args.cases.split(",")):
                median = measure(host, hit_requests, groups, args.runs)
                rows = host.query("SELECT count(*) FROM answer_copy")[0][0]
                print_case(name, median, rows)
            simulator.reset_counters()
            host.query(cached(grouped_statement(CASES[0][1])))
            print(f"service requests of one hit: {json.dumps(simulator.counters())}")
        finally:
            hit_requests.close()
            host.close()


if __name__ == "__main__":
    main()
