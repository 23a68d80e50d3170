"""Table and view DDL on an attached catalog, against the service simulator: the exact request each statement
sends, the catalog as the engine shows it afterwards, every refusal with its message, and statements that must
change nothing on the service (EXPLAIN, failures before the statement runs)."""
import json
import re

import pytest

from conftest import DuckDBError

# The name a replacement is built under until the table it replaces is dropped.
REPLACEMENT_NAME = "t__tolvane_replacement_[0-9a-f]{8}"

LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "t", "rows": "SELECT range::INTEGER AS id, 'x' AS name FROM range(3)"}],
    "views": [{"name": "v", "sql": "SELECT 42 AS answer"}]}]}]}


def error_of(duckdb, sql):
    with pytest.raises(DuckDBError) as failure:
        duckdb.query(sql)
    return failure.value


def writes(simulator):
    """(method, path, body) of every request that could change the service, in order."""
    return [(r["method"], r["path"], json.loads(r["body"]) if r["body"] else None) for r in simulator.requests()
            if r["method"] in ("POST", "PATCH", "PUT", "DELETE") and "/queries" not in r["path"]]


def tables_of(duckdb):
    return duckdb.query("SELECT table_name, comment FROM duckdb_tables() WHERE database_name = 'k' ORDER BY 1")


def columns_of(duckdb, table):
    return duckdb.query("SELECT column_name, data_type, comment FROM duckdb_columns() WHERE database_name = 'k' "
                        f"AND table_name = '{table}' ORDER BY column_index")


def views_of(duckdb):
    return duckdb.query("SELECT view_name FROM duckdb_views() WHERE database_name = 'k' ORDER BY 1")


@pytest.fixture
def lake(duckdb, simulator):
    ids = simulator.load(LAKE)["lake"]
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}')")
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    schema = ids["schemas"]["main"]
    paths = {"base": f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}",
             "t": schema["tables"]["t"]["id"], "v": schema["views"]["v"]["id"]}
    tables_of(duckdb)  # the sets are loaded before the statement under test
    simulator.reset_counters()
    return paths


def col(name, wire_type):
    return {"name": name, "nullable": True, "data_type": wire_type}


CREATE_TABLE_CASES = [
    ("CREATE TABLE k.main.n (a INTEGER, b DECIMAL(10,2), c VARCHAR[])",
     {"name": "n", "columns": [col("a", {"name": "int32"}),
                               col("b", {"name": "decimal", "precision": 10, "scale": 2}),
                               col("c", {"name": "list", "value_type": {"name": "varchar"}})]},
     [["a", "INTEGER", None], ["b", "DECIMAL(10,2)", None], ["c", "VARCHAR[]", None]]),
    ("CREATE TABLE k.main.n (a BIGINT, b STRUCT(x INTEGER, y VARCHAR))",
     {"name": "n", "columns": [col("a", {"name": "int64"}),
                               col("b", {"name": "struct", "keys": {"x": {"name": "int32"}, "y": {"name": "varchar"}}})]},
     [["a", "BIGINT", None], ["b", "STRUCT(x INTEGER, y VARCHAR)", None]]),
    ("CREATE TABLE k.main.n (a MAP(VARCHAR, DOUBLE))",
     {"name": "n", "columns": [col("a", {"name": "map", "key_type": {"name": "varchar"},
                                         "value_type": {"name": "float64"}})]},
     [["a", "MAP(VARCHAR, DOUBLE)", None]]),
]


@pytest.mark.parametrize("sql, body, columns", CREATE_TABLE_CASES)
def test_create_table_sends_names_and_types_and_enters_the_set(duckdb, simulator, lake, sql, body, columns):
    duckdb.query(sql)
    assert writes(simulator) == [("POST", lake["base"] + "/tables", body)]
    assert tables_of(duckdb) == [["n", None], ["t", None]]
    assert columns_of(duckdb, "n") == columns
    listed = {t["name"]: t for t in simulator.get_json(lake["base"] + "/tables")}
    assert [c["name"] for c in listed["n"]["columns"]] == [c["name"] for c in body["columns"]]


def test_create_table_if_not_exists_of_a_known_table_sends_nothing(duckdb, simulator, lake):
    duckdb.query("CREATE TABLE IF NOT EXISTS k.main.t (z INTEGER)")
    assert writes(simulator) == []
    assert columns_of(duckdb, "t") == [["id", "INTEGER", None], ["name", "VARCHAR", None]]


def test_create_or_replace_table_drops_the_old_table_once_the_new_one_exists_then_names_it(duckdb, simulator, lake):
    duckdb.query("CREATE OR REPLACE TABLE k.main.t (z DOUBLE)")
    listed = simulator.get_json(lake["base"] + "/tables")
    assert [(t["name"], t["id"] != lake["t"]) for t in listed] == [("t", True)]
    assert [(m, p) for m, p, _ in writes(simulator)] == [
        ("POST", lake["base"] + "/tables"), ("DELETE", f"{lake['base']}/tables/{lake['t']}"),
        ("PATCH", f"{lake['base']}/tables/{listed[0]['id']}")]
    rename = writes(simulator)[2][2]["rename"]
    assert re.fullmatch(REPLACEMENT_NAME, rename["from"]) and rename["to"] == "t", rename
    assert columns_of(duckdb, "t") == [["z", "DOUBLE", None]]


def test_a_table_the_service_created_meanwhile_is_found_before_the_create_is_sent(duckdb, simulator, lake):
    simulator.request("POST", lake["base"] + "/tables",
                      {"name": "late", "columns": [{"name": "a", "data_type": {"name": "int32"}}]})
    simulator.reset_counters()
    refusal = error_of(duckdb, "CREATE TABLE k.main.late (a INTEGER)")
    assert (refusal.type, refusal.message) == ("Catalog", "Table with name \"late\" already exists in schema \"main\"")
    assert writes(simulator) == []


ALTER_CASES = [
    ("ALTER TABLE k.main.t ADD COLUMN c DATE", {"add_columns": [col("c", {"name": "date"})]},
     [["id", "INTEGER", None], ["name", "VARCHAR", None], ["c", "DATE", None]], [["t", None]]),
    ("ALTER TABLE k.main.t DROP COLUMN name", {"drop_columns": ["name"]}, [["id", "INTEGER", None]], [["t", None]]),
    ("ALTER TABLE k.main.t RENAME TO u", {"rename": {"from": "t", "to": "u"}}, None, [["u", None]]),
    ("COMMENT ON TABLE k.main.t IS 'facts'", {"set_comment": {"value": "facts"}},
     [["id", "INTEGER", None], ["name", "VARCHAR", None]], [["t", "facts"]]),
    ("COMMENT ON COLUMN k.main.t.id IS 'key'", {"set_column_comments": {"id": "key"}},
     [["id", "INTEGER", "key"], ["name", "VARCHAR", None]], [["t", None]]),
    # The engine finds a column letter case aside; the service, only under the name the table gives it.
    ("ALTER TABLE k.main.t DROP COLUMN NAME", {"drop_columns": ["name"]}, [["id", "INTEGER", None]], [["t", None]]),
    ("COMMENT ON COLUMN k.main.t.ID IS 'key'", {"set_column_comments": {"id": "key"}},
     [["id", "INTEGER", "key"], ["name", "VARCHAR", None]], [["t", None]]),
]


@pytest.mark.parametrize("sql, body, columns, tables", ALTER_CASES)
def test_alter_and_comment_patch_the_table_and_reload_the_set(duckdb, simulator, lake, sql, body, columns, tables):
    duckdb.query(sql)
    assert writes(simulator) == [("PATCH", f"{lake['base']}/tables/{lake['t']}", body)]
    assert tables_of(duckdb) == tables
    if columns:
        assert columns_of(duckdb, "t") == columns


def test_comment_is_null_sends_a_null_comment(duckdb, simulator, lake):
    duckdb.query("COMMENT ON TABLE k.main.t IS 'facts'")
    simulator.reset_counters()
    duckdb.query("COMMENT ON TABLE k.main.t IS NULL")
    assert writes(simulator) == [("PATCH", f"{lake['base']}/tables/{lake['t']}", {"set_comment": {"value": None}})]
    assert tables_of(duckdb) == [["t", None]]


@pytest.mark.parametrize("sql", [
    "ALTER TABLE k.main.t ADD COLUMN IF NOT EXISTS id INTEGER",
    "ALTER TABLE k.main.t DROP COLUMN IF EXISTS nope",
    "ALTER TABLE IF EXISTS k.main.nope ADD COLUMN c INTEGER",
    "DROP TABLE IF EXISTS k.main.nope",
    "DROP VIEW IF EXISTS k.main.nope",
])
def test_conditional_ddl_with_nothing_to_do_sends_nothing(duckdb, simulator, lake, sql):
    duckdb.query(sql)
    assert writes(simulator) == []


def test_drop_table_and_view_delete_on_the_service_and_leave_the_sets(duckdb, simulator, lake):
    duckdb.query("DROP TABLE k.main.t CASCADE")
    duckdb.query("DROP VIEW k.main.v")
    assert writes(simulator) == [("DELETE", f"{lake['base']}/tables/{lake['t']}", None),
                                 ("DELETE", f"{lake['base']}/views/{lake['v']}", None)]
    assert tables_of(duckdb) == [] and views_of(duckdb) == []
    assert simulator.get_json(lake["base"] + "/tables") == []


# The statement's check of the table listing sees a table gone, as DuckDB sees another connection's drop; a view's
# drop is found when the service is asked to drop it.
@pytest.mark.parametrize("kind, name, message", [("TABLE", "t", "Table with name t does not exist!"),
                                                 ("VIEW", "v", 'View "v" not found on the tolvane server')])
def test_drop_of_a_relation_the_service_no_longer_knows(duckdb, simulator, lake, kind, name, message):
    member = "tables" if kind == "TABLE" else "views"
    simulator.request("DELETE", f"{lake['base']}/{member}/{lake[name]}")
    refusal = error_of(duckdb, f"DROP {kind} k.main.{name}")
    assert (refusal.type, refusal.message.split("\n")[0]) == ("Catalog", message)
    duckdb.query(f"DROP {kind} IF EXISTS k.main.{name}")
    assert duckdb.query(f"SELECT count(*) FROM duckdb_{member}() WHERE database_name = 'k'") == [["0"]]


def test_create_view_sends_the_engines_rendering_and_binds_locally(duckdb, simulator, lake):
    duckdb.query("create   view k.main.w as select 1 + 2   as three")
    (method, path, body), = writes(simulator)
    assert (method, path) == ("POST", lake["base"] + "/views")
    assert body == {"name": "w", "sql": "SELECT (1 + 2) AS three", "columns": [col("three", {"name": "int32"})]}
    assert views_of(duckdb) == [["v"], ["w"]]
    assert duckdb.query("SELECT three FROM k.main.w") == [["3"]]


def test_create_or_replace_view_replaces_the_known_view(duckdb, simulator, lake):
    duckdb.query("CREATE OR REPLACE VIEW k.main.v AS SELECT 'new' AS word")
    assert writes(simulator) == [("PUT", f"{lake['base']}/views/{lake['v']}",
                                  {"sql": "SELECT 'new' AS word", "columns": [col("word", {"name": "varchar"})]})]
    assert duckdb.query("SELECT word FROM k.main.v") == [["new"]]


def test_create_view_if_not_exists_of_a_known_view_sends_nothing(duckdb, simulator, lake):
    duckdb.query("CREATE VIEW IF NOT EXISTS k.main.v AS SELECT 1 AS one")
    assert writes(simulator) == []
    assert duckdb.query("SELECT answer FROM k.main.v") == [["42"]]


REFUSALS = [
    ("CREATE TABLE k.main.t (a INTEGER)", "Catalog", "Table with name \"t\" already exists in schema \"main\""),
    ("CREATE VIEW k.main.v AS SELECT 1 AS one", "Catalog", "View with name \"v\" already exists in schema \"main\""),
    ("ALTER TABLE k.main.t RENAME COLUMN id TO key", "Binder",
     "ALTER TABLE RENAME COLUMN is not supported by the tolvane federation API: the server cannot rename a column."),
    ("ALTER TABLE k.main.t ALTER COLUMN id SET DEFAULT 1", "Binder",
     "This ALTER TABLE operation is not supported on a tolvane catalog (only RENAME TO, ADD COLUMN, and DROP COLUMN "
     "are wired through the federation API)."),
    ("ALTER TABLE k.main.t ALTER COLUMN id TYPE BIGINT", "Binder",
     "This ALTER TABLE operation is not supported on a tolvane catalog (only RENAME TO, ADD COLUMN, and DROP COLUMN "
     "are wired through the federation API)."),
    ("ALTER VIEW k.main.v RENAME TO w", "Binder", "Only ALTER TABLE is supported on a tolvane catalog."),
    ("COMMENT ON VIEW k.main.v IS 'x'", "Binder",
     "COMMENT ON for this object is not supported on a tolvane catalog: only tables and table columns are wired "
     "through the federation API (views have no patch endpoint)."),
    ("COMMENT ON COLUMN k.main.v.answer IS 'x'", "Binder",
     "COMMENT ON for this object is not supported on a tolvane catalog: only tables and table columns are wired "
     "through the federation API (views have no patch endpoint)."),
    ("COMMENT ON COLUMN k.main.t.nope IS 'x'", "Binder", "Table \"t\" does not have a column with name \"nope\""),
    ("CREATE SEQUENCE k.main.q", "Binder", "CREATE SEQUENCE on a tolvane catalog is not supported."),
    ("CREATE MACRO k.main.m(a) AS a + 1", "Binder", "CREATE FUNCTION on a tolvane catalog is not supported."),
    ("CREATE TYPE k.main.e AS ENUM ('a')", "Binder", "CREATE TYPE on a tolvane catalog is not supported."),
]


@pytest.mark.parametrize("sql, error_type, message", REFUSALS)
def test_refused_ddl_names_the_cause_and_sends_nothing(duckdb, simulator, lake, sql, error_type, message):
    refusal = error_of(duckdb, sql)
    assert (refusal.type, refusal.message) == (error_type, message)
    assert writes(simulator) == []


@pytest.mark.parametrize("sql", [
    "CREATE TABLE k.main.n (a INTEGER)",
    "CREATE OR REPLACE TABLE k.main.t (a INTEGER)",
    "CREATE VIEW k.main.w AS SELECT 1 AS one",
    "CREATE OR REPLACE VIEW k.main.v AS SELECT 1 AS one",
    "DROP TABLE k.main.t",
    "DROP VIEW k.main.v",
    "ALTER TABLE k.main.t ADD COLUMN c INTEGER",
    "ALTER TABLE k.main.t RENAME TO u",
])
def test_explain_changes_nothing_on_the_service(duckdb, simulator, lake, sql):
    duckdb.query("EXPLAIN " + sql)
    assert writes(simulator) == []
    assert tables_of(duckdb) == [["t", None]] and views_of(duckdb) == [["v"]]


def test_explain_of_create_table_as_creates_nothing(duckdb, simulator, lake):
    # Planning a CREATE TABLE AS must not create the table: only running its insert may.
    duckdb.execute("EXPLAIN CREATE TABLE k.main.n AS SELECT 1 AS a")
    assert writes(simulator) == []
    assert tables_of(duckdb) == [["t", None]] and views_of(duckdb) == [["v"]]


@pytest.mark.parametrize("sql", [
    "CREATE TABLE k.main.n (a no_such_type)",
    "CREATE TABLE k.main.n (a INTEGER, a INTEGER)",
    "CREATE VIEW k.main.w AS SELECT no_such_column",
    "ALTER TABLE k.main.t ADD COLUMN c no_such_type",
    "CREATE TABLE k.main.n AS SELECT * FROM no_such_table",
])
def test_a_statement_that_fails_before_it_runs_changes_nothing(duckdb, simulator, lake, sql):
    error_of(duckdb, sql)
    assert writes(simulator) == []
    assert tables_of(duckdb) == [["t", None]]


def test_a_schema_with_tables_or_views_is_dropped_only_with_cascade(duckdb, simulator, lake):
    refusal = "Cannot drop schema \"main\" because it is not empty. Use DROP SCHEMA \"main\" CASCADE to drop the " \
              "schema and all its tables."
    assert error_of(duckdb, "DROP SCHEMA k.main").message == refusal
    duckdb.query("DROP TABLE k.main.t")
    assert error_of(duckdb, "DROP SCHEMA k.main").message == refusal
    simulator.reset_counters()
    duckdb.query("DROP SCHEMA k.main CASCADE")
    assert [(m, p) for m, p, _ in writes(simulator)] == [("DELETE", lake["base"])]


def test_create_or_replace_schema_replaces_only_an_empty_schema(duckdb, simulator, lake):
    refusal = "Cannot drop schema \"main\" because it is not empty. Use DROP SCHEMA \"main\" CASCADE to drop the " \
              "schema and all its tables."
    assert error_of(duckdb, "CREATE OR REPLACE SCHEMA k.main").message == refusal
    assert writes(simulator) == []
    assert tables_of(duckdb) == [["t", None]]
    duckdb.query("CREATE SCHEMA k.empty")
    simulator.reset_counters()
    duckdb.query("BEGIN; CREATE OR REPLACE SCHEMA k.empty")
    assert [m for m, _, _ in writes(simulator)] == ["DELETE", "POST"]
    assert '(schema "empty" dropped; schema "empty" created)' in rollback_warning(duckdb)
    assert schemas_listed(simulator, lake) == ["empty", "main"]


def rollback_warning(duckdb):
    """The warning of a ROLLBACK, which succeeds, naming what the service applied at once and keeps."""
    duckdb.query("ROLLBACK")
    [warning] = [line for line in duckdb.stderr_text().splitlines() if line.startswith("[tolvane] WARNING: ROLLBACK:")]
    return warning


def schemas_listed(simulator, lake):
    return sorted(s["name"] for s in simulator.get_json(lake["base"].rsplit("/", 1)[0]))


def after_applying(lake, method, member, **outcome):
    """A fault that lets the service apply the change, then answers `outcome` in place of its answer."""
    paths = {"tables": lake["base"] + "/tables", "views": lake["base"] + "/views",
             "schemas": lake["base"].rsplit("/", 1)[0], "t": f"{lake['base']}/tables/{lake['t']}"}
    return dict({"method": method, "path": paths[member], "after": True}, **outcome)


UNAVAILABLE = {"status": 503, "headers": {"Retry-After": "0"}}
DROPPED = {"drop": True}

# (statement, the fault given the lake's paths, part of the error or None for success, requests of the kind sent,
# what the service holds afterwards: each change applied exactly once)
APPLIED_CHANGE_CASES = [
    ("CREATE TABLE k.main.n (a INTEGER)", lambda lake: after_applying(lake, "POST", "tables", **UNAVAILABLE),
     None, 2, lambda simulator, lake: [t["name"] for t in simulator.get_json(lake["base"] + "/tables")] == ["t", "n"]),
    ("CREATE VIEW k.main.w AS SELECT 1 AS one", lambda lake: after_applying(lake, "POST", "views", **UNAVAILABLE),
     None, 2, lambda simulator, lake: [v["name"] for v in simulator.get_json(lake["base"] + "/views")] == ["v", "w"]),
    ("CREATE SCHEMA k.fresh", lambda lake: after_applying(lake, "POST", "schemas", **UNAVAILABLE), None, 2,
     lambda simulator, lake: schemas_listed(simulator, lake) == ["fresh", "main"]),
    ("ALTER TABLE k.main.t ADD COLUMN c DATE", lambda lake: after_applying(lake, "PATCH", "t", **UNAVAILABLE),
     "Check the table's columns, name and comments before running the statement again.", 1,
     lambda simulator, lake: [c["name"] for c in simulator.get_json(lake["base"] + "/tables")[0]["columns"]] == [
         "id", "name", "c"]),
    ("ALTER TABLE k.main.t ADD COLUMN c DATE", lambda lake: after_applying(lake, "PATCH", "t", **DROPPED),
     "Check the table's columns, name and comments before running the statement again.", 1,
     lambda simulator, lake: [c["name"] for c in simulator.get_json(lake["base"] + "/tables")[0]["columns"]] == [
         "id", "name", "c"]),
    ("CREATE TABLE k.main.n (a INTEGER)", lambda lake: after_applying(lake, "POST", "tables", **DROPPED),
     "Check whether table \"n\" exists before running the statement again.", 1,
     lambda simulator, lake: [t["name"] for t in simulator.get_json(lake["base"] + "/tables")] == ["t", "n"]),
    ("DROP TABLE k.main.t", lambda lake: after_applying(lake, "DELETE", "t", **DROPPED),
     "Check whether the object still exists before running the statement again.", 1,
     lambda simulator, lake: simulator.get_json(lake["base"] + "/tables") == []),
]


@pytest.mark.parametrize("sql, fault, error, sends, applied_once", APPLIED_CHANGE_CASES)
def test_a_change_applied_before_its_answer_was_lost_is_never_doubled(duckdb, simulator, lake, sql, fault, error,
                                                                      sends, applied_once):
    rule = fault(lake)
    simulator.add_faults(rule)
    if error is None:
        duckdb.query(sql)
    else:
        failure = error_of(duckdb, sql)
        assert "the outcome of this change is unknown" in failure.message and error in failure.message, \
            failure.message
    assert [(r["method"], r["path"]) for r in simulator.requests()].count((rule["method"], rule["path"])) == sends
    assert applied_once(simulator, lake)


REFUSED = {"status": 400, "body": json.dumps({"code": "INVALID_ARGUMENT", "message": "refused"})}
STAGING = "POST {base}/tables/*"

# (statement, the request that fails before the table it replaces is dropped, its answer, part of the error)
FAILED_REPLACEMENT_CASES = [
    ("CREATE OR REPLACE TABLE k.main.t (a INTEGER)", "POST {base}/tables", REFUSED, "HTTP 400"),
    ("CREATE OR REPLACE TABLE k.main.t (a INTEGER)", "POST {base}/tables", {"status": 500},
     "the outcome of this change is unknown"),
    ("CREATE OR REPLACE TABLE k.main.t AS SELECT 1 AS a", "POST {base}/tables", REFUSED, "HTTP 400"),
    ("CREATE OR REPLACE TABLE k.main.t AS SELECT 1 AS a", STAGING, REFUSED, "files/staging"),
]


@pytest.mark.parametrize("sql, request_failing, answer, error", FAILED_REPLACEMENT_CASES)
def test_a_replacement_that_fails_before_its_new_table_is_complete_keeps_the_old_table(duckdb, simulator, lake, sql,
                                                                                        request_failing, answer,
                                                                                        error):
    method, path = request_failing.format(base=lake["base"]).split(" ")
    simulator.add_faults(dict({"method": method, "path": path}, **answer))
    failure = error_of(duckdb, sql)
    assert error in failure.message and \
        'Table "t", which the statement was to replace, stays as it was.' in failure.message, failure.message
    assert [(table["name"], table["id"]) for table in simulator.get_json(lake["base"] + "/tables")
            if table["name"] == "t"] == [("t", lake["t"])]
    assert ("DELETE", f"{lake['base']}/tables/{lake['t']}") not in [(r["method"], r["path"])
                                                                   for r in simulator.requests()]


def test_an_interrupt_of_a_replacement_after_the_drop_names_the_drop(duckdb, simulator, lake):
    path = f"{lake['base']}/tables/*"
    simulator.add_faults({"method": "PATCH", "path": path, "status": None, "delay_seconds": 20})
    [answer] = duckdb.execute("CREATE OR REPLACE TABLE k.main.t (a INTEGER)",
                              interrupt_when=simulator.holding("PATCH", path))[-1:]
    assert answer["error_type"] == "INTERRUPT" and re.match(
        f'Interrupted! The interrupt came after the server had applied table "{REPLACEMENT_NAME}" created; '
        'table "t" dropped, which stays applied.', answer["error"]), answer


def test_a_replacement_in_a_transaction_names_the_drop_among_what_stays_applied(duckdb, lake):
    duckdb.query("BEGIN; CREATE OR REPLACE TABLE k.main.t (a INTEGER)")
    message = rollback_warning(duckdb)
    assert re.search(f'"CREATE OR REPLACE TABLE k.main.t \\(a INTEGER\\)" \\(table "({REPLACEMENT_NAME})" created; '
                     'table "t" dropped; table "\\1" renamed to "t"\\)', message), message


def test_the_service_refuses_a_column_the_table_already_has(duckdb, simulator, lake):
    status, _, body = simulator.request("PATCH", f"{lake['base']}/tables/{lake['t']}",
                                        {"add_columns": [col("ID", {"name": "int32"})]})
    assert (status, json.loads(body)["code"]) == (409, "ALREADY_EXISTS")
    assert [c["name"] for c in simulator.get_json(lake["base"] + "/tables")[0]["columns"]] == ["id", "name"]


def test_create_or_replace_table_beside_a_table_named_as_an_earlier_replacement(duckdb, lake):
    """A table of the user's, or one that a replacement whose outcome was unknown left, never blocks a replacement."""
    duckdb.query("CREATE TABLE k.main.t__tolvane_replacement (x VARCHAR)")
    duckdb.query("CREATE TABLE k.main.t__tolvane_replacement_00000000 (x VARCHAR)")
    duckdb.query("CREATE OR REPLACE TABLE k.main.t AS SELECT 2 AS z")
    assert duckdb.query("SELECT z FROM k.main.t") == [["2"]]
    assert duckdb.query("SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' ORDER BY ALL") == [
        ["t"], ["t__tolvane_replacement"], ["t__tolvane_replacement_00000000"]]
