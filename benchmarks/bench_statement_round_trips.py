#!/usr/bin/env python3
"""Warm statements over one, three, five, ten and 32 service tables with the simulator's round trip set to 20 ms,
against read_parquet of the same files where object storage keeps them on this machine, interleaved in one host
process (one for each build).
A warm statement asks the service for each table's snapshot; asked together they cost about one round trip. Prints
medians, the service time the extension adds in round trips ((extension - read_parquet) / round trip) and the goal,
and for one more warm run each the longest run of service requests sent one after another's answer (waves) and
the new service connections, as the simulator stamped and counted them.
Then the same joins cold, each in a new host that has just attached: the longest run of service requests sent one
after another's answer, as the simulator stamped them, against the longest chain of requests that depend on each
other's answers (the schemas, their tables, a table's snapshot, its signing), with the new service connections the
statement opened, how many of them resumed a TLS session, and the processor time the host and the simulator spent
on it, and the run of the same statement right after it. `--against` names another build of the extension whose
runs alternate with this one's; `--history` times the warm joins with the query history on, whose reports of one
statement go out during the next. Query-history reports are left out of every run: no statement waits for them.
Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_statement_round_trips.py [--delay-ms N] [--runs N]
        [--tables 1,3,5,10,32] [--against OTHER.duckdb_extension] [--cold-only] [--history]
"""
import argparse
import hashlib
import os
import statistics

from bench_support import DuckDBSession, SimulatorProcess, add_runs_argument, interleaved, secret_sql, timed
from conftest import EXTENSION_FILE
from tolvane_service_sim import make_private_directory

GOAL = 1.5
# schemas -> tables -> snapshot -> sign-files: each needs an id or the paths of the answer before.
DEPENDENT_CHAIN = 4
NAMES = [f"t{i}" for i in range(32)]


def join_of(count, source):
    """count(*) over the first `count` tables joined on id; `source` gives each table's source."""
    tables = [source(name) for name in NAMES[:count]]
    joins = "".join(f" JOIN {table} AS t{i} USING (id)" for i, table in enumerate(tables[1:], 1))
    return f"SELECT count(*), sum(t0.id) FROM {tables[0]} AS t0{joins}"


def local_files(simulator, ids, state_dir, name):
    """read_parquet of the table's data files in the simulator's object storage."""
    catalog, schema = ids["lake"]["id"], ids["lake"]["schemas"]["main"]["id"]
    table = ids["lake"]["schemas"]["main"]["tables"][name]["id"]
    snapshot = simulator.get_json(f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table}/snapshot")
    root = os.path.join(state_dir, "objects")
    paths = [os.path.join(root, hashlib.sha256(f["path"].encode()).hexdigest()) for f in snapshot["data_files"]]
    return "read_parquet([" + ", ".join(f"'{path}'" for path in paths) + "])"


def is_history_report(request):
    """A query-history report, which goes out after its statement (and so during the next one, run right after)."""
    return request["method"] == "POST" and "/queries" in request["path"]


def longest_run(requests):
    """The most service requests of which each was sent only after the one before it was answered; query-history
    reports left out, which no statement waits for."""
    service = sorted((r for r in requests if not r["method"].startswith("OBJECT ") and r["answered"] is not None
                      and not is_history_report(r)), key=lambda r: r["received"])
    depth = {}
    for i, request in enumerate(service):
        depth[i] = 1 + max((depth[j] for j in range(i) if service[j]["answered"] <= request["received"]), default=0)
    return max(depth.values(), default=0)


def cpu_seconds(pid):
    """Processor time the process has spent so far, its ended threads' included."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cold_run(simulator, sql, extension):
    """One cold statement in a new host: its run, new service connections, how many of them resumed a TLS session,
    the processor seconds of the host and of the simulator, and the run of the same statement right after it."""
    host = DuckDBSession(extension=extension)
    try:
        simulator.reset_counters()
        host.query(secret_sql(simulator) + "; SET tolvane_enable_query_history = false; "
                   "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        attached = {r["connection"] for r in simulator.requests()}
        simulator.reset_counters()
        before = cpu_seconds(host.process.pid), cpu_seconds(simulator.process.pid)
        host.query(sql)
        after = cpu_seconds(host.process.pid), cpu_seconds(simulator.process.pid)
        requests = simulator.requests()
        opened = {r["connection"]: r["resumed"] for r in requests
                  if (r["connection"] or "").startswith("service ") and r["connection"] not in attached}
        simulator.reset_counters()
        host.query(sql)
        return {"run": longest_run(requests), "new": len(opened), "resumed": sum(bool(r) for r in opened.values()),
                "host cpu": after[0] - before[0], "simulator cpu": after[1] - before[1],
                "next": longest_run(simulator.requests())}
    finally:
        host.close()


def warm_joins(simulator, ids, state_dir, counts, args):
    builds = {"this": EXTENSION_FILE, **({"against": args.against} if args.against else {})}
    hosts = {build: DuckDBSession(extension=file) for build, file in builds.items()}
    try:
        cases = {}
        for build, duckdb in hosts.items():
            duckdb.query(secret_sql(simulator) + f"; SET tolvane_enable_query_history = {str(args.history).lower()}; "
                         "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
            local = {name: local_files(simulator, ids, state_dir, name) for name in NAMES[:max(counts)]}
            for count in counts:
                for side, source in (("extension", lambda name: f"k.main.{name}"), ("read_parquet", local.get)):
                    sql = join_of(count, source)
                    duckdb.query(sql)
                    cases[(count, build, side)] = lambda sql=sql, duckdb=duckdb: timed(duckdb, sql)
        delay = args.delay_ms / 1000
        simulator.configure(request_delay_seconds=delay)
        samples = interleaved(cases, args.runs)
        # One more warm run each, as the simulator stamped it: its waves and the connections it opened (with the
        # history on, the reports of the statement before go out during it, as they do between the timed runs).
        stamped = {}
        for build, duckdb in hosts.items():
            for count in counts:
                sql = join_of(count, lambda name: f"k.main.{name}")
                duckdb.query(sql)
                simulator.reset_counters()
                duckdb.query(sql)
                stamped[(count, build)] = (longest_run(simulator.requests()),
                                           simulator.connections().get("service", 0))
        simulator.configure(request_delay_seconds=0)
    finally:
        for duckdb in hosts.values():
            duckdb.close()
    print(f"warm joins at a {args.delay_ms} ms round trip, query history {'on' if args.history else 'off'}; "
          f"medians of {args.runs} interleaved runs; load {os.getloadavg()[0]:.1f}")
    print(f"{'tables':>6} {'build':>8} {'ext ms':>8} {'rp ms':>8} {'round trips':>11} {'goal':>5} {'waves':>5} "
          f"{'new connections':>15}")
    for count in counts:
        for build in builds:
            ours, theirs = (statistics.median(samples[(count, build, side)]) for side in ("extension", "read_parquet"))
            print(f"{count:>6} {build:>8} {ours * 1000:>8.1f} {theirs * 1000:>8.1f} {(ours - theirs) / delay:>11.2f} "
                  f"{GOAL:>5.1f} {stamped[(count, build)][0]:>5} {stamped[(count, build)][1]:>15}")


def cold_joins(simulator, counts, args):
    simulator.configure(request_delay_seconds=args.delay_ms / 1000)
    builds = {"this": EXTENSION_FILE, **({"against": args.against} if args.against else {})}
    joins = {count: join_of(count, lambda name: f"k.main.{name}") for count in counts}
    cold = interleaved({(count, build): lambda sql=joins[count], file=file: cold_run(simulator, sql, file)
                        for count in counts for build, file in builds.items()}, args.runs)
    simulator.configure(request_delay_seconds=0)
    print("cold joins, a new host each run, builds alternating; run = service requests one after another's "
          f"answer; medians, processor ms of the host and the simulator; load {os.getloadavg()[0]:.1f}")
    print(f"{'tables':>6} {'build':>8} {'run':>5} {'chain':>6} {'runs':>18} {'new':>4} {'resumed':>7} "
          f"{'host cpu':>8} {'sim cpu':>8} {'next runs':>18}")
    for (count, build), samples in cold.items():
        median = {key: statistics.median(sample[key] for sample in samples) for key in samples[0]}
        runs = ",".join(str(sample["run"]) for sample in samples)
        after = ",".join(str(sample["next"]) for sample in samples)
        print(f"{count:>6} {build:>8} {median['run']:>5.0f} {DEPENDENT_CHAIN:>6} {runs:>18} {median['new']:>4.0f} "
              f"{median['resumed']:>7.0f} {median['host cpu'] * 1000:>8.0f} {median['simulator cpu'] * 1000:>8.0f} "
              f"{after:>18}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-ms", type=int, default=20)
    parser.add_argument("--tables", default="1,3,5,10,32", help="the table counts joined, at most 32")
    parser.add_argument("--against", help="another build's extension file, whose runs alternate with this one's")
    parser.add_argument("--cold-only", action="store_true", help="leave the warm joins out")
    parser.add_argument("--history", action="store_true", help="warm joins with the query history on")
    add_runs_argument(parser)
    args = parser.parse_args()
    counts = [int(count) for count in args.tables.split(",")]

    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    try:
        rows = "SELECT range AS id, 'row ' || range AS label FROM range(10000)"
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": name, "rows": rows, "files": 2} for name in NAMES[:max(counts)]]}]}]})
        if not args.cold_only:
            warm_joins(simulator, ids, state_dir, counts, args)
        cold_joins(simulator, counts, args)
    finally:
        simulator.stop()


if __name__ == "__main__":
    main()
