#!/usr/bin/env python3
"""The first statement naming one table of a schema whose listing holds many tables, and each statement listing the
catalog's tables (first after ATTACH, then repeated), through the extension, against what reading that listing costs
by itself: its transfer (one GET of the listing, saved to a file) plus DuckDB's
read_json of the saved file, in the same host. Neither side's timed part opens a connection: the extension's
listing rides on the connection its (untimed) ATTACH opened, the transfer on one kept-alive connection opened and
used once before the samples; the new service connections of each timed part are printed. Both sides run
interleaved; prints medians and the ratios. Then the peak memory of each statement and of read_json, each in a new
host. The listing statements are counted (count(*)), as read_json's rows are, so that no side hands out rows.
Each listing statement is also set against the engine's floor: in a host of its own, the same statement over local
tables copied from the catalog's entries (same names, columns, types and comments; checked) is the floor of the
repeated statement, and that plus the listing's transfer measured alone (its body let go) is the floor of the
first; all interleaved with the rest.
With --other-build, each statement after ATTACH also runs in a host that loads the extension built in DIR (another
build folder), interleaved with the rest.
With --after-changes, instead: a warm statement naming one table of the schema, each time right after a change
made untimed (none; rows this client or another one inserted into another table of the schema; a table this client
created), against the same statement over a local table right after an INSERT into another local table; prints the
medians and the table listings the timed statements asked (--other-build runs each case in its host too). Measures,
never judges.

    ~/.cache/tolvane-deps/venv/bin/python benchmarks/bench_catalog_listing.py [--tables N] [--runs N]
        [--other-build DIR] [--after-changes]
"""
import argparse
import http.client
import itertools
import os
import pathlib
import statistics
import time
import urllib.parse

from bench_support import add_runs_argument, interleaved, peak_in_fresh_host, secret_sql, timed
from bench_support import DuckDBSession, SimulatorProcess, make_private_directory

OTHER_BUILD = " (other build)"
LOCAL_FLOOR = "local "

QUERY = "SELECT count(*) FROM {catalog}.main.t"
STATEMENTS = {
    "first statement": QUERY,
    "SHOW ALL TABLES": "SELECT count(*) FROM (SHOW ALL TABLES)",
    "SHOW TABLES FROM": "SELECT count(*) FROM (SHOW TABLES FROM {catalog}.main)",
    "duckdb_tables()": "SELECT count(*) FROM duckdb_tables()",
    "information_schema.tables": "SELECT count(*) FROM information_schema.tables",
    "duckdb_columns()": "SELECT count(*) FROM duckdb_columns()",
}
LISTINGS = [name for name in STATEMENTS if name != "first statement"]
# What a listing shows of each table and column; the floor's local tables must show the same.
SHOWN = {"duckdb_tables()": "schema_name, table_name, comment, column_count, sql",
         "duckdb_columns()": "schema_name, table_name, column_name, column_index, comment, is_nullable, data_type"}


def kept_connection(simulator):
    endpoint = urllib.parse.urlsplit(simulator.endpoint)
    return http.client.HTTPSConnection(endpoint.hostname, endpoint.port, context=simulator.tls)


def transfer(connection, path, target=None):
    """Seconds one GET of the listing takes on the kept connection, its body written to `target` (or let go)."""
    started = time.perf_counter()
    connection.request("GET", path, headers={"Authorization": "Bearer sim-token"})
    answer = connection.getresponse()
    if answer.status != 200:
        raise SystemExit(f"GET {path}: status {answer.status}")
    with open(target or os.devnull, "wb") as saved:
        while True:
            piece = answer.read(1 << 20)
            if not piece:
                break
            if target:
                saved.write(piece)
    return time.perf_counter() - started


def floor_host(simulator):
    """A host holding database `l`: local tables made from the service catalog's own entries (same names, columns,
    types and comments), the catalog detached again, so that its listings list the same tables as the
    extension's host lists, all of them local."""
    host = DuckDBSession()
    host.query(secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane); ATTACH ':memory:' AS l; "
               "COPY FROM DATABASE k TO l (SCHEMA)")
    for function, shown in SHOWN.items():
        differing = host.query(f"SELECT count(*) FROM ((SELECT {shown} FROM {function} WHERE database_name = 'k' "
                               f"EXCEPT ALL SELECT {shown} FROM {function} WHERE database_name = 'l') UNION ALL "
                               f"(SELECT {shown} FROM {function} WHERE database_name = 'l' EXCEPT ALL "
                               f"SELECT {shown} FROM {function} WHERE database_name = 'k'))")[0][0]
        if int(differing):
            raise SystemExit(f"the floor's local tables differ from the listing in {differing} rows of {function}")
    host.query("DETACH k")
    return host


# The change made before each timed statement, given the host, the simulator and the catalog's ids.
CHANGES = {
    "nothing changed": lambda host, simulator, lake: None,
    "own INSERT into o": lambda host, simulator, lake: host.query("INSERT INTO k.main.o VALUES (1)"),
    "other's INSERT into o": lambda host, simulator, lake: simulator.request("POST", "/queries/run", {
        "text": "INSERT INTO main.o VALUES (2)", "catalog_id": lake["id"], "schema_id": None}),
    "own CREATE TABLE": lambda host, simulator, lake: host.query(
        f"CREATE TABLE k.main.n_{next(CREATED)} (id INTEGER)"),
}
CREATED = itertools.count()
LOCAL = "local table, after its own INSERT"


def after_changes(args):
    """The warm statement right after each change, interleaved, with the listings each asked."""
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    hosts = {"": DuckDBSession()}
    if args.other_build:
        hosts[OTHER_BUILD] = DuckDBSession(extension=args.other_build.resolve() / "extension" /
                                           "tolvane.duckdb_extension")
    try:
        # A catalog for each host: what one host does is another client's change for the other.
        names = {suffix: f"lake{index}" for index, suffix in enumerate(hosts)}
        catalogs = simulator.load({"catalogs": [{"name": name, "schemas": [{
            "name": "main", "listing_padding": args.tables - 2,
            "tables": [{"name": "t", "rows": "SELECT range AS id FROM range(1000)"},
                       {"name": "o", "rows": "SELECT 1 AS id"}]}]} for name in names.values()]})
        for suffix, host in hosts.items():
            host.query(secret_sql(simulator) + "; SET tolvane_enable_query_history = false; "
                       f"ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG '{names[suffix]}')")
            host.query(QUERY.format(catalog="k"))
        local = hosts[""]
        local.query("CREATE TABLE local_t AS SELECT range AS id FROM range(1000); CREATE TABLE local_o (id INTEGER)")
        listings = {}

        def case(name, suffix, host):
            def run():
                CHANGES[name](host, simulator, catalogs[names[suffix]])
                simulator.reset_counters()
                seconds = timed(host, QUERY.format(catalog="k"))
                asked = sum(count for key, count in simulator.counters().items() if key.endswith("/tables"))
                listings.setdefault(name + suffix, []).append(asked)
                return seconds
            return run

        def local_case():
            local.query("INSERT INTO local_o VALUES (1)")
            return timed(local, "SELECT count(*) FROM local_t")

        cases = {name + suffix: case(name, suffix, host) for name in CHANGES for suffix, host in hosts.items()}
        cases[LOCAL] = local_case
        samples = interleaved(cases, args.runs)
        print(f"a warm statement after each change, {args.tables} tables in the schema; medians of {args.runs} "
              "interleaved runs")
        for name, runs in samples.items():
            asked = f"; listings asked {max(listings[name])}" if name in listings else ""
            print(f"{name:>40} {statistics.median(runs) * 1000:>9.2f} ms{asked}")
    finally:
        for host in hosts.values():
            host.close()
        simulator.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tables", type=int, default=50_000)
    add_runs_argument(parser, default=5)
    parser.add_argument("--other-build", type=pathlib.Path, help="a build folder whose extension also runs each "
                        "statement after ATTACH, in a host of its own")
    parser.add_argument("--after-changes", action="store_true", help="the statement after each kind of change")
    args = parser.parse_args()
    if args.after_changes:
        after_changes(args)
        return
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    duckdb = DuckDBSession()
    other = floor = None
    if args.other_build:
        other = DuckDBSession(extension=args.other_build.resolve() / "extension" / "tolvane.duckdb_extension")
    try:
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{
            "name": "main", "listing_padding": args.tables - 1,
            "tables": [{"name": "t", "rows": "SELECT range AS id FROM range(1000)"}]}]}]})
        lake = ids["lake"]
        path = f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables"
        saved = os.path.join(state_dir, "listing.json")
        duckdb.query(secret_sql(simulator))
        floor = floor_host(simulator)
        if other:
            other.query(secret_sql(simulator))
        attachments = itertools.count()
        parts = {"transfer": [], "read_json": []}
        connections = {name: [] for name in list(STATEMENTS) + ["by hand"]}
        repeated = {name: [] for name in STATEMENTS}
        listing = kept_connection(simulator)
        transfer(listing, path, saved)

        def new_connections(side):
            connections[side].append(simulator.connections().get("service", 0))

        def statement_case(name, host=duckdb):
            def run():
                catalog = f"k{next(attachments)}"
                sql = STATEMENTS[name].format(catalog=catalog)
                host.query(f"ATTACH 'tolvane:s' AS {catalog} (TYPE tolvane)")
                simulator.reset_counters()
                seconds = timed(host, sql)
                if host is duckdb:
                    new_connections(name)
                    repeated[name].append(timed(host, sql))
                host.query(f"DETACH {catalog}")
                return seconds
            return run

        def by_hand():
            simulator.reset_counters()
            parts["transfer"].append(transfer(listing, path, saved))
            new_connections("by hand")
            parts["read_json"].append(timed(duckdb, f"SELECT count(*) FROM read_json('{saved}', "
                                                    f"maximum_object_size = {os.path.getsize(saved) + 1})"))
            return parts["transfer"][-1] + parts["read_json"][-1]

        cases = {name: statement_case(name) for name in STATEMENTS}
        if other:
            cases.update({name + OTHER_BUILD: statement_case(name, other) for name in STATEMENTS})
        cases["by hand"] = by_hand
        cases["transfer alone"] = lambda: transfer(listing, path)
        cases.update({LOCAL_FLOOR + name: lambda sql=STATEMENTS[name]: timed(floor, sql.format(catalog="l"))
                      for name in LISTINGS})
        samples = interleaved(cases, args.runs)
        listing.close()
        size = os.path.getsize(saved)
        theirs = statistics.median(samples["by hand"])
        print(f"listing: {args.tables} tables, {size} bytes; medians of {args.runs} interleaved runs")
        print(f"transfer + read_json {theirs * 1000:.1f} ms (transfer {statistics.median(parts['transfer']) * 1000:.1f}"
              f" ms, read_json {statistics.median(parts['read_json']) * 1000:.1f} ms); goal: ratio <= 1.0")
        for name in STATEMENTS:
            first, again = statistics.median(samples[name]), statistics.median(repeated[name])
            print(f"{name}: first {first * 1000:.1f} ms, ratio {first / theirs:.2f}; repeated {again * 1000:.1f} ms, "
                  f"ratio {again / theirs:.2f}")
            if other:
                theirs_first = statistics.median(samples[name + OTHER_BUILD])
                print(f"{name}{OTHER_BUILD}: first {theirs_first * 1000:.1f} ms, ratio {theirs_first / theirs:.2f}")
        alone = statistics.median(samples["transfer alone"])
        print(f"the engine's floor: the transfer alone {alone * 1000:.1f} ms plus the statement over local tables; "
              "goal: ratio <= 1.1, first and repeated")
        for name in LISTINGS:
            local = statistics.median(samples[LOCAL_FLOOR + name])
            first, again = statistics.median(samples[name]), statistics.median(repeated[name])
            print(f"{name}: local {local * 1000:.1f} ms; first {first / (alone + local):.2f}x "
                  f"(floor {(alone + local) * 1000:.1f} ms), repeated {again / local:.2f}x")
        print("new service connections in a timed part (the most of any sample): "
              + ", ".join(f"{name} {max(counts)}" for name, counts in connections.items()))
        read_json_peak = peak_in_fresh_host("SELECT 1", f"SELECT count(*) FROM read_json('{saved}', "
                                                        f"maximum_object_size = {size + 1})")
        print(f"peak memory above a new host's: read_json {read_json_peak:.0f} MiB; goal: ratio <= 1.0")
        attached = secret_sql(simulator) + "; ATTACH 'tolvane:s' AS k (TYPE tolvane)"
        for name, statement in STATEMENTS.items():
            peak = peak_in_fresh_host(attached, statement.format(catalog="k"))
            print(f"{name}: {peak:.0f} MiB, ratio {peak / read_json_peak:.2f}")
    finally:
        duckdb.close()
        for host in (other, floor):
            if host:
                host.close()
        simulator.stop()


if __name__ == "__main__":
    main()
