"""A user's interrupt (Ctrl-C in the shell, interrupt() in Python) stops a statement that waits on a slow service
within a moment, and the connection goes on working."""

import pytest

LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "t", "rows": "SELECT range AS id FROM range(10)", "files": 2}]}]}]}
SECRET = "CREATE SECRET s (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN 'sim-token', CA_BUNDLE '{ca_file}')"
ATTACH = "ATTACH 'tolvane:s' AS k (TYPE tolvane)"
# How long the service takes to answer the request that the interrupt should cut short.
SERVICE_DELAY = 30


def table_path(ids):
    lake = ids["lake"]
    return (f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables/"
            f"{lake['schemas']['main']['tables']['t']['id']}")


# (what waits, the slow request's method and path, whether the catalog is attached first, statement, next one);
# the scans sum a column, since a bare count or maximum may be answered from the files' statistics unread.
CASES = [
    ("attach", "GET", lambda ids: "/federation/policy", False, ATTACH, "SELECT count(*) FROM k.main.t"),
    ("attach's identity probe", "GET", lambda ids: "/auth/me/identity", False, ATTACH, "SELECT count(*) FROM k.main.t"),
    ("attach's catalog listing", "GET", lambda ids: "/federation/catalogs", False, ATTACH,
     "SELECT count(*) FROM k.main.t"),
    ("snapshot of a first scan", "GET", lambda ids: table_path(ids) + "/snapshot", True,
     "SELECT sum(id) FROM k.main.t", "SELECT sum(id) FROM k.main.t"),
    ("signing of a first scan", "POST", lambda ids: table_path(ids) + "/sign-files", True,
     "SELECT sum(id) FROM k.main.t", "SELECT sum(id) FROM k.main.t"),
]


@pytest.mark.parametrize("name, method, path_of, attached, statement, following", CASES, ids=[c[0] for c in CASES])
def test_an_interrupt_stops_a_statement_waiting_on_the_service(duckdb, simulator, name, method, path_of, attached,
                                                               statement, following):
    ids = simulator.load(LAKE)
    duckdb.query(SECRET.format(endpoint=simulator.endpoint, ca_file=simulator.ca_file) +
                 f"; SET ca_cert_file = '{simulator.ca_file}'")
    if attached:
        duckdb.query(ATTACH)
    simulator.add_faults({"method": method, "path": path_of(ids), "status": None, "delay_seconds": SERVICE_DELAY})

    [answer] = duckdb.execute(statement, interrupt_when=simulator.holding(method, path_of(ids)))

    assert (answer["ok"], answer.get("error_type"), answer.get("error")) == (False, "INTERRUPT", "Interrupted!")
    assert simulator.unanswered(method, path_of(ids)), f"{name}: stopped only once the service answered"
    if not attached:
        duckdb.query(ATTACH)
    duckdb.query(following)


def test_an_interrupt_stops_a_listing_statement_while_its_answer_arrives(duckdb, simulator):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{
        "name": "main", "listing_padding": 9999, "tables": LAKE["catalogs"][0]["schemas"][0]["tables"]}]}]})
    duckdb.query(SECRET.format(endpoint=simulator.endpoint, ca_file=simulator.ca_file) + "; " + ATTACH)
    lake = ids["lake"]
    path = f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables"
    status, _, listing = simulator.request("GET", path)
    assert status == 200
    # Most of the listing arrives, so that most of its entries are being built when the interrupt comes.
    simulator.add_faults({"method": "GET", "path": path, "status": None, "pause_body": len(listing) * 9 // 10,
                          "hold": "listing", "delay_seconds": SERVICE_DELAY})
    paused = simulator.once(lambda: any(request["path"] == path and request.get("paused")
                                        for request in simulator.requests()))
    listed = "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'k'"

    [answer] = duckdb.execute(listed, interrupt_when=paused)

    assert (answer["ok"], answer.get("error_type"), answer.get("error")) == (False, "INTERRUPT", "Interrupted!")
    simulator.release("listing")
    assert duckdb.query(listed) == [["10000"]]
    assert duckdb.query("SELECT sum(id) FROM k.main.t") == [["45"]]


# (what the transaction inserted, the table whose commit the service holds, what the COMMIT's error says besides)
HELD_COMMITS = [
    (["INSERT INTO k.main.t VALUES (10)"], "t", []),
    (["INSERT INTO k.main.t VALUES (10)", "INSERT INTO k.main.n VALUES (1)"], "n",
     ['the rows of "t" were committed', 'the rows of "n" have an unknown outcome']),
]


@pytest.mark.parametrize("inserts, held, besides", HELD_COMMITS, ids=["one table", "the second of two tables"])
def test_an_interrupt_of_a_commit_under_way_says_that_its_outcome_is_unknown(duckdb, simulator, inserts, held,
                                                                            besides):
    ids = simulator.load(LAKE)
    duckdb.query(SECRET.format(endpoint=simulator.endpoint, ca_file=simulator.ca_file) +
                 f"; SET ca_cert_file = '{simulator.ca_file}'; {ATTACH}; CREATE TABLE k.main.n (a INTEGER)")
    ids = simulator.control("GET", "catalogs")
    main = ids["lake"]["schemas"]["main"]
    commit = f"{table_path(ids).rsplit('/', 1)[0]}/{main['tables'][held]['id']}/commit"
    duckdb.query("BEGIN; " + "; ".join(inserts))
    simulator.add_faults({"method": "POST", "path": commit, "status": None, "delay_seconds": SERVICE_DELAY})

    [answer] = duckdb.execute("COMMIT", interrupt_when=simulator.holding("POST", commit))

    assert not answer["ok"] and answer["error"] != "Interrupted!", answer
    assert "the commit's outcome is unknown (interrupted after it was sent)" in answer["error"], answer["error"]
    assert all(text in answer["error"] for text in besides), answer["error"]
    assert not answer["error"].endswith(".."), answer["error"]
    duckdb.query("SELECT count(*) FROM k.main.t")
