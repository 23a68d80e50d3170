"""tolvane_snapshot_id and tolvane_snapshot_token in a real DuckDB host, against the service simulator: the current
snapshot asked conditionally once per name and evaluation, gone and protected tables as NULL, and the refusals of
names that are no service table."""
import hashlib

import pytest

from conftest import DuckDBError

PROTECTED = '{"code": "RELATION_PROTECTED_BY_POLICY", "message": "a row-level policy protects this relation"}'


def len_prefixed(text):
    return f"{len(text.encode())}|{text}"


def record(endpoint, catalog_id, schema_id, table_id, snapshot_id):
    body = "".join(len_prefixed(str(field)) for field in (endpoint, catalog_id, schema_id, table_id, snapshot_id))
    return len_prefixed(body)


def token_of(*records):
    return hashlib.sha256("".join(sorted(set(records))).encode()).hexdigest()


def test_the_record_layout_is_the_documented_one():
    endpoint = "https://svc.local:443"
    assert len(endpoint) == 21
    assert record(endpoint, 3, 14, 15, 265) == "40|21|" + endpoint + "1|32|142|153|265"


class Lake:
    def __init__(self, duckdb, simulator):
        self.duckdb, self.simulator = duckdb, simulator
        simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": "t", "rows": "SELECT range::INTEGER AS id FROM range(3)"},
            {"name": "u", "rows": "SELECT 1 AS id"},
            {"name": "a.b", "rows": "SELECT 2 AS id"},
            {"name": "p", "rows": "SELECT 3 AS id", "protected": True}],
            "views": [{"name": "v", "sql": "SELECT 42 AS answer"},
                      {"name": "pv", "sql": "SELECT 43 AS answer", "protected": True}]}]}]})
        duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                     f"CA_BUNDLE '{simulator.ca_file}')")
        duckdb.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane); USE lake.main")
        simulator.reset_counters()

    def ids(self, table):
        catalog = self.simulator.control("GET", "catalogs")["lake"]
        schema = catalog["schemas"]["main"]
        return catalog["id"], schema["id"], schema["tables"][table]["id"], schema["tables"][table]["snapshot_id"]

    def record(self, table):
        return record(self.simulator.endpoint, *self.ids(table))

    def snapshot_path(self, table):
        catalog_id, schema_id, table_id, _ = self.ids(table)
        return f"/federation/catalogs/{catalog_id}/schemas/{schema_id}/tables/{table_id}/snapshot"

    def snapshot_tags_sent(self, table):
        """The If-None-Match of every snapshot request for the table, in order (None: sent without a tag)."""
        return [r["headers"].get("If-None-Match") for r in self.simulator.requests()
                if r["method"] == "GET" and r["path"] == self.snapshot_path(table)]

    def value(self, sql):
        return self.duckdb.query(sql)[0][0]


@pytest.fixture
def lake(duckdb, simulator):
    return Lake(duckdb, simulator)


def test_ids_and_tokens_name_the_current_snapshots(lake):
    assert lake.value("SELECT tolvane_snapshot_id('lake.main.t')") == str(lake.ids("t")[3])
    assert lake.value("SELECT tolvane_snapshot_id('lake.main.\"a.b\"')") == str(lake.ids("a.b")[3])
    one = token_of(lake.record("t"))
    two = token_of(lake.record("t"), lake.record("u"))
    for arguments, expected in [("'lake.main.t'", one), ("'t', 'main.t', 't'", one), ("'t', 'lake.main.t'", one),
                                ("'t', 'u'", two), ("'u', 't', 'u'", two)]:
        assert lake.value(f"SELECT tolvane_snapshot_token({arguments})") == expected, arguments


def test_the_endpoint_text_of_the_attachment_is_part_of_the_token(lake):
    endpoint = lake.simulator.endpoint + "/"
    lake.duckdb.query(f"CREATE SECRET slash (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN 'sim-token', "
                      f"CA_BUNDLE '{lake.simulator.ca_file}'); ATTACH 'tolvane:slash' AS lake_slash (TYPE tolvane)")
    through_slash = lake.value("SELECT tolvane_snapshot_token('lake_slash.main.t')")
    assert through_slash == token_of(record(endpoint, *lake.ids("t")))
    assert through_slash != lake.value("SELECT tolvane_snapshot_token('lake.main.t')")


def test_the_second_call_sends_the_tag_the_service_answers_unchanged(lake):
    snapshot_id = str(lake.ids("t")[3])
    assert lake.value("SELECT tolvane_snapshot_id('t')") == snapshot_id
    assert lake.value("SELECT tolvane_snapshot_id('t')") == snapshot_id
    first, second = lake.snapshot_tags_sent("t")
    assert first is None and second
    status, _, _ = lake.simulator.request("GET", lake.snapshot_path("t"), headers={"If-None-Match": second})
    assert status == 304


def test_one_evaluation_asks_once_per_name_and_the_next_query_sees_a_new_snapshot(lake):
    rows = lake.duckdb.query("SELECT tolvane_snapshot_id('t'), tolvane_snapshot_token('t', 't') FROM range(50)")
    # One request for each of the two calls, however many rows and arguments name the table.
    assert len({tuple(row) for row in rows}) == 1 and len(lake.snapshot_tags_sent("t")) == 2
    before = rows[0]
    catalog_id = lake.ids("t")[0]
    status, _, body = lake.simulator.request("POST", "/queries/run",
                                             {"catalog_id": catalog_id, "text": "INSERT INTO lake.main.t VALUES (9)"})
    assert status == 200, body
    after = tuple(lake.duckdb.query("SELECT tolvane_snapshot_id('t'), tolvane_snapshot_token('t')")[0])
    assert after == (str(lake.ids("t")[3]), token_of(lake.record("t")))
    assert after[0] != before[0] and after[1] != before[1]


# A NULL written as a constant never reaches the function (the engine answers NULL at once); one read from a row does.
NULL_NAME = "FROM (VALUES (NULL::VARCHAR)) AS row_of(n)"


def test_gone_protected_and_null_names_give_null(lake):
    lake.simulator.add_faults({"method": "GET", "path": lake.snapshot_path("u"), "status": 403, "body": PROTECTED,
                               "headers": {"Content-Type": "application/json"}, "times": 0})
    for sql in [f"SELECT tolvane_snapshot_id(n) {NULL_NAME}", "SELECT tolvane_snapshot_id('p')",
                "SELECT tolvane_snapshot_id('u')", f"SELECT tolvane_snapshot_token('t', n) {NULL_NAME}",
                "SELECT tolvane_snapshot_token('t', 'p')", f"SELECT tolvane_snapshot_token(n, 'a.b.c.d') {NULL_NAME}"]:
        assert lake.value(sql) is None, sql
    catalog_id, schema_id, table_id, _ = lake.ids("t")
    status, _, _ = lake.simulator.request(
        "DELETE", f"/federation/catalogs/{catalog_id}/schemas/{schema_id}/tables/{table_id}")
    assert status == 204
    # Dropped between the statement's check of the table listing and its snapshot request.
    lake.simulator.add_faults({"method": "GET", "path": f"/federation/catalogs/{catalog_id}/schemas/{schema_id}/tables",
                               "status": 304, "times": 1})
    assert lake.value("SELECT tolvane_snapshot_id('t')") is None
    # The schema's table list reloads, and the table is gone from it.
    with pytest.raises(DuckDBError) as failure:
        lake.duckdb.query("SELECT tolvane_snapshot_id('t')")
    assert failure.value.type == "Catalog" and "does not exist" in failure.value.message


@pytest.mark.parametrize("sql, error_type, message", [
    ("SELECT tolvane_snapshot_id('')", "Invalid Input",
     "tolvane snapshot functions: table name must not be empty"),
    ("SELECT tolvane_snapshot_id('a.b.c.d')", "Invalid Input",
     'tolvane snapshot functions: "a.b.c.d" has too many parts; expected table, schema.table or '
     'catalog.schema.table'),
    (f"SELECT tolvane_snapshot_token('a.b.c.d', n) {NULL_NAME}", "Invalid Input",
     'tolvane snapshot functions: "a.b.c.d" has too many parts; expected table, schema.table or '
     'catalog.schema.table'),
    ("SELECT tolvane_snapshot_id('lake.main.v')", "Invalid Input",
     'tolvane snapshot functions: "lake.main.v" is not a table (a view has no snapshot id of its own)'),
    ("SELECT tolvane_snapshot_token('t', 'pv')", "Invalid Input",
     'tolvane snapshot functions: "pv" is not a table (a view has no snapshot id of its own)'),
    ("SELECT tolvane_snapshot_id('memory.main.lv')", "Invalid Input",
     'tolvane snapshot functions: "memory.main.lv" is not a table (a view has no snapshot id of its own)'),
    ("SELECT tolvane_snapshot_id('memory.main.loc')", "Invalid Input",
     'tolvane snapshot functions: "memory.main.loc" is not a tolvane table'),
])
def test_names_that_are_no_service_table_are_refused(lake, sql, error_type, message):
    lake.duckdb.query("CREATE TABLE memory.main.loc (id INTEGER); CREATE VIEW memory.main.lv AS SELECT 1 AS one")
    with pytest.raises(DuckDBError) as failure:
        lake.duckdb.query(sql)
    assert (failure.value.type, failure.value.message) == (error_type, message)


def test_a_missing_table_is_the_engines_catalog_error(lake):
    with pytest.raises(DuckDBError) as failure:
        lake.duckdb.query("SELECT tolvane_snapshot_id('lake.main.nope')")
    assert failure.value.type == "Catalog" and "nope" in failure.value.message


def test_without_external_access_both_functions_refuse_to_bind(lake):
    lake.duckdb.query("SET enable_external_access = false")
    for sql in ["SELECT tolvane_snapshot_id('t')", "SELECT tolvane_snapshot_token('t', 'u')"]:
        with pytest.raises(DuckDBError) as failure:
            lake.duckdb.query(sql)
        assert (failure.value.type, failure.value.message) == (
            "Permission", "tolvane snapshot functions require external access. SET enable_external_access=true to "
                          "allow them."), sql
    assert lake.snapshot_tags_sent("t") == []
