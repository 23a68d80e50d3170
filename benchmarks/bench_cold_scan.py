#!/usr/bin/env python3
"""Cold statements: a full, a selective and a pruned scan of a service table, each in a new host process, against
read_parquet of the same presigned URLs (signed anew for every sample) in a new host process too. The extension's
side is timed from ATTACH to the end of the first statement (the attachment's requests are part of what a first
statement costs) and also from the statement alone; both sides have loaded httpfs and the secret untimed. The
simulator's round-trip and handshake delays (on the service and on object storage alike, as a delaying proxy on
loopback would add them) are set per case. With --trust-store system both sides trust a bundle of the host's system
CAs and the simulator's (the extension finds it as its default bundle, through SSL_CERT_FILE, and httpfs through
ca_cert_file), as a service with a public certificate would be trusted; by default only the simulator's test CA.
Prints medians and ratios (extension / read_parquet)
with what the simulator saw of the extension's side: service requests before the first object byte was asked for,
new service connections, how many service requests overlapped another, and signing requests, and the goal of the
ratio. Measures, never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_cold_scan.py [--files N] [--rows N] [--runs N]
        [--trust-store simulator|system]
"""
import argparse
import itertools
import os
import pathlib
import statistics
import time

from bench_support import DuckDBSession, add_runs_argument, interleaved, secret_sql, service_with_table

SYSTEM_CA_BUNDLE = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")

# ATTACH and the first statement, against read_parquet of the same URLs.
GOAL = 1.1

# File k of the table holds the rows whose part is k, so "pruned" keeps two files by their statistics.
QUERIES = {"full": "SELECT count(*), sum(id), max(label) FROM {source}",
           "selective": "SELECT count(*), max(label) FROM {source} WHERE id % 1000 = 7",
           "pruned": "SELECT count(*), max(label) FROM {source} WHERE part BETWEEN 2 AND 3"}


def fresh_host(simulator, trust_store=None):
    """A new host with httpfs and secret "s"; with `trust_store` (a bundle path) that is its default bundle and the
    one httpfs trusts, and the secret names none."""
    if trust_store is None:
        host = DuckDBSession()
        host.query(secret_sql(simulator) + "; LOAD httpfs")
        return host
    host = DuckDBSession(env={"SSL_CERT_FILE": trust_store})
    host.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token'); "
               f"SET ca_cert_file = '{trust_store}'; LOAD httpfs")
    return host


def system_trust_store(simulator, state_dir):
    """A bundle of the system's CAs and the simulator's, in the simulator's private directory."""
    path = pathlib.Path(state_dir) / "system-and-simulator-ca.pem"
    path.write_text(SYSTEM_CA_BUNDLE.read_text() + pathlib.Path(simulator.ca_file).read_text())
    os.chmod(path, 0o644)
    return str(path)


def service_figures(requests):
    """(service requests before the first object request, service requests that overlapped another, signing
    requests)."""
    service = [r for r in requests if not r["method"].startswith("OBJECT ")]
    first_object = min((r["received"] for r in requests if r["method"].startswith("OBJECT ")), default=None)
    before = sum(1 for r in service if first_object is None or r["received"] < first_object)
    overlapping = sum(1 for r in service if r["answered"] is not None and any(
        o is not r and o["received"] < r["answered"] and r["received"] < (o["answered"] or o["received"])
        for o in service))
    return before, overlapping, sum(1 for r in service if r["path"].endswith("/sign-files"))


def extension_sample(simulator, sql, trust_store):
    host = fresh_host(simulator, trust_store)
    try:
        simulator.reset_counters()
        started = time.perf_counter()
        host.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane)")
        attached = time.perf_counter()
        host.query(sql.format(source="lake.main.t"))
        ended = time.perf_counter()
        before, overlapping, signs = service_figures(simulator.requests())
        return {"total": ended - started, "statement": ended - attached, "before": before, "signs": signs,
                "connections": simulator.connections().get("service", 0), "overlapping": overlapping}
    finally:
        host.close()


def read_parquet_sample(simulator, ids, sql, trust_store):
    urls = "[" + ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids)) + "]"
    host = fresh_host(simulator, trust_store)
    try:
        started = time.perf_counter()
        host.query(sql.format(source=f"read_parquet({urls})"))
        return {"total": time.perf_counter() - started}
    finally:
        host.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--delays-ms", default="0,20", help="round-trip delays of the simulator, one case each")
    parser.add_argument("--trust-store", choices=("simulator", "system"), default="simulator",
                        help="the bundle both sides trust: the simulator's test CA, or the system's CAs with it")
    add_runs_argument(parser, default=7)
    args = parser.parse_args()

    table = {"name": "t", "rows": f"SELECT range AS id, 'row ' || range AS label, range % {args.files} AS part "
                                  f"FROM range({args.rows})", "files": args.files}
    delays = [int(delay) for delay in args.delays_ms.split(",")]
    with service_with_table(table) as (simulator, _, ids, state_dir):
        trust_store = system_trust_store(simulator, state_dir) if args.trust_store == "system" else None
        print(f"table: {args.files} files, {args.rows} rows; trust store: {args.trust_store}; medians of {args.runs} interleaved runs, each sample in "
              f"a new host; ext = ATTACH and the first statement, stmt = that statement alone, rp = read_parquet of "
              f"the same presigned URLs; before = service requests before the first object request, conns = new "
              f"service connections, overlap = service requests that overlapped another, signs = signing requests")
        print(f"{'delay':>6} {'query':>10} {'ext ms':>8} {'stmt ms':>8} {'rp ms':>8} {'ratio':>6} {'stmt/rp':>8} "
              f"{'goal':>5} {'before':>7} {'conns':>6} {'overlap':>8} {'signs':>6}")
        for delay, query in itertools.product(delays, QUERIES):
            seconds = delay / 1000
            simulator.configure(request_delay_seconds=seconds, connection_delay_seconds=seconds)
            sql = QUERIES[query]
            samples = interleaved({"extension": lambda sql=sql: extension_sample(simulator, sql, trust_store),
                                   "read_parquet": lambda sql=sql: read_parquet_sample(simulator, ids, sql, trust_store)},
                                  args.runs)

            def median(side, field, samples=samples):
                return statistics.median(sample[field] for sample in samples[side])

            ours, theirs = median("extension", "total"), median("read_parquet", "total")
            statement = median("extension", "statement")
            print(f"{delay:>4}ms {query:>10} {ours * 1000:>8.1f} {statement * 1000:>8.1f} {theirs * 1000:>8.1f} "
                  f"{ours / theirs:>6.2f} {statement / theirs:>8.2f} {GOAL:>5.2f} {median('extension', 'before'):>7.0f} "
                  f"{median('extension', 'connections'):>6.0f} {median('extension', 'overlapping'):>8.0f} "
                  f"{median('extension', 'signs'):>6.0f}")
        simulator.configure(request_delay_seconds=0, connection_delay_seconds=0)


if __name__ == "__main__":
    main()
