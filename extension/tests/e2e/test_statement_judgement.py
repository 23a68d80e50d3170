"""A statement is judged by what it means here, before the engine folds its constants, with every name it uses:
each case runs on the service catalog lake and on pond, a local copy of the service's files, and must answer the
same columns, types and rows and leave the same rows behind, or be refused before anything is sent, leaving the
table as it was."""
import pytest

from conftest import Answer, DuckDBError, assert_same_answer
from test_statement_meaning import local_files

ROWS = "SELECT range::INTEGER AS id, 'main ' || range AS label FROM range(5)"
WIDE_COLUMNS = "h HUGEINT, u UHUGEINT, i INTERVAL, tz TIMETZ, l HUGEINT[]"


@pytest.fixture
def catalogs(duckdb, simulator):
    """lake.main.t on the service and pond.main.t, the same rows copied from its files; lake's name is as long as
    pond's, so that a statement's text is as long on both."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "t", "rows": ROWS}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS lake (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH ':memory:' AS pond")
    files = ", ".join(f"'{path}'" for path in local_files(simulator, ids, "main", "t"))
    duckdb.query(f"CREATE TABLE pond.main.t AS FROM read_parquet([{files}])")
    return duckdb


def answer(duckdb, sql):
    """The statement's Answer, or its error."""
    try:
        return duckdb.answer(sql)
    except DuckDBError as error:
        return error


def contents(duckdb, catalog, table, reads="*"):
    """The table's rows (the columns `reads` selects), or that it is missing."""
    # Read with local scans: a routed read could not carry every column of a wide table.
    duckdb.query("SET tolvane_disable_local_execution = false")
    rows = answer(duckdb, f"SELECT {reads} FROM {catalog}.main.{table} ORDER BY ALL")
    return "missing" if isinstance(rows, DuckDBError) else rows


def written_table(statement):
    return statement.split()[2].split(".")[-1] if statement.startswith("CREATE TABLE") else "t"


def judge(duckdb, simulator, setup, statement, local_execution, refusal, table="t", reads="*"):
    """Runs the statement, after its setup, on pond and then on lake, in the mode asked for; answers lake's
    outcome. The tables are compared by the columns `reads` selects."""
    here = run(duckdb, setup, statement, "pond", local_execution)
    assert not isinstance(here, DuckDBError), here.message
    before = contents(duckdb, "lake", table, reads)
    sent = simulator.control("GET", "statements")
    there = run(duckdb, setup, statement, "lake", local_execution)
    if isinstance(there, DuckDBError):
        assert "internal" not in there.type.lower() and refusal and refusal in there.message, there.message
        assert simulator.control("GET", "statements") == sent
        assert contents(duckdb, "lake", table, reads) == before
    else:
        assert_same_answer(there, here)
        assert contents(duckdb, "lake", table, reads) == contents(duckdb, "pond", table, reads)
    return there


def run(duckdb, setup, statement, catalog, local_execution):
    duckdb.query(f"SET tolvane_disable_local_execution = {str(not local_execution).lower()}")
    for line in setup:
        duckdb.query(line.format(c=catalog))
    return answer(duckdb, statement.format(c=catalog))


def create_on_both(duckdb, table, columns, rows):
    """The table, with the rows, on the service and in pond."""
    for catalog in ("lake", "pond"):
        duckdb.query(f"SET tolvane_disable_local_execution = false; CREATE TABLE {catalog}.main.{table} ({columns}); "
                     f"INSERT INTO {catalog}.main.{table} VALUES {rows}")


def depends_on(name, here, service):
    return f"its result depends on the setting {name}, which is '{here}' here but '{service}' on the server"


NEW_YORK = "SET TimeZone = 'America/New_York'"
JAPANESE = "SET Calendar = 'japanese'"
IN_NEW_YORK = depends_on("TimeZone", "America/New_York", "UTC")
KOLKATA = "SET TimeZone = 'Asia/Kolkata'"
IN_KOLKATA = depends_on("TimeZone", "Asia/Kolkata", "UTC")
IN_JAPANESE = depends_on("Calendar", "japanese", "gregorian")
# (setting, statement, the refusal when it must run on the service): constants that fold to other values there.
FOLDED = [
    (NEW_YORK, "DELETE FROM {c}.main.t WHERE id = hour(TIMESTAMPTZ '2024-03-10 03:00:00+00')", IN_NEW_YORK),
    (NEW_YORK, "UPDATE {c}.main.t SET label = strftime(TIMESTAMPTZ '2024-03-10 03:30:00+00', '%Y-%m-%d %H:%M') "
               "WHERE id = 1", IN_NEW_YORK),
    (NEW_YORK, "INSERT INTO {c}.main.t VALUES (99, (TIMESTAMPTZ '2024-03-10 03:00:00+00')::DATE::VARCHAR)",
     IN_NEW_YORK),
    (JAPANESE, "INSERT INTO {c}.main.t VALUES (99, (TIMESTAMPTZ '2024-03-10 03:00:00+00')::DATE::VARCHAR)",
     IN_JAPANESE),
    (JAPANESE, "INSERT INTO {c}.main.t VALUES (99, year(TIMESTAMPTZ '2024-03-10 03:00:00+00')::VARCHAR)",
     IN_JAPANESE),
    (NEW_YORK, "CREATE TABLE {c}.main.c AS SELECT id, date_trunc('day', TIMESTAMPTZ '2024-03-10 03:00:00+00') "
               "AS d FROM {c}.main.t", IN_NEW_YORK),
    (NEW_YORK, "SELECT id, hour(TIMESTAMPTZ '2024-03-10 03:00:00+00') AS h FROM {c}.main.t ORDER BY id", None),
    (NEW_YORK, "SELECT count(*) AS n FROM {c}.main.t WHERE id < hour(TIMESTAMPTZ '2024-03-10 03:00:00+00') - 20",
     None),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("setting, statement, refusal", FOLDED)
def test_a_statement_is_judged_before_its_constants_are_folded(catalogs, simulator, setting, statement, refusal,
                                                               local_execution):
    judge(catalogs, simulator, [setting], statement, local_execution, refusal, written_table(statement))


def names(named):
    return f"it names {named}, which exists only on this connection, so the server would not know it"


VARIABLE = names("a session variable (getvariable)")
# (setup, statement, the refusal when it must run on the service): what only this connection has.
CONNECTION_OBJECTS = [
    (["SET VARIABLE k = 2"], "DELETE FROM {c}.main.t WHERE id = getvariable('k')", VARIABLE),
    (["SET VARIABLE v = 'changed'"], "UPDATE {c}.main.t SET label = getvariable('v')", VARIABLE),
    (["SET VARIABLE k = 3"], "INSERT INTO {c}.main.t VALUES (getvariable('k') * 10, 'x')", VARIABLE),
    (["CREATE OR REPLACE MACRO twice(x) AS x * 2"], "DELETE FROM {c}.main.t WHERE id = twice(1)",
     names('macro function "twice"')),
    (["CREATE OR REPLACE MACRO twice(x) AS x * 2"], "UPDATE {c}.main.t SET id = twice(id) WHERE id > 2",
     names('macro function "twice"')),
    (["CREATE OR REPLACE TEMP VIEW few AS SELECT 1 AS id"], "DELETE FROM {c}.main.t WHERE id IN (SELECT id FROM few)",
     names('view "few"')),
    (["CREATE OR REPLACE TEMP VIEW few AS SELECT 1 AS id"],
     "WITH w AS (SELECT id FROM few) DELETE FROM {c}.main.t WHERE id IN (SELECT id FROM w)", names('view "few"')),
    (["CREATE OR REPLACE TEMP SEQUENCE sq START 3", "SELECT nextval('sq')"],
     "DELETE FROM {c}.main.t WHERE id = currval('sq')", names('sequence "sq"')),
    (["SELECT setseed(0.25)"], "UPDATE {c}.main.t SET label = random()::VARCHAR WHERE id = 2",
     "it calls random(), whose values come from the random generator of the connection it runs on"),
    (["SELECT setseed(0.25)"], "CREATE TABLE {c}.main.r AS SELECT id, random() AS x FROM {c}.main.t",
     "it calls random(), whose values come from the random generator of the connection it runs on"),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("setup, statement, refusal", CONNECTION_OBJECTS)
def test_what_only_this_connection_has_is_evaluated_here_or_refused(catalogs, simulator, setup, statement, refusal,
                                                                    local_execution):
    judge(catalogs, simulator, setup, statement, local_execution, refusal, written_table(statement))


SESSION = "which answers about the session it runs in: about this connection here, about the server's own session"
# Statements calling functions that answer about their session: evaluated here, or refused when they must run there.
SESSION_FUNCTIONS = [
    "SELECT id, current_database() AS d FROM {c}.main.t ORDER BY id",
    "SELECT current_schemas(false) AS s, current_schema() AS m, count(*) AS n FROM {c}.main.t",
    "SELECT id, length(current_query()) AS q FROM {c}.main.t ORDER BY id",
    "SELECT current_setting('TimeZone') AS tz, count(*) AS n FROM {c}.main.t",
    "SELECT id, current_catalog AS d, in_search_path('memory', 'main') AS p FROM {c}.main.t ORDER BY id",
    "INSERT INTO {c}.main.t SELECT 9, current_database()",
    "INSERT INTO {c}.main.t SELECT 9, current_setting('TimeZone')",
    "CREATE TABLE {c}.main.s AS SELECT id, current_schemas(false) AS s FROM {c}.main.t",
    "UPDATE {c}.main.t SET label = current_database() WHERE id = 1",
    "DELETE FROM {c}.main.t WHERE label = current_setting('TimeZone')",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", SESSION_FUNCTIONS)
def test_session_functions_answer_about_this_connection(catalogs, simulator, statement, local_execution):
    judge(catalogs, simulator, ["SET TimeZone = 'Etc/UTC'"], statement, local_execution, SESSION,
          written_table(statement))


QUERY_TEXT = "the names inside the text it gives"
SHADOWED = ["CREATE OR REPLACE TEMP VIEW t AS SELECT * FROM {c}.main.t WHERE id > 2", "USE {c}"]
# Table functions handed SQL text or a table name, which the service would resolve on its own.
QUERY_STRINGS = [
    "SELECT * FROM query_table('t') ORDER BY ALL",
    "SELECT id FROM query('SELECT id FROM t') ORDER BY id",
    "DELETE FROM {c}.main.t WHERE id IN (SELECT id FROM query('SELECT id FROM t'))",
    "INSERT INTO {c}.main.t SELECT id + 10, label FROM query_table('t')",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", QUERY_STRINGS)
def test_names_inside_query_strings_resolve_as_here(catalogs, simulator, statement, local_execution):
    try:
        judge(catalogs, simulator, SHADOWED, statement, local_execution, QUERY_TEXT)
    finally:
        catalogs.query("USE memory; DROP VIEW IF EXISTS temp.main.t")


# (column, value, whether the table's files keep it exactly)
WIDE_VALUES = [
    ("h", "9007199254740992", True),
    ("h", "9007199254740993", False),
    ("u", "340282366920938463463374607431768211455", False),
    ("i", "INTERVAL '1.234 seconds'", True),
    ("i", "INTERVAL '1.234567 seconds'", False),
    ("i", "INTERVAL '100000 hours'", False),
    ("tz", "TIMETZ '10:00:00+00'", True),
    ("tz", "TIMETZ '10:00:00+05:30'", False),
    ("l", "[1, 9007199254740993]", False),
]
TYPES = {"h": "HUGEINT", "u": "UHUGEINT", "i": "INTERVAL", "tz": "TIME WITH TIME ZONE", "l": "HUGEINT[]"}
WIDE_WRITES = [
    "INSERT INTO {c}.main.x ({column}) VALUES ({value})",
    "INSERT INTO {c}.main.x ({column}) SELECT {value}",
    "UPDATE {c}.main.x SET {column} = {value}",
    "MERGE INTO {c}.main.x USING (SELECT 1 AS k) AS s ON x.h = s.k WHEN MATCHED THEN UPDATE SET {column} = {value}",
    "MERGE INTO {c}.main.x USING (SELECT 2 AS k) AS s ON x.h = s.k WHEN NOT MATCHED THEN INSERT ({column}) "
    "VALUES ({value})",
]


@pytest.mark.parametrize("write", WIDE_WRITES)
@pytest.mark.parametrize("column, value, exact", WIDE_VALUES)
def test_a_routed_write_stores_exactly_what_it_was_given_or_is_refused(catalogs, simulator, write, column, value,
                                                                       exact):
    create_on_both(catalogs, "x", WIDE_COLUMNS, "(1, NULL, NULL, NULL, NULL)")
    refusal = f'column "{column}" ({TYPES[column]}) is given'
    there = judge(catalogs, simulator, [], write.format(c="{c}", column=column, value=value), False, refusal, "x")
    assert isinstance(there, DuckDBError) != exact
    if not exact:
        assert "which the table cannot store exactly" in there.message and "Nothing was written" in there.message


# (statement, the refusal): values that DuckDB's table keeps and a service table's files would not.
INEXACT_CREATES = [
    ("CREATE TABLE {c}.main.y AS SELECT 1 AS id, 9007199254740993::HUGEINT AS h",
     'column "h" (HUGEINT) is given 9007199254740993'),
    ("CREATE TABLE {c}.main.y AS SELECT 'infinity'::TIMESTAMP_S AS ts",
     'column "ts" (TIMESTAMP_S) is given \'infinity\'::TIMESTAMP_S'),
    ("CREATE TABLE {c}.main.y AS SELECT 2 AS id, ['-infinity'::TIMESTAMP_S] AS ts",
     'column "ts" (TIMESTAMP_S[]) is given [\'-infinity\'::TIMESTAMP_S]'),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement, refusal", INEXACT_CREATES)
def test_a_create_table_as_of_an_inexact_value_is_refused_naming_the_column(catalogs, simulator, statement, refusal,
                                                                            local_execution):
    there = judge(catalogs, simulator, [], statement, local_execution, refusal, "y")
    assert isinstance(there, DuckDBError) and there.type == "Binder"
    assert "which the table cannot store exactly" in there.message and "Nothing was written" in there.message


# Writes after a materialized common table expression, sent as the writes they are.
MATERIALIZED = [
    "WITH m AS MATERIALIZED (SELECT 2 AS id) DELETE FROM {c}.main.t WHERE id IN (SELECT id FROM m)",
    "WITH m AS MATERIALIZED (SELECT id FROM {c}.main.t WHERE id > 2) DELETE FROM {c}.main.t "
    "WHERE id IN (SELECT id FROM m)",
    "WITH m AS MATERIALIZED (SELECT 3 AS id) UPDATE {c}.main.t SET label = 'm' WHERE id IN (SELECT id FROM m)",
    "WITH t AS MATERIALIZED (SELECT 4 AS id) DELETE FROM {c}.main.t WHERE id IN (SELECT id FROM t)",
    "WITH m AS MATERIALIZED (SELECT id + 10 AS id, label FROM {c}.main.t WHERE id > 2) INSERT INTO {c}.main.t "
    "SELECT * FROM m",
    "WITH m AS MATERIALIZED (SELECT 7 AS id, 'seven' AS label) INSERT INTO {c}.main.t SELECT * FROM m",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", MATERIALIZED)
def test_a_write_after_a_materialized_cte_runs_as_that_write(catalogs, simulator, statement, local_execution):
    assert not isinstance(judge(catalogs, simulator, [], statement, local_execution, None), DuckDBError)


# Filters on columns whose files keep another type than the declared one (HUGEINT and UHUGEINT as DOUBLE).
WIDE_FILTERS = [
    "SELECT id FROM {c}.main.w WHERE h > 1267650600228229401496703205375 ORDER BY id",
    "SELECT id FROM {c}.main.w WHERE h = 9007199254740993 ORDER BY id",
    "SELECT id FROM {c}.main.w WHERE h < 9007199254740993 AND id > 1 ORDER BY id",
    "SELECT id FROM {c}.main.w WHERE h IN (9007199254740993, 5) ORDER BY id",
    "SELECT id FROM {c}.main.w WHERE h > 2^100 - 1 OR h IS NULL ORDER BY id",
    "SELECT count(*) AS n, count_if(h > 1267650600228229401496703205375) AS m FROM {c}.main.w "
    "WHERE h > 1267650600228229401496703205375",
    "SELECT id FROM {c}.main.w WHERE u >= 18446744073709551617 ORDER BY id",
    "SELECT id FROM {c}.main.w WHERE s.a = 9007199254740993 ORDER BY id",
]
WIDE_ROWS = ("(1, 1267650600228229401496703205376, 18446744073709551616, {'a': 5}), "
             "(2, 5, 7, {'a': 9007199254740992}), (3, 9007199254740992, NULL, NULL), (4, NULL, 1, {'a': NULL})")


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", WIDE_FILTERS)
def test_a_filter_compares_in_the_declared_type(catalogs, simulator, statement, local_execution):
    create_on_both(catalogs, "w", "id INTEGER, h HUGEINT, u UHUGEINT, s STRUCT(a HUGEINT)", WIDE_ROWS)
    judge(catalogs, simulator, [], statement, local_execution, None, "w")


# Events around the night New York moved its clocks (2024-03-10 07:00 UTC), with a NULL of each kind.
EVENT_COLUMNS = "id INTEGER, label VARCHAR, ts TIMESTAMPTZ, amount DOUBLE, updated_at TIMESTAMPTZ, valid_to TIMESTAMPTZ"
EVENT_ROWS = ("(1, 'a', '2024-03-09 06:00:00+00', 5, NULL, NULL), "
              "(2, 'b', '2024-03-10 04:30:00+00', 12.5, '2024-03-10 05:00:00+00', NULL), "
              "(3, 'b', '2024-03-10 07:30:00+00', 20, NULL, NULL), (4, 'c', NULL, 0, NULL, '2024-03-11 00:00:00+00'), "
              "(5, 'd', '2024-03-11 03:00:00+00', NULL, NULL, NULL)")
# What now() wrote differs by the moment: the tables are compared by whether it wrote.
STAMPED = "id, label, ts, amount, updated_at IS NULL AS u, valid_to IS NULL AS v"
IN_UTC = "SET TimeZone = 'UTC'"
NO_IEEE = depends_on("ieee_floating_point_ops", "false", "true")
OLD_CASTS = depends_on("old_implicit_casting", "true", "false")
ANY_ROW = depends_on("scalar_subquery_error_on_multiple_rows", "false", "true")
FOLDED_CASE = depends_on("preserve_identifier_case", "false", "true")
# (settings, statement, the refusal when it must run on the service, or None when it computes there what it does
# here): dbt models and snapshots, BI filters and everyday writes under a zone and settings other than the service's.
EVERYDAY = [
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts IS NULL", None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = NULL WHERE id = 1", None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET updated_at = now() WHERE id = 2", None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET valid_to = now() WHERE valid_to IS NULL AND id IN "
                 "(SELECT id FROM {c}.main.ev WHERE amount > 10)", None),
    ([NEW_YORK], "MERGE INTO {c}.main.ev USING (SELECT 1 AS id, TIMESTAMPTZ '2024-03-12 00:00:00+00' AS ts) AS s "
                 "ON ev.id = s.id WHEN MATCHED THEN UPDATE SET ts = s.ts, valid_to = now()", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts < TIMESTAMPTZ '2024-03-10 07:00:00+00'", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts > '2024-03-10 03:00:00Z'", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts BETWEEN TIMESTAMPTZ '2024-03-09 00:00:00-05' AND "
                 "TIMESTAMPTZ '2024-03-10 23:00:00 America/New_York'", None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = ts + INTERVAL 1 HOUR WHERE id = 2", None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = ts - INTERVAL '90 minutes', label = upper(label)", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts = (SELECT max(ts) FROM {c}.main.ev)", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE epoch(ts) > 1710050000 OR ts IN "
                 "(TIMESTAMPTZ '2024-03-09 06:00:00+00')", None),
    ([NEW_YORK], "INSERT INTO {c}.main.ev (id, ts) VALUES (9, TIMESTAMPTZ '2024-03-10 03:00:00+00')", None),
    ([NEW_YORK], "INSERT INTO {c}.main.ev SELECT id + 10, label, ts + INTERVAL 30 MINUTE, amount, now(), NULL "
                 "FROM {c}.main.ev WHERE ts > (SELECT max(ts) FROM {c}.main.ev) - INTERVAL 48 HOUR", None),
    ([NEW_YORK], "CREATE TABLE {c}.main.m AS SELECT label, max(ts) AS latest, min(ts) AS earliest, count(*) AS n "
                 "FROM {c}.main.ev GROUP BY label", None),
    ([NEW_YORK], "CREATE TABLE {c}.main.m AS SELECT id, ts, now() AS loaded_at FROM {c}.main.ev", None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts < now() - INTERVAL 1 HOUR * 24 * 3650", None),
    ([KOLKATA], "DELETE FROM {c}.main.ev WHERE ts < now() - INTERVAL 1 HOUR * 24 * 3650", None),
    ([KOLKATA], "UPDATE {c}.main.ev SET ts = ts + 2 * (INTERVAL 90 MINUTE - INTERVAL 1 SECOND) / 3 WHERE id = 2",
     None),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = ts - (-INTERVAL '36 hours' + INTERVAL 5 MICROSECOND) WHERE id < 3",
     None),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts < now() - INTERVAL 1 DAY * 3650", IN_NEW_YORK),
    ([KOLKATA], "DELETE FROM {c}.main.ev WHERE ts < now() - INTERVAL 1 HOUR * 24 - INTERVAL 1 MONTH", IN_KOLKATA),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = ts + (INTERVAL 1 HOUR + INTERVAL 1 DAY) / 2 WHERE id = 2",
     IN_NEW_YORK),
    ([NEW_YORK], "UPDATE {c}.main.ev SET ts = ts + INTERVAL 1 DAY WHERE id = 2", IN_NEW_YORK),
    ([NEW_YORK], "UPDATE {c}.main.ev SET amount = 1 WHERE ts + INTERVAL 1 MONTH > TIMESTAMPTZ "
                 "'2024-04-10 04:00:00+00'", IN_NEW_YORK),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts::DATE = DATE '2024-03-10'", IN_NEW_YORK),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts > '2024-03-10 03:00:00'", IN_NEW_YORK),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE ts >= TIMESTAMP '2024-03-10 00:00:00'", IN_NEW_YORK),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE date_trunc('day', ts) = TIMESTAMPTZ '2024-03-10 05:00:00+00'",
     IN_NEW_YORK),
    ([NEW_YORK], "DELETE FROM {c}.main.ev WHERE hour(ts) = 23", IN_NEW_YORK),
    ([NEW_YORK], "UPDATE {c}.main.ev SET label = strftime(ts, '%H') WHERE id = 2", IN_NEW_YORK),
    ([NEW_YORK], "UPDATE {c}.main.ev SET amount = epoch(ts - TIMESTAMPTZ '2024-03-09 06:00:00+00') WHERE id = 5",
     IN_NEW_YORK),
    ([NEW_YORK], "INSERT INTO {c}.main.ev (id, ts) VALUES (9, '2024-03-10 03:00:00')", IN_NEW_YORK),
    ([NEW_YORK], "CREATE TABLE {c}.main.m AS SELECT id, ts::DATE AS d FROM {c}.main.ev", IN_NEW_YORK),
    ([IN_UTC, "SET ieee_floating_point_ops = false"], "UPDATE {c}.main.ev SET label = 'x' WHERE id = 1", None),
    ([IN_UTC, "SET ieee_floating_point_ops = false"], "UPDATE {c}.main.ev SET amount = amount / 2 WHERE id < 5 "
                                                      "AND amount % 4 > 0.5", None),
    ([IN_UTC, "SET ieee_floating_point_ops = false"], "DELETE FROM {c}.main.ev WHERE amount / 0 IS NULL", NO_IEEE),
    ([IN_UTC, "SET ieee_floating_point_ops = false"], "UPDATE {c}.main.ev SET amount = 10 / amount", NO_IEEE),
    ([IN_UTC, "SET old_implicit_casting = true"], "UPDATE {c}.main.ev SET label = 'x' WHERE id = 1", None),
    ([IN_UTC, "SET old_implicit_casting = true"], "UPDATE {c}.main.ev SET label = md5(coalesce(cast(id AS VARCHAR), "
                                                  "'') || '-' || coalesce(label, '') || id)", None),
    ([IN_UTC, "SET old_implicit_casting = true"], "INSERT INTO {c}.main.ev (id, label) VALUES (9, 42)", None),
    ([IN_UTC, "SET old_implicit_casting = true"], "DELETE FROM {c}.main.ev WHERE starts_with(id, '1')", OLD_CASTS),
    ([IN_UTC, "SET old_implicit_casting = true"], "UPDATE {c}.main.ev SET label = upper(id::INTEGER)", OLD_CASTS),
    ([IN_UTC, "SET scalar_subquery_error_on_multiple_rows = false"], "UPDATE {c}.main.ev SET label = 'x' WHERE id = 1",
     None),
    ([IN_UTC, "SET scalar_subquery_error_on_multiple_rows = false"],
     "DELETE FROM {c}.main.ev WHERE id > (SELECT max(id) - 3 FROM {c}.main.ev)", None),
    ([IN_UTC, "SET scalar_subquery_error_on_multiple_rows = false"],
     "DELETE FROM {c}.main.ev WHERE id = (SELECT id FROM {c}.main.ev WHERE label = 'b' ORDER BY id)", ANY_ROW),
    ([IN_UTC, "SET scalar_subquery_error_on_multiple_rows = false"],
     "UPDATE {c}.main.ev AS e SET amount = (SELECT x.amount FROM {c}.main.ev AS x WHERE x.label = e.label)", ANY_ROW),
    ([IN_UTC, "SET preserve_identifier_case = false"], "UPDATE {c}.main.ev SET Label = 'x' WHERE ID = 1", None),
    ([IN_UTC, "SET preserve_identifier_case = false"], "DELETE FROM {c}.main.EV WHERE Amount IS NULL", None),
    ([IN_UTC, "SET preserve_identifier_case = false"], "CREATE TABLE {c}.main.m AS SELECT id, label FROM "
                                                       "{c}.main.ev", None),
    ([IN_UTC, "SET preserve_identifier_case = false"], "CREATE TABLE {c}.main.m AS SELECT id AS Ident FROM "
                                                       "{c}.main.ev", FOLDED_CASE),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("setup, statement, refusal", EVERYDAY)
def test_a_setting_refuses_only_what_it_changes(catalogs, simulator, setup, statement, refusal, local_execution):
    create_on_both(catalogs, "ev", EVENT_COLUMNS, EVENT_ROWS)
    table = written_table(statement) if statement.startswith("CREATE") else "ev"
    reads = STAMPED if table == "ev" else "* EXCLUDE (loaded_at)" if "loaded_at" in statement else "*"
    there = judge(catalogs, simulator, setup, statement, local_execution, refusal, table, reads)
    # What depends on the setting is refused wherever the service would run it.
    runs_there = not local_execution or not statement.startswith(("INSERT", "CREATE"))
    assert isinstance(there, DuckDBError) == (refusal is not None and runs_there)


# Statements that fail while they run: the service's engine meets the error this engine meets here.
ENGINE_ERRORS = [
    "SELECT id, CAST(label AS INTEGER) AS n FROM {c}.main.t",
    "SELECT id + 2147483647 AS n FROM {c}.main.t ORDER BY id",
    "SELECT count(*) FILTER (WHERE error('no ' || label) IS NULL) AS n FROM {c}.main.t",
    "UPDATE {c}.main.t SET id = id + 2147483647 WHERE id > 0",
    "DELETE FROM {c}.main.t WHERE CAST(label AS INTEGER) > 0",
    "SELECT (SELECT id FROM {c}.main.t) AS x",
    "DELETE FROM {c}.main.t WHERE id = (SELECT id FROM {c}.main.t WHERE id > 2)",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", ENGINE_ERRORS)
def test_an_error_met_while_the_statement_runs_keeps_its_reason(catalogs, simulator, statement, local_execution):
    here = run(catalogs, [], statement, "pond", local_execution)
    there = run(catalogs, [], statement, "lake", local_execution)
    assert isinstance(here, DuckDBError) and isinstance(there, DuckDBError)
    assert there.type == here.type, there.message
    # The excerpt of the text after "LINE" names each its own catalog.
    assert there.message.startswith(here.message.split("\n\nLINE ")[0]), there.message
    if statement.startswith(("UPDATE", "DELETE")):
        assert there.message.endswith("(the Tolvane server refused the statement; nothing was applied)")
    assert contents(catalogs, "lake", "t") == contents(catalogs, "pond", "t")


# Reads on another connection of the database, which never set the host's ca_cert_file the attaching one set.
OTHER_CONNECTION = [
    "SELECT * FROM {c}.main.t ORDER BY id",
    "SELECT count(*) AS n, max(label) AS m FROM {c}.main.t WHERE id > 1",
    "SELECT a.id, b.label FROM {c}.main.t AS a JOIN {c}.main.t AS b ON a.id = b.id + 1 ORDER BY a.id",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", OTHER_CONNECTION)
def test_another_connection_reads_the_catalog_as_the_attaching_one(catalogs, simulator, statement, local_execution):
    def on_other_connection(catalog):
        mode = f"SET tolvane_disable_local_execution = {str(not local_execution).lower()}"
        last = catalogs.execute(f"{mode}; {statement.format(c=catalog)}", other_connection=True)[-1]
        assert last["ok"], last
        return Answer(last["columns"], last["types"], last["rows"])

    assert_same_answer(on_other_connection("lake"), on_other_connection("pond"))


NESTED_COLUMNS = "h HUGEINT, l HUGEINT[], s STRUCT(i INTERVAL, u UHUGEINT, t VARCHAR), m MAP(VARCHAR, INTERVAL)"
NESTED_ROWS = ("(1, [9007199254740992, NULL], {'i': INTERVAL '1.234 seconds', 'u': 7, 't': 'a, ''b'}, "
               "MAP {'k': INTERVAL '2 days'}), (2, [], NULL, MAP {}), (3, NULL, {'i': NULL, 'u': NULL, 't': NULL}, NULL)")
# Nested values of the types read exactly only as text, in the table's columns and computed.
NESTED_READS = [
    "SELECT h, l FROM {c}.main.n ORDER BY h",
    "SELECT s, m FROM {c}.main.n ORDER BY h",
    "SELECT h, [h, h * 2] AS computed, struct_pack(i := s.i, l := l) AS built FROM {c}.main.n ORDER BY h",
    "SELECT h FROM {c}.main.n WHERE l IS NOT NULL AND s.t IS NULL ORDER BY h",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", NESTED_READS)
def test_nested_values_read_exactly_only_as_text_cross_as_text(catalogs, simulator, statement, local_execution):
    create_on_both(catalogs, "n", NESTED_COLUMNS, NESTED_ROWS)
    assert not isinstance(judge(catalogs, simulator, [], statement, local_execution, None, "n"), DuckDBError)


# Each setting the service evaluates otherwise, beside an INSERT ... VALUES that computes nothing under it.
DIFFERING_SETTINGS = [NEW_YORK, JAPANESE, "SET default_collation = 'nocase'", "SET default_order = 'desc'",
                      "SET default_null_order = 'nulls_first'", "SET integer_division = true",
                      "SET ieee_floating_point_ops = false", "SET old_implicit_casting = true",
                      "SET scalar_subquery_error_on_multiple_rows = false", "SET preserve_identifier_case = false"]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("setting", DIFFERING_SETTINGS)
def test_a_differing_setting_leaves_an_insert_of_values_alone(catalogs, simulator, setting, local_execution):
    statement = "INSERT INTO {c}.main.t (id, label) VALUES (7, 'seven'), (8, NULL), (-1, 'x' || 'y')"
    assert not isinstance(judge(catalogs, simulator, [setting], statement, local_execution, None), DuckDBError)


# Columns whose files hold another type than the one declared: ts TIMESTAMP, lt TIMESTAMPTZ and s VARCHAR files under
# TIMESTAMPTZ, TIMESTAMP and TIMESTAMPTZ; d TIMESTAMP files under DATE; n DOUBLE files under INTEGER; w INTEGER files
# under BIGINT. Every file is read in the declared type, instants in UTC as the service reads them, before any
# filter, and a later insert adds files in the declared types.
DRIFTED_ROWS = ("SELECT range::INTEGER AS id, TIMESTAMP '2024-03-09 20:30:00' + range * INTERVAL 5 HOUR AS ts, "
                "TIMESTAMPTZ '2024-03-09 20:30:00+00' + range * INTERVAL 5 HOUR AS lt, "
                "strftime(TIMESTAMP '2024-03-09 20:30:00' + range * INTERVAL 5 HOUR, '%Y-%m-%d %H:%M:%S') AS s, "
                "TIMESTAMP '2024-03-09 20:30:00' + range * INTERVAL 5 HOUR AS d, range * 1.3 AS n, "
                "range::INTEGER AS w FROM range(12)")
DRIFTED_DECLARED = {"ts": {"name": "timestamptz"}, "lt": {"name": "timestamp"}, "s": {"name": "timestamptz"},
                    "d": {"name": "date"}, "n": {"name": "int32"}, "w": {"name": "int64"}}
DRIFTED_COLUMNS = "id INTEGER, ts TIMESTAMPTZ, lt TIMESTAMP, s TIMESTAMPTZ, d DATE, n INTEGER, w BIGINT"
DRIFTED_INSERT = ("INSERT INTO {c}.main.d VALUES (20, TIMESTAMPTZ '2024-03-10 01:00:00+00', TIMESTAMP '2024-03-10 "
                  "01:00:00', TIMESTAMPTZ '2024-03-10 01:00:00+00', DATE '2024-03-10', 5, 3)")
DRIFTED_READS = [
    "SELECT * FROM {c}.main.d ORDER BY id",
    "SELECT id, ts::VARCHAR AS a, lt::VARCHAR AS b, s::VARCHAR AS c FROM {c}.main.d ORDER BY id",
    "SELECT id FROM {c}.main.d WHERE ts < TIMESTAMPTZ '2024-03-10 06:00:00+00' ORDER BY id",
    "SELECT id FROM {c}.main.d WHERE s >= TIMESTAMPTZ '2024-03-10 06:00:00+00' ORDER BY id",
    "SELECT id FROM {c}.main.d WHERE lt = TIMESTAMP '2024-03-10 01:30:00' ORDER BY id",
    "SELECT id, d FROM {c}.main.d ORDER BY d, id LIMIT 3",
    "SELECT id, d FROM {c}.main.d ORDER BY d DESC, id LIMIT 3",
    "SELECT id FROM {c}.main.d WHERE d = DATE '2024-03-10' ORDER BY id",
    "SELECT id, n FROM {c}.main.d ORDER BY n, id LIMIT 4",
    "SELECT id FROM {c}.main.d WHERE n = 5 ORDER BY id",
    "SELECT id FROM {c}.main.d WHERE n IN (4, 13) OR n IS NULL ORDER BY id",
    "SELECT a.id, b.id AS other FROM {c}.main.d a JOIN {c}.main.d b ON a.w = b.w + 1 ORDER BY ALL",
    "SELECT a.id FROM {c}.main.d a WHERE a.n IN (SELECT w FROM {c}.main.d) ORDER BY ALL",
]


@pytest.fixture
def drifted(catalogs, simulator):
    """lake.main.d with the drifted files, and pond.main.d holding the same rows in the declared types."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "d", "rows": DRIFTED_ROWS, "declared_types": DRIFTED_DECLARED, "files": 3}]}]}]})
    files = ", ".join(f"'{path}'" for path in local_files(simulator, ids, "main", "d"))
    names = ", ".join(column.split()[0] for column in DRIFTED_COLUMNS.split(", "))
    catalogs.query(f"SET TimeZone = 'UTC'; CREATE TABLE pond.main.d ({DRIFTED_COLUMNS}); "
                   f"INSERT INTO pond.main.d BY NAME SELECT {names} FROM read_parquet([{files}]); RESET TimeZone")
    return catalogs


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", DRIFTED_READS)
def test_files_of_another_type_are_read_in_the_declared_type(drifted, simulator, statement, local_execution):
    # Routed, a statement on instants is judged under the service's own zone, which routing requires.
    zone = NEW_YORK if local_execution else "SET TimeZone = 'UTC'"
    judge(drifted, simulator, [zone, DRIFTED_INSERT], statement, local_execution, None, "d")


# A table's rowid numbers the rows of its snapshot as a DuckDB table's does; the service has none to give, so what
# it runs must not name it, nor a view it reads (rv numbers r's rows). (statement, where it is refused: never, when
# it is routed, or with local scans too)
ROWID_STATEMENTS = [
    ("SELECT rowid, id FROM {c}.main.r ORDER BY rowid", "routed"),
    ("SELECT id FROM {c}.main.r WHERE rowid = 3", "routed"),
    ("SELECT max(rowid) AS m, count(*) AS n FROM {c}.main.r WHERE id > 1", "routed"),
    ("INSERT INTO {c}.main.r SELECT rowid + 10 FROM {c}.main.r", "routed"),
    ("DELETE FROM {c}.main.r WHERE rowid = 2", "always"),
    ("UPDATE {c}.main.r SET id = 0 WHERE \"ROWID\" > 4", "always"),
    ("DELETE FROM {c}.main.r WHERE id = 2", "never"),
    ("SELECT n, id FROM {c}.main.rv ORDER BY n", "routed"),
    ("SELECT id FROM {c}.main.rv WHERE id > 2 ORDER BY id", "never"),
    ("INSERT INTO {c}.main.r SELECT id + 10 FROM {c}.main.rv", "routed"),
    ("DELETE FROM {c}.main.r WHERE id IN (SELECT id FROM {c}.main.rv WHERE n > 4)", "always"),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement, refused", ROWID_STATEMENTS)
def test_rowid_is_dense_over_the_snapshot_or_refused(catalogs, simulator, statement, refused, local_execution):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "r", "rows": "SELECT range::INTEGER AS id FROM range(7)", "files": 3}]}]}]})
    files = ", ".join(f"'{path}'" for path in local_files(simulator, ids, "main", "r"))
    catalogs.query(f"CREATE TABLE pond.main.r AS FROM read_parquet([{files}])")
    for catalog in ("pond", "lake"):
        catalogs.query(f"CREATE VIEW {catalog}.main.rv AS SELECT rowid AS n, id FROM {catalog}.main.r")
    there = judge(catalogs, simulator, [], statement, local_execution, "rowid", "r")
    assert isinstance(there, DuckDBError) == (refused == "always" or refused == "routed" and not local_execution)


def test_rowid_is_refused_when_a_file_states_no_row_count(catalogs, simulator):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "r", "rows": "SELECT range::INTEGER AS id FROM range(7)", "files": 3, "files_without_counts": [1]}]}]}]})
    catalogs.query("SET tolvane_disable_local_execution = false")
    with pytest.raises(DuckDBError, match="the server states none for some of them"):
        catalogs.query("SELECT rowid, id FROM lake.main.r")
    assert catalogs.query("SELECT count(*) FROM lake.main.r") == [["7"]]


# (statement, the values of its parameters): values of the NULL type, or holding it, for which DuckDB's CREATE TABLE
# AS stores INTEGER.
WRITES_OF_PARAMETERS = [
    ("CREATE TABLE {c}.main.p AS SELECT $1 AS a, $2 AS b, $3 AS s, $4 AS z",
     "SELECT [] AS a, [NULL] AS b, {'k': NULL} AS s, NULL AS z"),
    ("CREATE TABLE {c}.main.p AS SELECT id, ? AS b FROM {c}.main.t", "SELECT [NULL, NULL] AS b"),
    ("CREATE TABLE {c}.main.p AS SELECT ? AS m", "SELECT MAP {'a': NULL} AS m"),
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement, values", WRITES_OF_PARAMETERS)
def test_a_create_table_as_of_null_typed_values_stores_what_duckdb_stores(catalogs, simulator, statement, values,
                                                                          local_execution):
    for catalog in ("pond", "lake"):
        catalogs.query(f"SET tolvane_disable_local_execution = {str(not local_execution).lower()}")
        outcome = catalogs.execute(statement.format(c=catalog), values_sql=values)[-1]
        assert outcome["ok"], outcome
    assert_same_answer(contents(catalogs, "lake", "p"), contents(catalogs, "pond", "p"))
    assert_same_answer(catalogs.answer("DESCRIBE lake.main.p"), catalogs.answer("DESCRIBE pond.main.p"))


@pytest.mark.parametrize("local_execution", [True, False])
def test_an_insert_of_a_union_keeps_its_order(catalogs, simulator, local_execution):
    # No branch reads the table written: DuckDB's own scan would see the rows the earlier branches inserted.
    statement = ("INSERT INTO {c}.main.t SELECT 10 + range, 'a' FROM range(3) UNION ALL SELECT 20 + range, 'b' "
                 "FROM range(3) UNION ALL SELECT 30 + range, 'c' FROM range(3) UNION ALL SELECT 5, 'd'")
    judge(catalogs, simulator, [], statement, local_execution, None)
    unordered = "SELECT * FROM {c}.main.t"
    assert catalogs.answer(unordered.format(c="lake")) == catalogs.answer(unordered.format(c="pond"))


# Texts holding a zero byte, which the engine writes into a literal as it is, compared in filters a scan pushes down;
# each statement calls a tolvane_* function, so that a routed one is served scan by scan.
ZERO_BYTE_FILTERS = [
    "SELECT id FROM {c}.main.z WHERE label = 'a' || chr(0) || 'b' AND tolvane_version() IS NOT NULL",
    "SELECT id FROM {c}.main.z WHERE label IN ('a' || chr(0) || 'b', chr(0), 'ab') AND tolvane_version() IS NOT NULL "
    "ORDER BY id",
    "SELECT id FROM {c}.main.z WHERE label >= 'a' || chr(0) AND tolvane_version() IS NOT NULL ORDER BY id",
    "SELECT id FROM {c}.main.z WHERE label = chr(0) AND tolvane_version() IS NOT NULL",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", ZERO_BYTE_FILTERS)
def test_a_filter_on_a_text_holding_a_zero_byte_keeps_its_literal(catalogs, simulator, statement, local_execution):
    create_on_both(catalogs, "z", "id INTEGER, label VARCHAR",
                   "(1, 'a' || chr(0) || 'b'), (2, chr(0)), (3, 'a'), (4, 'ab'), (5, NULL)")
    assert not isinstance(judge(catalogs, simulator, [], statement, local_execution, None, "z"), DuckDBError)
    assert not any("\0" in entry["text"] for entry in simulator.control("GET", "statements"))


# Intervals of a billion hours or more, computed on the service: the engine writes their time part with more hours
# than its own cast reads back.
WIDE_INTERVALS = [
    "SELECT id, (id::BIGINT * 600000000 || ' hours')::INTERVAL AS i FROM {c}.main.t ORDER BY id",
    "SELECT id, [('-' || id::BIGINT * 600000000 || ' hours 1 year 3 days 0.5 seconds')::INTERVAL, NULL] AS l, "
    "{{'i': (id::BIGINT * 600000001 || ' hours')::INTERVAL}} AS s FROM {c}.main.t ORDER BY id",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", WIDE_INTERVALS)
def test_an_interval_of_a_billion_hours_crosses_the_wire_exactly(catalogs, simulator, statement, local_execution):
    assert not isinstance(judge(catalogs, simulator, [], statement, local_execution, None), DuckDBError)


# A filter on an interval of a billion hours or more, whose literal the service's cast would not read, is kept here.
@pytest.mark.parametrize("local_execution", [True, False])
def test_a_filter_on_an_interval_of_a_billion_hours_is_kept_here(catalogs, simulator, local_execution):
    create_on_both(catalogs, "w", "id INTEGER, i INTERVAL", "(1, INTERVAL 1 DAY), (2, INTERVAL 2 HOUR), (3, NULL)")
    statement = ("SELECT id FROM {c}.main.w WHERE i < '2000000000 hours'::INTERVAL AND tolvane_version() IS NOT NULL "
                 "ORDER BY id")
    assert not isinstance(judge(catalogs, simulator, [], statement, local_execution, None, "w"), DuckDBError)


# A SQL PREPARE may plan its statement without values: what it is, not what it lacks, is why it is refused, when it
# is prepared or when it is executed.
PREPARED = [
    "PREPARE p_{c} AS INSERT INTO {c}.main.t VALUES (?, ?); EXECUTE p_{c}(7, 'seven')",
    "PREPARE p_{c} AS INSERT INTO {c}.main.t SELECT id + ?, label FROM {c}.main.t WHERE id > ?; EXECUTE p_{c}(10, 2)",
]


@pytest.mark.parametrize("local_execution", [True, False])
@pytest.mark.parametrize("statement", PREPARED)
def test_a_prepared_routed_write_is_refused_as_prepared(catalogs, simulator, statement, local_execution):
    there = judge(catalogs, simulator, [], statement, local_execution,
                  "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)")
    assert isinstance(there, DuckDBError) != local_execution


@pytest.mark.parametrize("file_cache", ["false", "true"])
def test_a_local_scan_without_external_access_fails_as_a_file_read_does(catalogs, simulator, tmp_path, file_cache):
    catalogs.query(f"COPY (SELECT 1 AS one) TO '{tmp_path}/one.parquet'; SET tolvane_disable_local_execution = false; "
                   f"SET tolvane_disable_file_cache = {file_cache}; SET enable_external_access = false")
    here = answer(catalogs, f"SELECT * FROM read_parquet('{tmp_path}/one.parquet')")
    there = answer(catalogs, "SELECT * FROM lake.main.t")
    assert isinstance(here, DuckDBError) and isinstance(there, DuckDBError)
    assert there.type == here.type == "Permission", there.message
    # The engine's text would name a file of this client's own; this one names the setting and the table.
    assert there.message == ('Tolvane table "t" cannot be read here: its files are read from object storage, which '
                             "enable_external_access = false forbids"), there.message
    assert "X-Amz-Signature=" not in there.message or "X-Amz-Signature=REDACTED" in there.message
