"""What ATTACH and the first statement after it ask the service: ATTACH asks for the policy, the caller identity and
the catalogs at once, each on a connection of its own, and the first scan asks on those connections again; a
failure of any of the three fails the ATTACH with the message it always had, and ATTACH returns only once every
request it started has ended."""
import json
import time

import pytest

from conftest import DuckDBError

# File k of table p holds the rows whose part is k, so that a filter on part keeps files by their statistics.
LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "t", "rows": "SELECT range AS id FROM range(100)", "files": 2},
    {"name": "p", "rows": "SELECT range AS id, range % 8 AS part FROM range(800)", "files": 8}]}]}]}
SECRET = "CREATE SECRET s (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN 'sim-token', CA_BUNDLE '{ca_file}')"
ATTACH = "ATTACH 'tolvane:s' AS k (TYPE tolvane)"
POLICY, IDENTITY, CATALOGS = "/federation/policy", "/auth/me/identity", "/federation/catalogs"
# Long enough that an ATTACH asking one question after the other would visibly wait it out; an ATTACH that asks at
# once never waits for it, since each hold ends as soon as the requests it waits for arrived.
HOLD_SECONDS = 30


@pytest.fixture
def lake(duckdb, simulator):
    ids = simulator.load(LAKE)
    duckdb.query(SECRET.format(endpoint=simulator.endpoint, ca_file=simulator.ca_file) +
                 f"; SET ca_cert_file = '{simulator.ca_file}'")
    simulator.reset_counters()
    return ids


def service_requests(simulator):
    return [r for r in simulator.requests() if not r["method"].startswith("OBJECT ")]


def by_path(requests, path):
    [request] = [r for r in requests if r["method"] == "GET" and r["path"] == path]
    return request


def hold(path, *until_paths):
    """The answer to GET `path` waits until GETs of all `until_paths` have arrived."""
    return {"method": "GET", "path": path, "status": None, "delay_seconds": HOLD_SECONDS,
            "until": [f"GET {until}" for until in until_paths]}


def test_attach_asks_its_three_questions_at_once_on_connections_of_their_own(duckdb, simulator, lake):
    # No answer leaves before all three requests arrived: asked one after the other, the first would wait out its hold.
    simulator.add_faults(*(hold(path, POLICY, IDENTITY, CATALOGS) for path in (POLICY, IDENTITY, CATALOGS)))
    duckdb.query(ATTACH)

    requests = service_requests(simulator)
    asked = [by_path(requests, path) for path in (POLICY, IDENTITY, CATALOGS)]
    assert len(requests) == 3
    for request in asked:
        assert all(other["received"] < request["answered"] for other in asked), asked
    assert len({request["connection"] for request in asked}) == 3
    assert simulator.connections() == {"service": 3}


def test_the_first_scan_asks_in_order_on_the_connections_attach_opened(duckdb, simulator, lake):
    duckdb.query(ATTACH)
    opened_by_attach = {r["connection"] for r in service_requests(simulator)}
    simulator.reset_counters()

    assert duckdb.query("SELECT sum(id) FROM k.main.t") == [["4950"]]

    scan = [(r["method"], r["path"].rsplit("/", 1)[-1]) for r in service_requests(simulator)
            if not r["path"].endswith("/queries") and "/queries/" not in r["path"]]
    assert scan == [("GET", "schemas"), ("GET", "tables"), ("GET", "snapshot"), ("POST", "sign-files")]
    assert simulator.connections().get("service", 0) == 0
    assert {r["connection"] for r in service_requests(simulator)} <= opened_by_attach


def test_a_first_pruned_scan_signs_its_kept_files_in_one_pass_with_the_file_read_for_types(duckdb, simulator, lake):
    duckdb.query(ATTACH)
    query = "SELECT count(*), sum(id) FROM {} WHERE part BETWEEN 2 AND 3"
    expected = duckdb.query(query.format("(SELECT range AS id, range % 8 AS part FROM range(800))"))
    simulator.reset_counters()

    assert duckdb.query(query.format("k.main.p")) == expected

    requests = simulator.requests()
    signing = [i for i, r in enumerate(requests) if r["path"].endswith("/sign-files")]
    assert len(signing) == 1
    signed = json.loads(requests[signing[0]]["body"])["paths"]
    read = {r["path"].lstrip("/") for r in requests if r["method"] == "OBJECT GET"}
    assert len(signed) == 2 and set(signed) == read
    assert all(r["method"] != "OBJECT GET" for r in requests[:signing[0]])


def failing(path):
    return {"method": "GET", "path": path, "status": 500, "body": f"{path} is down"}


def slow(path):
    return {"method": "GET", "path": path, "status": None, "delay_seconds": 1}


# (case, faults, the failed request named by the message or None when ATTACH succeeds, the request answered late)
FAILURES = [
    ("policy fails while the listing is slow", [failing(POLICY), slow(CATALOGS)], POLICY, CATALOGS),
    ("listing fails while the policy is slow", [failing(CATALOGS), slow(POLICY)], CATALOGS, POLICY),
    ("policy and listing fail", [failing(POLICY), failing(CATALOGS), slow(IDENTITY)], POLICY, IDENTITY),
    ("identity fails while the listing is slow", [failing(IDENTITY), slow(CATALOGS)], None, CATALOGS),
]


@pytest.mark.parametrize("name, faults, failed, late", FAILURES, ids=[case[0] for case in FAILURES])
def test_a_failed_question_fails_attach_as_before_once_every_request_ended(duckdb, simulator, lake, name, faults,
                                                                         failed, late):
    simulator.add_faults(*faults)
    try:
        duckdb.query(ATTACH)
        outcome = None
    except DuckDBError as error:
        outcome = error
    returned = time.monotonic()

    if failed is None:
        assert outcome is None
        assert duckdb.query("SELECT sum(id) FROM k.main.t") == [["4950"]]
    else:
        assert outcome.type == "IO" and f"Tolvane GET {failed} failed for" in outcome.message, outcome
        assert f"HTTP 500: {failed} is down" in outcome.message
        assert duckdb.query("SELECT count(*) FROM duckdb_databases() WHERE database_name = 'k'") == [["0"]]
    # The slow request was answered before ATTACH came back: nothing it asked is still under way.
    answered = by_path(service_requests(simulator), late)["answered"]
    assert answered is not None and answered <= returned


# Three tables in three schemas, and a fourth schema the statement never names.
SPREAD = {"catalogs": [{"name": "lake", "schemas": [
    {"name": schema, "tables": [{"name": table, "rows": "SELECT range AS id FROM range(100)", "files": 2}]}
    for schema, table in (("main", "a"), ("s1", "b"), ("s2", "c"), ("unnamed", "d"))]}]}
SPREAD_QUERY = "SELECT count(*), sum(a.id) FROM {a} AS a JOIN {b} AS b USING (id) JOIN {c} AS c USING (id)"
SPREAD_TABLES = {"a": "k.main.a", "b": "k.s1.b", "c": "k.s2.c"}


@pytest.fixture
def spread(duckdb, simulator):
    ids = simulator.load(SPREAD)["lake"]
    duckdb.query(SECRET.format(endpoint=simulator.endpoint, ca_file=simulator.ca_file) +
                 f"; SET ca_cert_file = '{simulator.ca_file}'; SET tolvane_enable_query_history = false")
    duckdb.query(ATTACH)
    simulator.reset_counters()
    schemas = ids["schemas"]
    base = f"/federation/catalogs/{ids['id']}/schemas"
    paths = {table: f"{base}/{schemas[schema]['id']}/tables/{schemas[schema]['tables'][table]['id']}"
             for schema, table in (("main", "a"), ("s1", "b"), ("s2", "c"))}
    listings = {schema: f"{base}/{schemas[schema]['id']}/tables" for schema in ("main", "s1", "s2", "unnamed")}
    return paths, listings


def held_until_all(method, paths):
    """Each of the requests waits until all of them have arrived."""
    return [{"method": method, "path": path, "status": None, "delay_seconds": HOLD_SECONDS,
             "until": [f"{method} {other}" for other in paths]} for path in paths]


def received_together(requests):
    return all(other["received"] < request["answered"] for request in requests for other in requests)


def test_a_first_statement_over_several_schemas_lists_them_at_once_and_signs_each_table_once_its_snapshot_came(
        duckdb, simulator, spread):
    paths, listings = spread
    named = [listings[schema] for schema in ("main", "s1", "s2")]
    snapshots = [path + "/snapshot" for path in paths.values()]
    signs = [path + "/sign-files" for path in paths.values()]
    simulator.add_faults(*held_until_all("GET", named), *held_until_all("GET", snapshots),
                         *held_until_all("POST", signs))
    expected = duckdb.query(SPREAD_QUERY.format(**{name: "(SELECT range AS id FROM range(100))" for name in "abc"}))

    assert duckdb.query(SPREAD_QUERY.format(**SPREAD_TABLES)) == expected

    requests = simulator.requests()
    service = [r for r in requests if not r["method"].startswith("OBJECT ")]
    asked = {path: [r for r in service if r["path"] == path] for path in named + snapshots + signs}
    assert all(len(sent) == 1 for sent in asked.values()), asked
    assert len(service) == 1 + len(named) + len(snapshots) + len(signs), service
    assert all(r["path"] != listings["unnamed"] for r in service)
    for level in (named, snapshots, signs):
        assert received_together([asked[path][0] for path in level]), level
    for table_path in paths.values():
        [snapshot], [sign] = asked[table_path + "/snapshot"], asked[table_path + "/sign-files"]
        assert snapshot["answered"] <= sign["received"]
    # A table's files are read once its own signing is answered; another table's scan may already be reading.
    for table_path in paths.values():
        table_id = table_path.rsplit("/", 1)[1]
        reads = [r["received"] for r in requests if r["method"].startswith("OBJECT ") and f"/{table_id}/" in r["path"]]
        assert reads and asked[table_path + "/sign-files"][0]["answered"] <= min(reads), table_path


def failing_forever(method, path):
    return {"method": method, "path": path, "status": 500, "body": "down", "times": 0}


# (case, the request of one chain that fails, the request of another chain answered late, whether the statement
# waits for that answer: a failed listing or snapshot is raised once its wave's answers came, while a signing still
# under way when the statement fails is cut short by the engine's stop of the statement's other work)
CHAIN_FAILURES = [
    ("a schema's table listing", lambda paths, listings: ("GET", listings["s1"]),
     lambda paths, listings: ("GET", listings["s2"]), True),
    ("a table's snapshot", lambda paths, listings: ("GET", paths["b"] + "/snapshot"),
     lambda paths, listings: ("GET", paths["c"] + "/snapshot"), True),
    ("a table's signing", lambda paths, listings: ("POST", paths["c"] + "/sign-files"),
     lambda paths, listings: ("POST", paths["b"] + "/sign-files"), False),
]


@pytest.mark.parametrize("name, failed, late, waited", CHAIN_FAILURES, ids=[case[0] for case in CHAIN_FAILURES])
def test_a_failed_request_in_one_chain_fails_the_statement_with_its_message(duckdb, simulator, spread, name, failed,
                                                                           late, waited):
    failed_method, failed_path = failed(*spread)
    late_method, late_path = late(*spread)
    simulator.add_faults(failing_forever(failed_method, failed_path),
                         {"method": late_method, "path": late_path, "status": None, "delay_seconds": 1})

    with pytest.raises(DuckDBError) as failure:
        duckdb.query(SPREAD_QUERY.format(**SPREAD_TABLES))
    returned = time.monotonic()

    assert failure.value.type == "IO", failure.value
    assert f"Tolvane {failed_method} {failed_path} failed for" in failure.value.message, failure.value
    assert "HTTP 500: down" in failure.value.message
    [late_request] = [r for r in simulator.requests() if r["method"] == late_method and r["path"] == late_path]
    assert late_request["received"] < returned
    if waited:
        assert late_request["answered"] is not None and late_request["answered"] <= returned


# (case, the held request of one chain)
CHAIN_HOLDS = [
    ("a schema's table listing", lambda paths, listings: ("GET", listings["s2"])),
    ("a table's snapshot", lambda paths, listings: ("GET", paths["b"] + "/snapshot")),
    ("a table's signing", lambda paths, listings: ("POST", paths["c"] + "/sign-files")),
]


@pytest.mark.parametrize("name, held", CHAIN_HOLDS, ids=[case[0] for case in CHAIN_HOLDS])
def test_an_interrupt_stops_a_first_statement_waiting_on_one_of_its_chains(duckdb, simulator, spread, name, held):
    method, path = held(*spread)
    simulator.add_faults({"method": method, "path": path, "status": None, "delay_seconds": HOLD_SECONDS})
    sql = SPREAD_QUERY.format(**SPREAD_TABLES)

    [answer] = duckdb.execute(sql, interrupt_when=simulator.holding(method, path))

    assert (answer["ok"], answer.get("error_type"), answer.get("error")) == (False, "INTERRUPT", "Interrupted!")
    assert simulator.unanswered(method, path), f"{name}: stopped only once the service answered"
    assert duckdb.query(sql) == [["100", "4950"]]


def test_a_first_prepare_lists_and_asks_snapshots_at_once_and_signs_nothing_before_it_is_executed(
        duckdb, simulator, spread):
    paths, listings = spread
    named = [listings[schema] for schema in ("main", "s1", "s2")]
    snapshots = [path + "/snapshot" for path in paths.values()]
    simulator.add_faults(*held_until_all("GET", named), *held_until_all("GET", snapshots))

    duckdb.query("PREPARE p AS " + SPREAD_QUERY.format(**SPREAD_TABLES))

    requests = simulator.requests()
    assert requests[0]["path"].endswith("/schemas"), requests
    assert sorted(r["path"] for r in requests[1:]) == sorted(named + snapshots), requests
    for level in (named, snapshots):
        assert received_together([r for r in requests if r["path"] in level]), level
    assert duckdb.query("EXECUTE p") == [["100", "4950"]]
