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
