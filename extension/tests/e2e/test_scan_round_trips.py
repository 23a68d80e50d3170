"""What a scan costs on the wire: kept-alive service connections, one snapshot request for a statement prepared
and executed once, no more object bytes through tolvanefs: paths than through the presigned URLs, and no engine
cache entries left behind by URLs signed anew."""
import json
import urllib.request

import pytest

from test_scan import attach, count_of, load

QUERY = "SELECT count(label), sum(id) FROM k.main.t"
# The catalogs' listing, whose catalog versions a warm statement's check of its schemas' listings asks.
CATALOGS = "/federation/catalogs"


def table_path(simulator):
    ids = simulator.control("GET", "catalogs")["lake"]
    return (f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables/"
            f"{ids['schemas']['main']['tables']['t']['id']}")


def commit_copy_of_a_data_file(simulator):
    """Appends, as another client of the service would, a copy of the table's first data file."""
    base = table_path(simulator)
    snapshot = simulator.get_json(base + "/snapshot")
    source = snapshot["data_files"][0]
    with urllib.request.urlopen(simulator.presigned_data_urls(simulator.control("GET", "catalogs"))[0],
                                context=simulator.tls, timeout=30) as answer:
        parquet = answer.read()
    staging = json.loads(simulator.request("POST", base + "/files/staging", {"count": 1, "intent": "APPEND"})[2])
    grant = staging["files"][0]
    upload = urllib.request.Request(grant["upload_url"], data=parquet, method="PUT")
    urllib.request.urlopen(upload, context=simulator.tls, timeout=30).close()
    status, _, body = simulator.request("POST", base + "/commit", {
        "staging_id": staging["staging_id"], "base_snapshot_id": snapshot["snapshot_id"], "intent": "APPEND",
        "files": [{"path": grant["expected_path"], "size_bytes": len(parquet), "row_count": source["record_count"]}]})
    assert status == 200, body


@pytest.fixture
def lake(duckdb, simulator):
    load(simulator)
    attach(duckdb, simulator)
    return duckdb


def test_a_warm_statement_opens_no_new_service_connection(lake, simulator):
    # The query history's reports are POSTs, which open connections of their own so that none is sent twice.
    lake.query("SET tolvane_enable_query_history = false")
    lake.query(QUERY)
    simulator.reset_counters()
    for _ in range(3):
        assert lake.query(QUERY) == [["1000", "499500"]]
    assert count_of(simulator, "/snapshot") == 3
    assert simulator.connections().get("service", 0) == 0


@pytest.mark.parametrize("query", [QUERY, f"SELECT count(*) FROM ({QUERY}) a, k.main.t b"])
def test_a_warm_statement_checks_its_schemas_listing_alongside_its_snapshot_requests(lake, simulator, query):
    lake.query("SET tolvane_enable_query_history = false")
    lake.query(query)
    table = table_path(simulator)
    # The listing is checked by the catalog's version, which the catalogs' listing gives.
    check, snapshot = CATALOGS, table + "/snapshot"
    # Each answer waits until both requests arrived: asked one after the other, the statement would wait it out.
    simulator.reset_counters()
    simulator.add_faults(*({"method": "GET", "path": path, "status": None, "delay_seconds": 30,
                            "until": [f"GET {check}", f"GET {snapshot}"]} for path in (check, snapshot)))
    answer = lake.query(query)
    service = [r for r in simulator.requests() if not r["method"].startswith("OBJECT ")]
    assert sorted(r["path"] for r in service) == [check, snapshot], service
    assert "if-none-match" in map(str.lower, service[[r["path"] for r in service].index(snapshot)]["headers"])
    assert max(r["received"] for r in service) < min(r["answered"] for r in service), service
    # Unchanged, the version costs no listing; the next statement asks again.
    simulator.reset_counters()
    assert lake.query(query) == answer
    assert count_of(simulator, "/tables") == 0 and count_of(simulator, "/snapshot") == 1
    assert count_of(simulator, CATALOGS) == 1


def test_a_prepared_statement_asks_once_per_execution_and_sees_new_commits(lake, simulator):
    lake.query(f"PREPARE p AS {QUERY}")
    # Each execution reads the table as it is then, also the first: another commit may come after the prepare.
    simulator.reset_counters()
    assert lake.query("EXECUTE p") == [["1000", "499500"]]
    assert count_of(simulator, "/snapshot") == 1
    commit_copy_of_a_data_file(simulator)
    for _ in range(2):
        simulator.reset_counters()
        assert lake.query("EXECUTE p")[0][0] == "1250"
        assert count_of(simulator, "/snapshot") == 1


@pytest.mark.parametrize("query", [QUERY, "SELECT max(label) FROM k.main.t WHERE id BETWEEN 10 AND 20"])
def test_stable_paths_fetch_no_more_object_bytes_than_the_presigned_urls(lake, simulator, query):
    urls = simulator.presigned_data_urls(simulator.control("GET", "catalogs"))
    direct = query.replace("k.main.t", "read_parquet([" + ", ".join(f"'{url}'" for url in urls) + "])")
    lake.query("LOAD httpfs; SET enable_external_file_cache = false")
    fetched = []
    for sql in (query, direct):
        simulator.reset_counters()
        lake.query(sql)
        fetched.append(sum(simulator.object_bytes().values()))
    assert 0 < fetched[0] <= fetched[1]


def test_without_the_file_cache_signed_urls_leave_no_engine_cache_entries(lake, simulator):
    lake.query("SET tolvane_disable_file_cache = true")
    for _ in range(4):
        assert lake.query(QUERY) == [["1000", "499500"]]
    assert lake.query("SELECT count(*) FROM duckdb_external_file_cache()") == [["0"]]


# (statement, tables it scans): their snapshots are asked at once, and a common table expression's name, which no
# catalog holds, is never looked up on the service (a miss there would ask for the schema's listing again).
TOGETHER_CASES = [
    ("SELECT count(*) FROM k.main.a JOIN k.main.b USING (id) JOIN k.main.c USING (id)", 3),
    ("WITH x AS (SELECT id FROM a) SELECT count(*) FROM x JOIN b USING (id)", 2),
]


@pytest.mark.parametrize("query, tables", TOGETHER_CASES)
def test_the_snapshots_of_a_statement_are_asked_at_once(duckdb, simulator, query, tables):
    rows = "SELECT range AS id FROM range(100)"
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": name, "rows": rows, "files": 1} for name in "abc"]}]}]})
    attach(duckdb, simulator, "SET tolvane_enable_query_history = false", "USE k.main")
    simulator.reset_counters()
    assert duckdb.query(query) == [["100"]]
    assert count_of(simulator, "/tables") == 1
    simulator.configure(request_delay_seconds=0.5)
    try:
        simulator.reset_counters()
        assert duckdb.query(query) == [["100"]]
        requests = simulator.requests()
    finally:
        simulator.configure(request_delay_seconds=0)
    # The check of the schema's listing, by the catalog's version, goes with them.
    assert sorted(r["path"].rsplit("/", 1)[-1] for r in requests) == ["catalogs"] + ["snapshot"] * tables
    assert max(r["received"] for r in requests) < min(r["answered"] for r in requests), requests


def test_a_warm_statement_over_two_schemas_checks_both_listings_by_one_version_beside_its_snapshots(duckdb, simulator):
    rows = "SELECT range AS id FROM range(10)"
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": schema, "tables": [{"name": "t", "rows": rows, "files": 1}]} for schema in ("main", "other")]}]})
    attach(duckdb, simulator, "SET tolvane_enable_query_history = false")
    query = "SELECT count(*) FROM k.main.t JOIN k.other.t USING (id)"
    assert duckdb.query(query) == [["10"]]
    catalog = ids["lake"]
    listings = [f"/federation/catalogs/{catalog['id']}/schemas/{catalog['schemas'][name]['id']}/tables"
                for name in ("main", "other")]
    # Both listings are checked by the one version of their catalog.
    together = [CATALOGS] + [f"{listing}/{catalog['schemas'][name]['tables']['t']['id']}/snapshot"
                             for listing, name in zip(listings, ("main", "other"))]
    # Each answer waits until all three arrived: a check sent after another request's answer would wait it out.
    simulator.reset_counters()
    simulator.add_faults(*({"method": "GET", "path": path, "status": None, "delay_seconds": 30,
                            "until": [f"GET {other}" for other in together]} for path in together))
    assert duckdb.query(query) == [["10"]]
    service = [r for r in simulator.requests() if not r["method"].startswith("OBJECT ")]
    assert sorted(r["path"] for r in service) == sorted(together), service
    assert max(r["received"] for r in service) < min(r["answered"] for r in service), service


WIDE = 32
WIDE_QUERY = "SELECT count(*), sum(id) FROM (" + " UNION ALL ".join(
    f"SELECT id FROM k.main.t{i}" for i in range(WIDE)) + ")"


def wide_lake(duckdb, simulator, *settings):
    """The WIDE tables in one schema, attached; the snapshot paths of the tables and the schema's catalog id."""
    tables = [{"name": f"t{i}", "rows": "SELECT range AS id FROM range(4)", "files": 1} for i in range(WIDE)]
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": tables}]}]})["lake"]
    attach(duckdb, simulator, *settings)
    schema = ids["schemas"]["main"]
    base = f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables"
    return [f"{base}/{schema['tables'][f't{i}']['id']}/snapshot" for i in range(WIDE)], ids["id"]


def held_together(paths):
    """Faults that hold each GET of `paths` until all of them arrived."""
    return [{"method": "GET", "path": path, "status": None, "delay_seconds": 30,
             "until": [f"GET {other}" for other in paths]} for path in paths]


def test_a_warm_statement_over_many_tables_asks_every_snapshot_at_once_on_kept_connections(duckdb, simulator):
    snapshots, _ = wide_lake(duckdb, simulator, "SET tolvane_enable_query_history = false")
    # Each answer waits until every snapshot request (and in a warm statement the check of the schema's listing, by
    # its catalog's version) arrived: asked in waves, the statement would wait the hold out.
    together = snapshots + [CATALOGS]
    # The first run lists the schema, then opens a connection for each request in flight at once; a warm one checks
    # the listing beside the snapshots, on one connection more the first time, and the next finds every one kept.
    for warm in (False, True, True):
        simulator.reset_counters()
        simulator.add_faults(*held_together(together if warm else snapshots))
        assert duckdb.query(WIDE_QUERY) == [[str(4 * WIDE), str(6 * WIDE)]]
        service = [r for r in simulator.requests() if not r["method"].startswith("OBJECT ")]
        snapshot_requests = [r for r in service if r["path"].endswith("/snapshot")]
        assert sorted(r["path"] for r in snapshot_requests) == sorted(snapshots)
        assert all(other["received"] < request["answered"] for request in snapshot_requests
                   for other in snapshot_requests)
    assert sorted(r["path"] for r in service) == sorted(together)
    assert all(other["received"] < request["answered"] for request in service for other in service)
    assert simulator.connections().get("service", 0) == 0


def test_the_history_report_of_the_statement_before_takes_no_connection_of_a_wide_wave(duckdb, simulator):
    snapshots, catalog = wide_lake(duckdb, simulator, "SET tolvane_enable_query_history = false")
    answer = [[str(4 * WIDE), str(6 * WIDE)]]
    assert duckdb.query(WIDE_QUERY) == answer
    duckdb.query("SET tolvane_enable_query_history = true")
    start = {"method": "POST", "path": f"/federation/catalogs/{catalog}/queries", "status": None,
             "delay_seconds": 30}
    # Each statement's report (its start) is held while the next statement's snapshot requests and the check of its
    # listing, each held until all of them arrived, are in flight: the second such statement finds a kept
    # connection for each.
    simulator.reset_counters()
    simulator.add_faults(dict(start, hold="report 0"))
    assert duckdb.query(WIDE_QUERY) == answer
    for round_index in (1, 2):
        assert simulator.wait_for(f"POST {start['path']}")
        simulator.reset_counters()
        simulator.add_faults(dict(start, hold=f"report {round_index}"), *held_together(snapshots + [CATALOGS]))
        assert duckdb.query(WIDE_QUERY) == answer
        simulator.release(f"report {round_index - 1}")
    assert simulator.connections().get("service", 0) == 0
    simulator.release("report 2")


def test_a_warm_statement_over_two_schemas_of_one_catalog_sends_a_full_wave_beside_their_one_version_ask(
        duckdb, simulator):
    # The two listings' checks ask their catalog's version once: the wave of snapshot requests beside it is as
    # wide as the connections kept, less that one request.
    rows = "SELECT range AS id FROM range(4)"
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": f"t{i}", "rows": rows, "files": 1} for i in range(WIDE - 1)]},
        {"name": "other", "tables": [{"name": "t", "rows": rows, "files": 1}]}]}]})["lake"]
    attach(duckdb, simulator, "SET tolvane_enable_query_history = false")
    query = WIDE_QUERY.replace(f"k.main.t{WIDE - 1}", "k.other.t")
    assert duckdb.query(query) == [[str(4 * WIDE), str(6 * WIDE)]]
    snapshots = [f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/{table['id']}/snapshot"
                 for schema in ids["schemas"].values() for table in schema["tables"].values()]
    simulator.reset_counters()
    simulator.add_faults(*held_together(snapshots + [CATALOGS]))
    assert duckdb.query(query) == [[str(4 * WIDE), str(6 * WIDE)]]
    service = [r for r in simulator.requests() if not r["method"].startswith("OBJECT ")]
    assert sorted(r["path"] for r in service) == sorted(snapshots + [CATALOGS])
    assert all(other["received"] < request["answered"] for request in service for other in service)
