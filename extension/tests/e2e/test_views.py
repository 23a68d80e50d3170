"""Views of an attached catalog against the service simulator: bound locally from their SQL text, re-validated
once per statement with a conditional request, re-run errors when the service dropped them, and the stand-in
table of a view whose definition a row-level policy withholds."""
import pytest

from conftest import DuckDBError

RERUN_ENDING = "tolvane catalog cache was refreshed -- re-run the query."
ANSWER_COLUMNS = [{"name": "answer", "data_type": {"name": "int32"}, "nullable": True}]
PROTECTED = {"code": "RELATION_PROTECTED_BY_POLICY", "message": "a row-level policy protects this relation"}


def lake_with(*views):
    return {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range::INTEGER AS id FROM range(4)"}], "views": list(views)}]}]}


def error_of(duckdb, sql):
    with pytest.raises(DuckDBError) as failure:
        duckdb.query(sql)
    return failure.value


class Lake:
    def __init__(self, duckdb, simulator, *views):
        ids = simulator.load(lake_with(*views))["lake"]
        schema = ids["schemas"]["main"]
        self.duckdb, self.simulator = duckdb, simulator
        self.base = f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}"
        self.view_ids = {name: view["id"] for name, view in schema["views"].items()}
        duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                     f"CA_BUNDLE '{simulator.ca_file}')")
        duckdb.query(f"ATTACH 'tolvane:s' AS lake (TYPE tolvane); SET ca_cert_file = '{simulator.ca_file}'")

    def view_path(self, name):
        return f"{self.base}/views/{self.view_ids[name]}"

    def view_requests(self, name):
        """The If-None-Match of every definition request for the view, in order (None: sent without a tag)."""
        return [r["headers"].get("If-None-Match") for r in self.simulator.requests()
                if r["method"] == "GET" and r["path"] == self.view_path(name)]

    def replace_on_service(self, name, sql, columns=None):
        status, _, _ = self.simulator.request("PUT", self.view_path(name), {"sql": sql, "columns": columns})
        assert status == 200

    def protect(self, name, times=0):
        self.simulator.add_faults({"method": "GET", "path": self.view_path(name), "status": 403,
                                   "body": '{"code": "%s", "message": "%s"}' % (PROTECTED["code"],
                                                                                PROTECTED["message"]),
                                   "headers": {"Content-Type": "application/json"}, "times": times})


@pytest.fixture
def lake(duckdb, simulator):
    lake = Lake(duckdb, simulator, {"name": "v", "sql": "SELECT 42 AS answer"},
                {"name": "over_t", "sql": "SELECT id * 10 AS tens FROM lake.main.t"})
    duckdb.query("SELECT * FROM lake.main.v")
    simulator.reset_counters()
    return lake


def test_a_view_over_service_tables_binds_locally_against_the_catalog(lake):
    assert lake.duckdb.query("SELECT tens FROM lake.main.over_t ORDER BY tens") == [["0"], ["10"], ["20"], ["30"]]
    assert "POST /queries/run" not in lake.simulator.counters()


def test_a_view_is_revalidated_once_per_statement_with_its_tag(lake):
    lake.duckdb.query("SELECT * FROM lake.main.v a, lake.main.v b")
    lake.duckdb.query("SELECT * FROM lake.main.v")
    tag = f'"view-{lake.view_ids["v"]}-1"'
    assert lake.view_requests("v") == [tag, tag]


def test_a_definition_changed_on_the_service_is_bound_from_the_next_statement(lake):
    lake.replace_on_service("v", "SELECT 43 AS answer")
    assert lake.duckdb.query("SELECT answer FROM lake.main.v") == [["43"]]
    lake.duckdb.query("SELECT answer FROM lake.main.v")
    assert lake.view_requests("v")[-1] == f'"view-{lake.view_ids["v"]}-2"'


def test_an_unchanged_definition_under_a_new_tag_keeps_the_entry_and_takes_the_tag(lake):
    lake.replace_on_service("v", "SELECT 42 AS answer")
    assert lake.duckdb.query("SELECT answer FROM lake.main.v") == [["42"]]
    lake.duckdb.query("SELECT answer FROM lake.main.v")
    version = lake.view_ids["v"]
    assert lake.view_requests("v") == [f'"view-{version}-1"', f'"view-{version}-2"']


def test_a_view_dropped_on_the_service_asks_once_for_a_re_run_that_then_works(lake):
    lake.simulator.request("DELETE", lake.view_path("v"))
    status, _, _ = lake.simulator.request("POST", lake.base + "/views", {"name": "v", "sql": "SELECT 7 AS answer"})
    assert status == 201
    failure = error_of(lake.duckdb, "SELECT answer FROM lake.main.v")
    assert failure.type == "Catalog"
    assert failure.message == f"Tolvane view \"v\" was dropped or replaced on the server; the {RERUN_ENDING}"
    assert lake.duckdb.query("SELECT answer FROM lake.main.v") == [["7"]]


def test_a_view_dropped_for_good_is_unknown_after_the_re_run(lake):
    lake.simulator.request("DELETE", lake.view_path("v"))
    assert error_of(lake.duckdb, "SELECT * FROM lake.main.v").message.startswith('Tolvane view "v" was dropped')
    assert "does not exist" in error_of(lake.duckdb, "SELECT * FROM lake.main.v").message
    assert lake.duckdb.query("SELECT count(*) FROM duckdb_views() WHERE database_name = 'lake'") == [["1"]]


def test_a_changed_definition_that_does_not_parse_is_refused_and_the_old_entry_stays(lake):
    lake.replace_on_service("v", "SELEKT nonsense", ANSWER_COLUMNS)
    failure = error_of(lake.duckdb, "SELECT * FROM lake.main.v")
    assert (failure.type, failure.message) == (
        "Binder", "tolvane view \"v\": the server returned a definition that does not parse")
    assert lake.duckdb.query("SELECT sql FROM duckdb_views() WHERE view_name = 'v'") == [
        ["CREATE VIEW v AS SELECT 42 AS answer;"]]


def test_a_protected_view_binds_as_a_table_with_the_views_columns(lake):
    lake.protect("v")
    failure = error_of(lake.duckdb, "INSERT INTO lake.main.v VALUES (1)")
    assert (failure.type, failure.message) == ("Binder", "\"v\" is a view, and a view cannot be written to")
    # Bound as the stand-in table, read through the service; the withheld entry keeps the listed columns.
    assert lake.duckdb.query("SELECT column_name, column_type FROM (DESCRIBE lake.main.v)") == [
        ["answer", "INTEGER"]]
    assert lake.duckdb.query("SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = 'v'") == [
        ["answer", "INTEGER"]]
    assert lake.duckdb.query("SELECT sql LIKE '%withheld by a row-level policy%' FROM duckdb_views() "
                             "WHERE view_name = 'v'") == [["true"]]


def test_a_withheld_view_is_asked_for_without_a_tag_and_comes_back_when_the_policy_is_lifted(lake):
    lake.protect("v", times=1)
    error_of(lake.duckdb, "INSERT INTO lake.main.v VALUES (1)")
    assert lake.duckdb.query("SELECT answer FROM lake.main.v") == [["42"]]
    assert lake.view_requests("v")[-1] is None


def test_a_view_whose_sql_does_not_parse_is_left_out_when_loading(duckdb, simulator):
    Lake(duckdb, simulator, {"name": "bad", "sql": "SELEKT 1", "columns": ANSWER_COLUMNS},
         {"name": "good", "sql": "SELECT 1 AS one"})
    assert duckdb.query("SELECT view_name FROM duckdb_views() WHERE database_name = 'lake'") == [["good"]]
    assert "does not exist" in error_of(duckdb, "SELECT * FROM lake.main.bad").message


def test_a_name_that_is_both_a_table_and_a_view_binds_as_the_table(duckdb, simulator):
    Lake(duckdb, simulator, {"name": "t", "sql": "SELECT 'view' AS id"})
    assert duckdb.query("SELECT count(*) FROM lake.main.t") == [["4"]]
