"""What a statement answers through the service is what it answers here: each statement runs routed to the
service and then locally over the same files, and the two answers must have the same column names, types and
values. The service reads each table in its declared columns, sends every value in its JSON wire form, binds
parameters by their wire types, stores its own writes exactly or refuses them, and knows the catalogs' views."""
import pytest

from conftest import assert_same_answer

TABLES = [
    {"name": "t", "rows": "SELECT range::INTEGER AS id, 'row ' || range AS label FROM range(3)", "files": 2},
    {"name": "big", "rows": "SELECT 1152921504606846976::HUGEINT AS h, 18446744073709551616::UHUGEINT AS u, "
                            "TIMESTAMP_S '2024-01-01 00:00:01' AS s, TIMESTAMP_MS '2024-01-01 00:00:01.5' AS ms"},
    {"name": "odd", "rows": "SELECT 'nan'::DOUBLE AS d, '-infinity'::FLOAT AS f, 'infinity'::DATE AS day, "
                            "['-infinity'::TIMESTAMP, NULL] AS stamps, 'infinity'::TIMESTAMPTZ AS tz, "
                            "0.00000000000000000000000000000000000001::DECIMAL(38,38) AS tiny, "
                            "[1, 2]::INTEGER[2] AS pair, union_value(n := 1)::UNION(n INTEGER, s VARCHAR) AS u, "
                            "MAP {'a': 1, 'b': NULL} AS m"},
]


@pytest.fixture
def lake(duckdb, simulator):
    simulator.load({"catalogs": [
        {"name": "lake", "schemas": [{"name": "main", "tables": TABLES,
                                      "views": [{"name": "v", "sql": "SELECT id * 10 AS tens FROM main.t"},
                                                {"name": "named", "sql": "SELECT id FROM lake.main.t"}]}]},
        {"name": "other", "schemas": [{"name": "main", "tables": [
            {"name": "o", "rows": "SELECT range::INTEGER AS id FROM range(2)"}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
                 f"ATTACH 'tolvane:s' AS o (TYPE tolvane, CATALOG 'other'); SET ca_cert_file = '{simulator.ca_file}'; "
                 "CREATE TABLE memory.main.loc AS SELECT range::INTEGER AS id FROM range(2)")
    return duckdb


def routed_and_local(duckdb, statement, values_sql=None):
    """The answers of the statement routed to the service, then run locally."""
    answers = []
    for disabled in ("true", "false"):
        duckdb.query(f"SET tolvane_disable_local_execution = {disabled}")
        answers.append(duckdb.answer(statement, values_sql))
    return answers


# Statements over tables whose files hold other types than the tables declare, values JSON has no literal for, and
# values whose wire form is the engine's text.
READS = [
    "SELECT typeof(h) AS th, h::VARCHAR AS h, typeof(u) AS tu, u::VARCHAR AS u, typeof(sum(h)) AS ts "
    "FROM k.main.big GROUP BY ALL",
    "SELECT typeof(s), s::VARCHAR, typeof(ms), ms::VARCHAR FROM k.main.big",
    "SELECT d, f, day, stamps, tz, tiny FROM k.main.odd",
    "SELECT pair, u, m FROM k.main.odd",
    "SELECT [id, id + 1]::INTEGER[2] AS a, MAP {label: id} AS m, 'nan'::DOUBLE AS n, 'infinity'::DATE AS i "
    "FROM k.main.t ORDER BY id",
    # Served scan by scan (loc is local): the scan brings across values the statement only filters on.
    "SELECT count(*) AS n, min(loc.id) AS low FROM k.main.odd, loc WHERE d <> 0 OR day > DATE '2000-01-01'",
    "SELECT tens FROM k.main.v ORDER BY 1",
    # The service's definition names the catalog by the service's name; here it is attached as k.
    "SELECT id FROM k.main.named ORDER BY 1",
]


@pytest.mark.parametrize("statement", READS)
def test_a_routed_read_answers_as_the_local_one(lake, simulator, statement):
    routed, local = routed_and_local(lake, statement)
    assert simulator.control("GET", "statements"), "the statement must reach the service"
    assert_same_answer(routed, local)


# (the columns of a table made alike through the catalog and here, an INSERT ... RETURNING into table {t})
RETURNING_INSERTS = [
    ("id INTEGER, tags VARCHAR[], point STRUCT(x INTEGER, y VARCHAR)",
     "INSERT INTO {t} VALUES (1, ['a', NULL], {'x': 2, 'y': 'b'}), (2, [], NULL) RETURNING *"),
    ("m MAP(VARCHAR, DOUBLE), deep STRUCT(days DATE[], sub STRUCT(d DECIMAL(10,2), b BLOB))",
     "INSERT INTO {t} VALUES (MAP {'a': 1.5, 'b': NULL}, {'days': [DATE '2024-01-01', NULL], "
     "'sub': {'d': 1.25, 'b': '\\x00\\xff'::BLOB}}) RETURNING deep, m, [m, m] AS maps"),
    ("id INTEGER, u UUID, z TIMESTAMPTZ, tt TIMETZ",
     "INSERT INTO {t} VALUES (1, '0b3c4f1e-6d8e-4b8a-9c2d-1f2e3d4c5b6a', TIMESTAMPTZ '2024-01-01 12:00:00+02', "
     "TIMETZ '12:00:00+00') RETURNING *, id + 1, 'nan'::DOUBLE AS n, 1.5::FLOAT AS f, ['-infinity'::DATE] AS d, "
     "{'f': 'infinity'::FLOAT} AS s, [{'a': NULL}] AS nulls, 'x'::ENUM('x', 'y') AS e, ['{\"a\": 1}'::JSON] AS j"),
    ("id INTEGER",
     "INSERT INTO {t} VALUES (1) RETURNING id, id, {'a': NULL, 'b': [NULL]} AS v, [] AS e, MAP {} AS m"),
    ("id INTEGER, s STRUCT(\"a b\" INTEGER, \"q\"\"\" VARCHAR)",
     "INSERT INTO {t} VALUES (1, {'a b': 1, 'q\"': 'x'}) RETURNING s, [s]"),
    # No row written, none returned.
    ("id INTEGER", "INSERT INTO {t} SELECT range FROM range(3) WHERE range > 5 RETURNING [id] AS l"),
    # More rows than one chunk of the answer holds, values computed on the service.
    ("id INTEGER", "INSERT INTO {t} SELECT range FROM range(3000) "
                   "RETURNING [id, NULL]::INTEGER[2] AS pair, {'id': id, 'tags': [id::VARCHAR]} AS s"),
]


@pytest.mark.parametrize("columns, insert", RETURNING_INSERTS)
def test_a_routed_insert_returns_what_it_returns_into_a_local_table(lake, simulator, columns, insert):
    lake.query(f"CREATE TABLE k.main.r ({columns}); CREATE TABLE memory.main.r ({columns}); "
               "SET tolvane_disable_local_execution = true")
    routed = lake.answer(insert.replace("{t}", "k.main.r"))
    sent = simulator.control("GET", "statements")
    assert len(sent) == 1 and sent[0]["text"].startswith("INSERT INTO lake.main.r "), sent
    assert_same_answer(routed, lake.answer(insert.replace("{t}", "memory.main.r")))
    assert_same_answer(lake.answer("SELECT * FROM k.main.r ORDER BY ALL"),
                       lake.answer("SELECT * FROM memory.main.r ORDER BY ALL"))


# (DDL through the catalog, a read after it)
CHANGED_COLUMNS = [
    ("ALTER TABLE k.main.t ADD COLUMN extra DATE", "SELECT * FROM k.main.t ORDER BY id"),
    ("ALTER TABLE k.main.t DROP COLUMN label", "SELECT * FROM k.main.t ORDER BY id"),
]


@pytest.mark.parametrize("ddl, statement", CHANGED_COLUMNS)
def test_a_routed_read_sees_the_columns_the_catalog_holds(lake, simulator, ddl, statement):
    lake.query(ddl)
    routed, local = routed_and_local(lake, statement)
    assert_same_answer(routed, local)


# (a value bound to a parameter, as the engine's literal; the package hands it back as its own value)
PARAMETERS = ["DATE '2024-01-02'", "'0b3c4f1e-6d8e-4b8a-9c2d-1f2e3d4c5b6a'::UUID", "1.50::DECIMAL(10,2)",
              "[1, 2]", "'\\x00\\x01'::BLOB", "INTERVAL '2 days 3 hours'", "{'a': 1, 'b': 'x'}",
              "TIMESTAMPTZ '2024-01-01 12:00:00+02'", "[{'k': 1.5}]"]


# Values of the NULL type, which the package binds as DuckDB's "NULL" type, alone or inside a LIST, STRUCT or MAP.
NULL_PARAMETERS = ["NULL", "[NULL]", "[]", "{'a': NULL}", "[[NULL], NULL]", "MAP {1: NULL}"]


@pytest.mark.parametrize("value", PARAMETERS + NULL_PARAMETERS)
def test_a_routed_read_binds_each_parameter_as_its_type(lake, simulator, value):
    routed, local = routed_and_local(lake, "SELECT ? AS v, typeof(?) AS t, count(label) AS n FROM k.main.t",
                                     values_sql=f"SELECT {value}, {value}")
    # The wire has no NULL type: a value nesting it is kept here and only the table's scan is sent.
    sent_whole = value not in NULL_PARAMETERS[1:]
    assert bool(simulator.control("GET", "statements")[-1]["parameters"]) == sent_whole
    assert_same_answer(routed, local)


@pytest.mark.parametrize("value", PARAMETERS)
def test_a_table_created_through_the_service_from_a_parameter_takes_its_type(lake, simulator, value):
    lake.query("SET tolvane_disable_local_execution = true")
    assert lake.answer("CREATE TABLE k.main.c AS SELECT ? AS v", values_sql=f"SELECT {value}").rows == [["1"]]
    assert simulator.control("GET", "statements")[-1]["parameters"], "the value must reach the service"
    lake.query("SET tolvane_disable_local_execution = false")
    assert_same_answer(lake.answer("SELECT v, typeof(v) AS t FROM k.main.c"),
                       lake.answer("SELECT ? AS v, typeof(?) AS t", values_sql=f"SELECT {value}, {value}"))


# Definitions of views created through the catalog that name it by the name it is attached under
CREATED_VIEWS = [
    "SELECT id * 2 AS d FROM k.main.t",
    "SELECT t.id, b.h::VARCHAR AS h FROM k.main.t, k.main.big AS b",
    "SELECT id FROM k.main.t WHERE id IN (SELECT id FROM k.main.t WHERE id > 0)",
    "WITH c AS (SELECT id FROM k.main.t) SELECT count(*) AS n FROM c",
    "SELECT k.main.t.id FROM k.main.t",
]


@pytest.mark.parametrize("definition", CREATED_VIEWS)
def test_a_view_created_through_the_catalog_reads_alike_routed_and_here(lake, simulator, definition):
    lake.query(f"CREATE VIEW k.main.w AS {definition}")
    routed, local = routed_and_local(lake, "SELECT * FROM k.main.w ORDER BY ALL")
    assert_same_answer(routed, local)


def test_a_statement_naming_two_attached_catalogs_runs_on_the_service(lake, simulator):
    routed, local = routed_and_local(lake, "SELECT count(*) AS n FROM k.main.t JOIN o.main.o USING (id)")
    assert_same_answer(routed, local)


def test_a_table_replaced_through_the_service_reads_in_its_new_columns(lake, simulator):
    lake.query("SET tolvane_disable_local_execution = true")
    lake.query("CREATE OR REPLACE TABLE k.main.t AS SELECT 1 AS x, DATE '2024-01-01' AS d")
    routed, local = routed_and_local(lake, "SELECT * FROM k.main.t")
    assert_same_answer(routed, local)
    assert routed.columns == ["x", "d"] and routed.rows == [["1", "2024-01-01"]]


# (a routed write of a value the service's files cannot keep exactly, computed there from a table, and a read of what
# it would have changed: a value known here is refused before it is sent)
INEXACT_WRITES = [
    ("CREATE TABLE k.main.c AS SELECT (id + 9007199254740993)::HUGEINT AS h FROM k.main.t",
     "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' ORDER BY 1"),
    ("CREATE TABLE k.main.c AS SELECT TIMETZ '12:00:00+02' + to_minutes(id) AS tt FROM k.main.t",
     "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' ORDER BY 1"),
    ("UPDATE k.main.big SET u = greatest(u, 340282366920938463463374607431768211455)", "SELECT u, h FROM k.main.big"),
    ("UPDATE k.main.big SET h = h + 1", "SELECT u, h FROM k.main.big"),
]


@pytest.mark.parametrize("statement, read", INEXACT_WRITES)
def test_a_routed_write_the_service_cannot_store_exactly_fails_and_changes_nothing(lake, simulator, statement, read):
    lake.query("SET tolvane_disable_local_execution = true")
    before = lake.answer(read)
    failure = lake.execute(statement)[-1]
    assert not failure["ok"] and "cannot store exactly; nothing was written" in failure["error"]
    lake.query("SET tolvane_disable_local_execution = false")
    assert_same_answer(lake.answer(read), before)


def listed(simulator, catalog="lake"):
    """The service's tables (with their columns) and views of the catalog's schema main."""
    ids = simulator.control("GET", "catalogs")[catalog]
    base = f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/"
    return ([(t["name"], [c["name"] for c in t["columns"]]) for t in simulator.get_json(base + "tables")],
            [v["name"] for v in simulator.get_json(base + "views")])


# DDL that would leave two relations of one name, or a table no statement can read
IMPOSSIBLE_DDL = [
    "ALTER TABLE k.main.t RENAME TO big",
    "ALTER TABLE k.main.t RENAME TO V",
    "CREATE VIEW k.main.t AS SELECT 1 AS one",
    "CREATE TABLE k.main.v (a INTEGER)",
    "ALTER TABLE k.main.t DROP COLUMN missing",
    "ALTER TABLE o.main.o DROP COLUMN id",
]


@pytest.mark.parametrize("statement", IMPOSSIBLE_DDL)
def test_ddl_the_service_cannot_hold_fails_and_changes_nothing(lake, simulator, statement):
    before = listed(simulator), listed(simulator, "other")
    failure = lake.execute(statement)[-1]
    assert not failure["ok"] and "internal" not in failure["error_type"].lower(), failure
    assert (listed(simulator), listed(simulator, "other")) == before
