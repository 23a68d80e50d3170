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
    return count_of(simulator, "/tables")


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
    simulator.reset_counters()
    answers = lake.execute(sql)
    if isinstance(expected, str):
        assert not answers[-1]["ok"] and expected in answers[-1]["error"], answers
    else:
        assert answers[-1]["ok"] and answers[-1]["rows"] == expected, answers
    assert listings(simulator) == 1
    # Seen once: the statement after costs no listing again.
    simulator.reset_counters()
    assert lake.query("SELECT count(*) FROM k.main.o") == [["1"]]
    assert listings(simulator) == 0


def test_this_clients_own_create_table_costs_the_next_statement_one_listing(lake, simulator):
    lake.query("CREATE TABLE k.main.n (id INTEGER)")
    simulator.reset_counters()
    assert lake.query(COUNT_T) == [["3"]]
    # The catalog's version moved, and only a listing tells whether another client changed a name meanwhile.
    assert listings(simulator) == 1
    simulator.reset_counters()
    assert lake.query(COUNT_T) == [["3"]]
    assert listings(simulator) == 0
