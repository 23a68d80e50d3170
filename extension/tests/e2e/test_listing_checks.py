"""What a statement's check of its schemas' table listings costs and sees: the catalog's version, asked beside the
statement's snapshots, tells whether a name of the catalog changed. Rows committed by anyone cost the next statement
no listing; a rename, drop or creation by another client is seen by the next statement, with one listing."""
import pytest

from test_scan import attach, count_of
from test_scan_round_trips import commit_copy_of_a_data_file
from test_simulator import run_statement

ROWS = "SELECT range AS id FROM range(3)"
COUNT_T = "SELECT count(*) FROM k.main.t"


@pytest.fixture
def lake(duckdb, simulator):
    """lake.main holds t (3 rows) and o (1 row); the host has read t, so its listing is kept."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": ROWS}, {"name": "o", "rows": "SELECT 1 AS id"}]}]}]})
    attach(duckdb, simulator, "SET tolvane_enable_query_history = false")
    assert duckdb.query(COUNT_T) == [["3"]]
    main = ids["lake"]["schemas"]["main"]
    duckdb.paths = {name: f"/federation/catalogs/{ids['lake']['id']}/schemas/{main['id']}/tables/"
                          f"{main['tables'][name]['id']}" for name in ("t", "o")}
    duckdb.ids = ids
    return duckdb


def listings(simulator):
    """The table listings asked (a CREATE TABLE's POST goes to the same path)."""
    return sum(1 for r in simulator.requests() if r["method"] == "GET" and r["path"].endswith("/tables"))


# (rows committed, given the host and the simulator; t's rows after)
COMMIT_CASES = [
    (lambda duckdb, simulator: commit_copy_of_a_data_file(simulator), "6"),
    (lambda duckdb, simulator: duckdb.query("INSERT INTO k.main.o VALUES (2)"), "3"),
    (lambda duckdb, simulator: run_statement(simulator, duckdb.ids, "INSERT INTO lake.main.o VALUES (3)"), "3"),
]


@pytest.mark.parametrize("commit, rows", COMMIT_CASES, ids=[
    "another client's commit into t", "this client's insert into o", "another client's insert statement into o"])
def test_rows_committed_by_anyone_cost_the_next_statement_no_listing(lake, simulator, commit, rows):
    commit(lake, simulator)
    simulator.reset_counters()
    assert lake.query(COUNT_T) == [[rows]]
    assert listings(simulator) == 0 and count_of(simulator, "/federation/catalogs") == 1


def replace_t(duckdb, simulator):
    assert simulator.request("DELETE", duckdb.paths["t"])[0] == 204
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT 7 AS id UNION ALL SELECT 8"}]}]}]})


def assert_answered_with_one_listing(duckdb, simulator, sql, expected):
    """`sql` gives the rows `expected`, or fails with a text holding it, and asks one table listing."""
    simulator.reset_counters()
    answers = duckdb.execute(sql)
    if isinstance(expected, str):
        assert not answers[-1]["ok"] and expected in answers[-1]["error"], answers
    else:
        assert answers[-1]["ok"] and answers[-1]["rows"] == expected, answers
    assert listings(simulator) == 1


# (what another client does to the catalog's names, given the host and the simulator; the statement after; its
# rows, or the text its failure holds)
NAME_CASES = [
    (lambda duckdb, simulator: simulator.request("PATCH", duckdb.paths["t"], {"rename": {"from": "t", "to": "u"}}),
     COUNT_T, "does not exist"),
    (lambda duckdb, simulator: simulator.request("PATCH", duckdb.paths["t"], {"rename": {"from": "t", "to": "u"}}),
     "SELECT count(*) FROM k.main.u", [["3"]]),
    (lambda duckdb, simulator: simulator.request("DELETE", duckdb.paths["t"]), COUNT_T, "does not exist"),
    (replace_t, COUNT_T, [["2"]]),
    (lambda duckdb, simulator: run_statement(simulator, duckdb.ids, "CREATE TABLE lake.main.n AS SELECT 1 AS id"),
     "SELECT count(*) FROM k.main.n JOIN k.main.t USING (id)", [["1"]]),
]


@pytest.mark.parametrize("change, sql, expected", NAME_CASES, ids=[
    "renamed, old name", "renamed, new name", "dropped", "replaced", "created"])
def test_another_clients_change_of_a_name_is_seen_by_the_next_statement_with_one_listing(lake, simulator, change,
                                                                                         sql, expected):
    change(lake, simulator)
    assert_answered_with_one_listing(lake, simulator, sql, expected)
    # Seen once: the statement after costs no listing again.
    simulator.reset_counters()
    assert lake.query("SELECT count(*) FROM k.main.o") == [["1"]]
    assert listings(simulator) == 0


# (this client's own changes of the schema's names, each taken into the kept listing as it is made; the schema's
# tables after them)
OWN_CHANGES = [
    (["CREATE TABLE k.main.n (id INTEGER)"], ["n", "o", "t"]),
    (["DROP TABLE k.main.o"], ["t"]),
    (["CREATE OR REPLACE TABLE k.main.o AS SELECT 5 AS id"], ["o", "t"]),
    (["CREATE VIEW k.main.w AS SELECT 1 AS id", "DROP VIEW k.main.w"], ["o", "t"]),
    (["CREATE TABLE k.main.n (id INTEGER)", "CREATE TABLE k.main.m (id INTEGER)", "DROP TABLE k.main.n"],
     ["m", "o", "t"]),
]


@pytest.mark.parametrize("changes, tables", OWN_CHANGES, ids=[
    "create", "drop", "create or replace", "view created and dropped", "two creates and a drop"])
def test_this_clients_own_changes_cost_the_next_statement_no_listing(lake, simulator, changes, tables):
    for change in changes:
        lake.query(change)
    simulator.reset_counters()
    assert lake.query(COUNT_T) == [["3"]]
    # The catalog's version moved by exactly the changes this client made, which its listing took in place.
    assert listings(simulator) == 0 and count_of(simulator, "/federation/catalogs") == 1
    assert lake.query("SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' ORDER BY 1") == \
        [[name] for name in tables]
    assert listings(simulator) == 0


def table_listing_path(duckdb):
    lake = duckdb.ids["lake"]
    return f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables"


def drop_own_n(duckdb, simulator):
    listed = {table["name"]: table["id"] for table in simulator.get_json(table_listing_path(duckdb))}
    assert simulator.request("DELETE", f"{table_listing_path(duckdb)}/{listed['n']}")[0] == 204


# (another client's change, made after this client's own CREATE TABLE n; the statement after; its rows, or the text
# its failure holds)
OTHERS_AFTER_OWN = [
    (lambda duckdb, simulator: simulator.request("PATCH", duckdb.paths["t"], {"rename": {"from": "t", "to": "u"}}),
     "SELECT count(*) FROM k.main.u", [["3"]]),
    (drop_own_n, "SELECT count(*) FROM k.main.n", "does not exist"),
    (lambda duckdb, simulator: run_statement(simulator, duckdb.ids, "CREATE TABLE lake.main.p AS SELECT 1 AS id"),
     "SELECT count(*) FROM k.main.p", [["1"]]),
]


@pytest.mark.parametrize("change, sql, expected", OTHERS_AFTER_OWN, ids=[
    "renamed", "dropped the table made here", "created"])
def test_another_clients_change_after_an_own_one_is_seen_with_one_listing(lake, simulator, change, sql, expected):
    lake.query("CREATE TABLE k.main.n (id INTEGER)")
    change(lake, simulator)
    assert_answered_with_one_listing(lake, simulator, sql, expected)


def test_another_clients_change_between_own_ones_is_seen_with_one_listing(lake, simulator):
    lake.query("CREATE TABLE k.main.n (id INTEGER)")
    assert simulator.request("DELETE", lake.paths["o"])[0] == 204
    simulator.reset_counters()
    # The second CREATE's own check finds the version moved by more than this client's change, and lists.
    lake.query("CREATE TABLE k.main.m (id INTEGER)")
    answers = lake.execute("SELECT count(*) FROM k.main.o")
    assert not answers[-1]["ok"] and "does not exist" in answers[-1]["error"], answers
    assert listings(simulator) == 1
