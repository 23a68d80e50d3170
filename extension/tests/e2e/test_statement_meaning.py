"""Statements the extension sends to the service mean there what they mean here: each is run both on a service
catalog and, in the same session, on a local copy of the service's files, and the rows answered and the rows left
behind must be equal; where they could not be, the statement is refused before anything is sent."""
import hashlib
import os

import pytest

from conftest import DuckDBError, assert_same_answer

ROWS = "SELECT range::INTEGER AS id, 'main ' || range AS label FROM range(5)"
S2_ROWS = "SELECT range::INTEGER AS id, 's2 ' || range AS label FROM range(3)"
# Instants around the night New York moved its clocks (10 March 2024), NULLs and text in two letter cases.
EVENTS = ("SELECT range::INTEGER AS id, TIMESTAMPTZ '2024-03-10 02:30:00+00' + INTERVAL (range * 3) HOUR AS tstz, "
          "CASE WHEN range % 3 = 0 THEN NULL ELSE range * 7 END AS v, "
          "CASE WHEN range % 2 = 0 THEN 'abc' ELSE 'ABC' END AS label FROM range(8)")
# BIGINT values whose sums need a HUGEINT.
BIG = "SELECT range::INTEGER AS id, 9223372036854775807 - range AS big, (range * 1000003)::UBIGINT AS ub FROM range(4)"
TABLES = [("main", "t"), ("s2", "t"), ("s2", "u"), ("main", "e"), ("main", "b")]


def refusal(reason):
    return f"tolvane_disable_local_execution is on for this catalog, so the statement must execute on the server -- but {reason}"


@pytest.fixture
def lake(duckdb, simulator):
    """Catalog "lake" attached as k in server-side execution mode, and the same tables copied from the service's
    files into the local database ref."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "t", "rows": ROWS}, {"name": "e", "rows": EVENTS},
                                    {"name": "b", "rows": BIG}]},
        {"name": "s2", "tables": [{"name": "t", "rows": S2_ROWS}, {"name": "u", "rows": S2_ROWS}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH ':memory:' AS ref; CREATE SCHEMA ref.s2")
    for schema, table in TABLES:
        files = ", ".join(f"'{path}'" for path in local_files(simulator, ids, schema, table))
        duckdb.query(f"CREATE TABLE ref.{schema}.{table} AS FROM read_parquet([{files}])")
    duckdb.query("SET tolvane_disable_local_execution = true")
    return ids


def local_files(simulator, ids, schema, table):
    """Where object storage keeps the table's current data files."""
    schema_ids = ids["lake"]["schemas"][schema]
    snapshot = simulator.get_json(f"/federation/catalogs/{ids['lake']['id']}/schemas/{schema_ids['id']}/tables/"
                                  f"{schema_ids['tables'][table]['id']}/snapshot")
    return [os.path.join(simulator.state_dir, "objects", hashlib.sha256(f["path"].encode()).hexdigest())
            for f in snapshot["data_files"]]


def contents(duckdb, catalog, tables):
    duckdb.query("RESET search_path; USE memory")
    return {f"{schema}.{table}": duckdb.answer(f"SELECT * FROM {catalog}.{schema}.{table} ORDER BY ALL")
            for schema, table in tables}


def run_both(duckdb, choice, statement):
    """The statement's outcome after the schema choice, on k and on ref: (rows or error text, k's rows, ref's)."""
    outcomes = []
    for catalog in ("k", "ref"):
        duckdb.query(choice.format(catalog=catalog))
        try:
            outcomes.append(duckdb.answer(statement))
        except DuckDBError as error:
            outcomes.append(error.message)
    return outcomes


def sent_schemas(simulator, ids):
    names = {schema["id"]: name for name, schema in ids["lake"]["schemas"].items()}
    return [names.get(entry["schema_id"]) for entry in simulator.control("GET", "statements")]


SCHEMA_CHOICES = ["USE {catalog}.s2", "SET search_path = '{catalog}.s2'", "SET search_path = '{catalog}.s2,{catalog}.main'"]
UNQUALIFIED = [
    "DELETE FROM t WHERE id = 0",
    "UPDATE t SET label = 'changed' WHERE id = 1",
    "MERGE INTO t USING (VALUES (2, 'merged'), (8, 'new')) AS s(id, label) ON t.id = s.id "
    "WHEN MATCHED THEN UPDATE SET label = s.label WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.label)",
    "INSERT INTO t VALUES (9, 'inserted')",
    "CREATE TABLE c AS SELECT id, label FROM t WHERE id > 0",
    "SELECT id, label FROM t ORDER BY id",
]


@pytest.mark.parametrize("choice", SCHEMA_CHOICES)
@pytest.mark.parametrize("statement", UNQUALIFIED)
def test_unqualified_names_resolve_in_the_schema_the_user_chose(duckdb, simulator, lake, choice, statement):
    on_service, here = run_both(duckdb, choice, statement)
    assert on_service == here
    assert sent_schemas(simulator, lake) == ["s2"]
    tables = TABLES + ([("s2", "c")] if statement.startswith("CREATE") else [])
    assert contents(duckdb, "k", tables) == contents(duckdb, "ref", tables)


def test_names_that_no_one_schema_resolves_alike_are_refused_before_anything_is_sent(duckdb, simulator, lake):
    """t is in main first here, u only in s2: the service, told one schema, would find one of them elsewhere."""
    before = contents(duckdb, "k", TABLES)
    sent_before = simulator.control("GET", "statements")
    duckdb.query("SET search_path = 'k.main,k.s2'")
    with pytest.raises(DuckDBError) as refused:
        duckdb.query("DELETE FROM t WHERE id IN (SELECT id FROM u)")
    assert "This statement is executed on the Tolvane server, but its unqualified name" in refused.value.message
    duckdb.query("SET search_path = 'k.main,k.s2'")
    with pytest.raises(DuckDBError) as refused:
        duckdb.query("INSERT INTO t SELECT * FROM u")
    assert refusal("its unqualified name") in refused.value.message
    assert simulator.control("GET", "statements") == sent_before
    assert contents(duckdb, "k", TABLES) == before


# (settings, a read): the read is answered as here, not under the service's settings.
SETTINGS = {
    "time zone": "SET TimeZone = 'America/New_York'",
    "null order": "SET default_null_order = 'nulls_first'",
    "order": "SET default_order = 'desc'",
    "collation": "SET default_collation = 'nocase'",
    "integer division": "SET integer_division = true",
}
READS = [
    ("time zone", "SELECT id, tstz::DATE AS day, hour(tstz) AS h FROM {catalog}.main.e ORDER BY id"),
    ("time zone", "SELECT tstz::DATE AS day, count(*) FROM {catalog}.main.e GROUP BY ALL ORDER BY ALL"),
    ("null order", "SELECT v FROM {catalog}.main.e ORDER BY v"),
    ("order", "SELECT id FROM {catalog}.main.e ORDER BY id"),
    ("collation", "SELECT count(*) FROM {catalog}.main.e WHERE label = 'ABC'"),
    ("collation", "SELECT DISTINCT label FROM {catalog}.main.e"),
    ("integer division", "SELECT id, v / 2 AS half FROM {catalog}.main.e ORDER BY id"),
]


@pytest.mark.parametrize("setting, statement", READS)
def test_a_read_is_answered_under_this_connections_settings(duckdb, simulator, lake, setting, statement):
    duckdb.query(SETTINGS[setting])
    on_service = duckdb.answer(statement.format(catalog="k"))
    assert_same_answer(on_service, duckdb.answer(statement.format(catalog="ref")))
    # Each scan went to the service on its own, as a query of the table's columns.
    assert all(text.startswith("SELECT ") and "ORDER" not in text for text in
               [entry["text"] for entry in simulator.control("GET", "statements")])


def test_a_read_under_the_services_settings_is_still_sent_whole(duckdb, simulator, lake):
    duckdb.query("SET TimeZone = 'UTC'")
    statement = "SELECT id, tstz::DATE AS day FROM {catalog}.main.e ORDER BY id"
    on_service = duckdb.answer(statement.format(catalog="k"))
    assert_same_answer(on_service, duckdb.answer(statement.format(catalog="ref")))
    assert [entry["text"].count("ORDER BY id") for entry in simulator.control("GET", "statements")] == [1]


# (setting, a write whose meaning depends on it, the setting's value here and on the service)
DEPENDENT_WRITES = [
    ("time zone", "DELETE FROM {catalog}.main.e WHERE tstz::DATE = DATE '2024-03-10'", "TimeZone",
     "America/New_York", "UTC"),
    ("time zone", "INSERT INTO {catalog}.main.e VALUES (20, '2024-03-10 01:00:00', 1, 'x')", "TimeZone",
     "America/New_York", "UTC"),
    ("collation", "UPDATE {catalog}.main.e SET v = 0 WHERE label = 'ABC'", "default_collation", "nocase", ""),
    ("integer division", "INSERT INTO {catalog}.main.t SELECT id / 2, label FROM {catalog}.main.t",
     "integer_division", "true", "false"),
    ("order", "INSERT INTO {catalog}.main.t SELECT id, label FROM {catalog}.main.t ORDER BY id LIMIT 1",
     "default_order", "DESC", "ASC"),
]


@pytest.mark.parametrize("setting, statement, name, here, service", DEPENDENT_WRITES)
def test_a_write_that_depends_on_a_setting_differing_from_the_services_is_refused(duckdb, simulator, lake, setting,
                                                                                  statement, name, here, service):
    duckdb.query(SETTINGS[setting])
    before = contents(duckdb, "k", TABLES)
    sent_before = simulator.control("GET", "statements")
    with pytest.raises(DuckDBError) as refused:
        duckdb.query(statement.format(catalog="k"))
    assert (f"its result depends on the setting {name}, which is '{here}' here but '{service}' on the server"
            in refused.value.message)
    assert simulator.control("GET", "statements") == sent_before
    assert contents(duckdb, "k", TABLES) == before


# Writes that do not depend on the differing setting run on the service and change what they change here.
INDEPENDENT_WRITES = [
    ("time zone", "DELETE FROM {catalog}.main.e WHERE id = 3"),
    ("time zone", "UPDATE {catalog}.main.e SET label = 'x' WHERE v > 10"),
    ("collation", "DELETE FROM {catalog}.main.e WHERE id < 2"),
    ("integer division", "INSERT INTO {catalog}.main.t VALUES (10, 'ten')"),
]


@pytest.mark.parametrize("setting, statement", INDEPENDENT_WRITES)
def test_a_write_that_does_not_depend_on_the_differing_setting_runs_on_the_service(duckdb, simulator, lake, setting,
                                                                                   statement):
    duckdb.query(SETTINGS[setting])
    for catalog in ("k", "ref"):
        duckdb.query(statement.format(catalog=catalog))
    assert len(simulator.control("GET", "statements")) == 1
    assert contents(duckdb, "k", TABLES) == contents(duckdb, "ref", TABLES)


@pytest.mark.parametrize("statement", [
    "PIVOT (SELECT label, id FROM {catalog}.main.e) ON label USING sum(id) ORDER BY ALL",
    "SELECT id, label::mood AS m FROM {catalog}.main.e ORDER BY id",
])
def test_a_read_naming_a_local_type_is_served_scan_by_scan(duckdb, simulator, lake, statement):
    duckdb.query("CREATE TYPE mood AS ENUM ('abc', 'ABC')")
    on_service, here = (duckdb.answer(statement.format(catalog=catalog)) for catalog in ("k", "ref"))
    assert_same_answer(on_service, here)


@pytest.mark.parametrize("statement", [
    "SELECT sum(big) AS total, sum(ub::UHUGEINT * 18446744073709551615) AS wide FROM {catalog}.main.b",
    "SELECT id % 2 AS odd, sum(big) FROM {catalog}.main.b GROUP BY ALL ORDER BY ALL",
    "SELECT max(tstz) - min(tstz) AS span, to_microseconds(id) AS small FROM {catalog}.main.e GROUP BY id ORDER BY id",
])
def test_a_read_with_wide_or_textual_result_columns_is_sent_whole(duckdb, simulator, lake, statement):
    on_service = duckdb.answer(statement.format(catalog="k"))
    assert_same_answer(on_service, duckdb.answer(statement.format(catalog="ref")))
    # One statement, the user's own wrapped under generated names, not one query per scan.
    assert ['AS "_tv_r"' in entry["text"] for entry in simulator.control("GET", "statements")] == [True]


# Reads whose result columns are MAPs and fixed-size ARRAYs: NULL, empty, nested, keyed by instants and by lists.
NESTED_READS = [
    "SELECT id, MAP {{tstz: v}} AS m, [MAP {{label: [v, NULL]}}, NULL, MAP {{}}] AS lm FROM {catalog}.main.e "
    "ORDER BY id",
    "SELECT id, CASE WHEN v IS NULL THEN NULL ELSE [id, v] END::BIGINT[2] AS a, [[tstz, NULL]::TIMESTAMPTZ[2]] AS aa, "
    "{{'m': MAP {{[id, v]: tstz::DATE}}}} AS sm FROM {catalog}.main.e ORDER BY id",
    "SELECT id % 2 AS odd, map_from_entries(list((id, v) ORDER BY id)) AS by_id FROM {catalog}.main.e "
    "GROUP BY ALL ORDER BY ALL",
    "SELECT id, ROW(id, 1.5::DECIMAL(10,2)) AS r, [ROW(tstz, v)] AS lr FROM {catalog}.main.e ORDER BY id",
]


@pytest.mark.parametrize("statement", NESTED_READS)
def test_a_read_with_map_and_array_result_columns_is_sent_whole(duckdb, simulator, lake, statement):
    on_service = duckdb.answer(statement.format(catalog="k"))
    assert_same_answer(on_service, duckdb.answer(statement.format(catalog="ref")))
    assert ['AS "_tv_r"' in entry["text"] for entry in simulator.control("GET", "statements")] == [True]


def snapshot_requests(simulator):
    return sum(count for key, count in simulator.counters().items() if key.endswith("/snapshot"))


# Statements that scan one table more than once.
SCANS_TWICE = [
    "SELECT (SELECT count(*) FROM {catalog}.main.t) AS a, (SELECT count(*) FROM {catalog}.main.t) AS b",
    "SELECT a.id, b.label FROM {catalog}.main.t a JOIN {catalog}.main.t b ON a.id = b.id + 1 ORDER BY ALL",
    "SELECT count(*) FROM {catalog}.main.t UNION ALL SELECT max(id) FROM {catalog}.main.t",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", SCANS_TWICE)
def test_all_scans_of_one_table_in_a_statement_read_one_snapshot_asked_for_once(duckdb, simulator, lake, statement,
                                                                                local_execution):
    duckdb.query(f"SET tolvane_disable_local_execution = {str(not local_execution).lower()}; "
                 "SET default_null_order = 'nulls_first'")  # served scan by scan when routed
    simulator.reset_counters()
    on_service = duckdb.answer(statement.format(catalog="k"))
    assert snapshot_requests(simulator) == 1
    assert_same_answer(on_service, duckdb.answer(statement.format(catalog="ref")))


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("query", ["count(*)", "count(id)", "sum(id)", "count(*) FILTER (WHERE id > 1)"])
def test_each_execution_of_a_prepared_read_answers_from_the_current_snapshot(duckdb, simulator, lake, query,
                                                                            local_execution):
    duckdb.query(f"SET tolvane_disable_local_execution = {str(not local_execution).lower()}")
    for catalog in ("k", "ref"):
        duckdb.query(f"PREPARE p_{catalog} AS SELECT {query} FROM {catalog}.main.t")

    def answers():
        return [duckdb.answer(f"EXECUTE p_{catalog}") for catalog in ("k", "ref")]

    first = answers()
    for catalog in ("k", "ref"):
        duckdb.query(f"INSERT INTO {catalog}.main.t VALUES (7, 'seven')")
    after_insert = answers()
    # Another connection's commit, seen only by the service's table.
    duckdb.query("SET tolvane_disable_local_execution = false; INSERT INTO k.main.t VALUES (8, 'eight')",
                 other_connection=True)
    duckdb.query("INSERT INTO ref.main.t VALUES (8, 'eight')")
    after_commit = answers()
    assert [first[0], after_insert[0], after_commit[0]] == [first[1], after_insert[1], after_commit[1]]
    assert first[0] != after_insert[0] != after_commit[0]


WIDE_COLUMNS = "h HUGEINT, u UHUGEINT, i INTERVAL, tz TIMETZ, l HUGEINT[]"
COLUMN_TYPES = {"h": "HUGEINT", "u": "UHUGEINT", "i": "INTERVAL", "tz": "TIME WITH TIME ZONE", "l": "HUGEINT[]"}
# (column, value, whether the table's Parquet files keep it exactly)
STAGED_VALUES = [
    ("h", "-9007199254740992", True),
    ("h", "1180591620717411303424", True),
    ("h", "9223372036854775809", False),
    ("h", "170141183460469231731687303715884105727", False),
    ("u", "42", True),
    ("u", "18446744073709551617", False),
    ("u", "340282366920938463463374607431768211455", False),
    ("i", "INTERVAL '14 months 3 days 1.234 seconds'", True),
    ("i", "INTERVAL '1.234567 seconds'", False),
    ("i", "INTERVAL '-1 day'", False),
    ("i", "INTERVAL '100000 hours'", False),
    ("tz", "TIMETZ '10:00:00+00'", True),
    ("tz", "TIMETZ '10:00:00+05'", False),
    ("l", "[1, 2]", True),
    ("l", "[1, 9223372036854775809]", False),
]


@pytest.mark.parametrize("column, value, exact", STAGED_VALUES)
def test_a_staged_insert_writes_exactly_what_it_was_given_or_refuses_the_value(duckdb, simulator, lake, column, value,
                                                                             exact):
    duckdb.query("SET tolvane_disable_local_execution = false")
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.x ({WIDE_COLUMNS}); "
                     f"INSERT INTO {catalog}.main.x (h) VALUES (1)")
    insert = f"INSERT INTO {{catalog}}.main.x ({column}) VALUES ({value})"
    duckdb.query(insert.format(catalog="ref"))
    try:
        duckdb.query(insert.format(catalog="k"))
    except DuckDBError as error:
        assert not exact, error.message
        assert f'column "{column}" ({COLUMN_TYPES[column]})' in error.message and "Nothing was written" in error.message
        duckdb.query(f"DELETE FROM ref.main.x WHERE {column} IS NOT NULL AND h IS DISTINCT FROM 1")
    else:
        assert exact
    query = "SELECT * FROM {catalog}.main.x ORDER BY ALL"
    assert_same_answer(duckdb.answer(query.format(catalog="k")), duckdb.answer(query.format(catalog="ref")))


# (how the CREATE TABLE AS fails, fault rules, what its error says)
FAILED_CREATES = [
    ("its source fails", [], "boom"),
    ("staging is refused", [{"method": "POST", "path": "*/files/staging", "status": 400,
                             "body": '{"code": "BAD_REQUEST", "message": "no staging"}'}], "no staging"),
    ("the upload is refused", [{"method": "OBJECT PUT", "path": "*", "status": 403, "body": "no upload"}], "403"),
    ("the commit is refused", [{"method": "POST", "path": "*/commit", "status": 400,
                                "body": '{"code": "BAD_REQUEST", "message": "no commit"}'}], "no commit"),
    ("the commit's answer is lost after it was applied", [{"method": "POST", "path": "*/commit", "drop": True,
                                                           "after": True}],
     "and the table it had created was dropped again, with whatever rows the commit gave it."),
]


@pytest.mark.parametrize("how, faults, message", FAILED_CREATES)
def test_a_failed_create_table_as_leaves_no_table(duckdb, simulator, lake, how, faults, message):
    duckdb.query("SET tolvane_disable_local_execution = false")
    source = "SELECT id, error('boom') AS label FROM k.main.t" if how == "its source fails" else "FROM k.main.t"
    simulator.add_faults(*faults)
    with pytest.raises(DuckDBError) as failed:
        duckdb.query(f"CREATE TABLE k.main.c AS {source}")
    assert message in failed.value.message
    assert "c" not in simulator_tables(simulator)
    # The statement can be run again once nothing stands in its way.
    duckdb.query("CREATE TABLE k.main.c AS FROM k.main.t")
    assert duckdb.query("SELECT count(*) FROM k.main.c") == [["5"]]


def simulator_tables(simulator):
    return simulator.control("GET", "catalogs")["lake"]["schemas"]["main"]["tables"]


def test_a_create_table_as_that_cannot_undo_its_table_says_what_may_be_left(duckdb, simulator, lake):
    duckdb.query("SET tolvane_disable_local_execution = false")
    simulator.add_faults({"method": "POST", "path": "*/commit", "drop": True, "after": True, "times": 0},
                         {"method": "DELETE", "path": "*", "status": 400, "times": 0,
                          "body": '{"code": "BAD_REQUEST", "message": "no drop"}'})
    with pytest.raises(DuckDBError) as failed:
        duckdb.query("CREATE TABLE k.main.c AS FROM k.main.t")
    assert ('dropping the table it had created failed too' in failed.value.message and
            "The table may still exist on the server, empty or holding the rows if their commit was applied"
            in failed.value.message)


# (a write the service runs, how its answer goes missing: after the service applied it, or before)
UNKNOWN_OUTCOMES = [
    ("INSERT INTO k.main.t VALUES (9, 'nine')", {"status": 503, "after": True}),
    ("INSERT INTO k.main.t VALUES (9, 'nine')", {"drop": True, "after": True}),
    ("CREATE TABLE k.main.c AS SELECT * FROM k.main.t", {"status": 503, "after": True}),
    ("DELETE FROM k.main.t WHERE id = 1", {"status": 503, "after": True}),
    ("INSERT INTO k.main.t VALUES (9, 'nine')", {"status": 503}),
]


@pytest.mark.parametrize("statement, fault", UNKNOWN_OUTCOMES)
def test_a_write_whose_answer_is_lost_says_its_outcome_is_unknown(duckdb, simulator, lake, statement, fault):
    simulator.add_faults(dict({"method": "POST", "path": "/queries/run", "times": 0}, **fault))
    with pytest.raises(DuckDBError) as failed:
        duckdb.query(statement)
    first = statement.split()[0]
    assert (f"Tolvane {first} on the server: its outcome is unknown (" in failed.value.message and
            "the rows it writes may have landed: check the table before running the statement again"
            in failed.value.message)


def test_a_write_the_service_refused_keeps_its_error(duckdb, simulator, lake):
    with pytest.raises(DuckDBError) as failed:
        duckdb.query("INSERT INTO k.main.t SELECT * FROM k.main.t WHERE CAST(label AS INTEGER) > 0")
    assert failed.value.type == "Conversion" and "Could not convert string 'main 0'" in failed.value.message
    assert "nothing was applied" in failed.value.message and "outcome is unknown" not in failed.value.message


# (what this connection defines, a routed write that uses it, how the refusal names it)
LOCAL_OBJECTS = [
    ("CREATE MACRO twice(x) AS x * 2", "INSERT INTO k.main.t SELECT twice(id), label FROM k.main.t",
     'macro function "twice"'),
    ("CREATE MACRO twice(x) AS x * 2", "CREATE TABLE k.main.c AS SELECT twice(id) AS d FROM k.main.t",
     'macro function "twice"'),
    ("CREATE VIEW lv AS SELECT 1 AS id, 'a' AS label", "INSERT INTO k.main.t SELECT * FROM lv", 'view "lv"'),
    ("SET VARIABLE v = 3", "INSERT INTO k.main.t VALUES (getvariable('v'), 'x')", "a session variable (getvariable)"),
]


@pytest.mark.parametrize("definition, statement, named", LOCAL_OBJECTS)
def test_a_routed_write_naming_what_only_this_connection_has_is_refused_for_that(duckdb, simulator, lake, definition,
                                                                                 statement, named):
    duckdb.query(definition)
    with pytest.raises(DuckDBError) as refused:
        duckdb.query(statement)
    assert refusal(f"it names {named}, which exists only on this connection, so the server would not know it") \
        in refused.value.message
    assert simulator.control("GET", "statements") == []
