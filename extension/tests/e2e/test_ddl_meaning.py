"""DDL on a service catalog means what it means on a local DuckDB table, with local scans and with every statement
run on the service: the same statements run on a local copy (the judge) answer the same, fail with the engine's own
message, or, where the service could not keep what the statement asks for, are refused before anything is sent."""
import json

import pytest

from conftest import DuckDBError, is_history_report, outcome_keeping_the_database

ROWS = "SELECT range::INTEGER AS id, (range % 3)::INTEGER AS k FROM range(10)"
MODES = {"local scans": "SET tolvane_disable_local_execution = false",
         "routed": "SET tolvane_disable_local_execution = true"}


@pytest.fixture(params=list(MODES))
def lake(request, duckdb, simulator):
    """Catalog "lake" attached as k, and a local database ref holding the same relations: t and p (10 rows; a
    row-level policy protects p, so the service serves it only through SQL), t2 and one (one column each, empty)
    and the view v."""
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": ROWS}, {"name": "p", "rows": ROWS, "protected": True}],
        "views": [{"name": "v", "sql": "SELECT 1 AS one"}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH ':memory:' AS ref; "
                 f"CREATE TABLE ref.main.t AS {ROWS}; CREATE TABLE ref.main.p AS {ROWS}; "
                 "CREATE VIEW ref.main.v AS SELECT 1 AS one")
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.t2 (a INTEGER); CREATE TABLE {catalog}.main.one (a INTEGER)")
    duckdb.query(MODES[request.param])
    simulator.reset_counters()
    return request.param


def writes(simulator):
    """Every request that could change the service's data: DDL, staging, uploads, commits and writing statements
    (the query history and the signing of files change none)."""
    return [(r["method"], r["path"]) for r in simulator.requests()
            if r["method"] in ("POST", "PATCH", "PUT", "DELETE") and not is_history_report(r)
            and "/sign-files" not in r["path"] and not (r["path"].endswith("/queries/run") and not writes_rows(r))]


def writes_rows(request):
    sql = json.loads(request["body"]).get("sql", "").lstrip().upper()
    return not (sql.startswith("SELECT") or sql.startswith("WITH") or sql.startswith("FROM"))


def answer(duckdb, sql):
    """The whole answer (columns, types and values) of the last statement, or the (type, first line) of its error."""
    try:
        result = duckdb.execute(sql)[-1]
    except IndexError:
        return None
    if not result["ok"]:
        return result["error_type"], result["error"].split("\n")[0]
    return result


def relations(duckdb, catalog):
    return duckdb.query(f"SELECT table_name, column_name, data_type FROM duckdb_columns() WHERE database_name = "
                        f"'{catalog}' ORDER BY ALL")


def contents(duckdb, catalog):
    return {name: answer(duckdb, f"SELECT * FROM {catalog}.main.{name} ORDER BY ALL") for name in ("t", "v")}


# --- no statement crashes the host or raises an internal error ----------------------------------------------------

@pytest.mark.parametrize("sql", ["CREATE INDEX i ON {c}.main.t (id)", "CREATE UNIQUE INDEX i ON {c}.main.t (id)",
                                 "CREATE INDEX i ON {c}.main.t (id, k)"])
def test_create_index_is_refused_before_it_is_planned(duckdb, simulator, lake, sql):
    result = outcome_keeping_the_database(duckdb, sql.format(c="k"))
    assert isinstance(result, DuckDBError)
    assert (result.type, result.message) == ("Binder", "CREATE INDEX on a tolvane catalog is not supported.")
    assert writes(simulator) == []
    duckdb.query(sql.format(c="ref"))


def test_add_primary_key_says_what_is_not_offered(duckdb, simulator, lake):
    result = outcome_keeping_the_database(duckdb, "ALTER TABLE k.main.t ADD PRIMARY KEY (id)")
    assert isinstance(result, DuckDBError) and result.message == (
        "ALTER TABLE ... ADD PRIMARY KEY on a tolvane catalog is not supported: the server keeps no primary keys, "
        "unique constraints or indexes, so it could not enforce it.")
    assert writes(simulator) == []
    duckdb.query("ALTER TABLE ref.main.t ADD PRIMARY KEY (id)")


# The engine copies a plan when it inlines a CTE used twice; the copy must keep reading the service table.
PLAN_COPIES = [
    "WITH w AS NOT MATERIALIZED (SELECT id FROM {c}.main.t WHERE k = 1) SELECT count(*) FROM w a, w b "
    "WHERE a.id = b.id",
    "WITH w AS NOT MATERIALIZED (SELECT id, k FROM {c}.main.t) SELECT a.id, b.k FROM w a JOIN w b ON a.id = b.id "
    "WHERE a.k = 2 ORDER BY a.id LIMIT 2",
]


@pytest.mark.parametrize("table", ["t", "p"])
@pytest.mark.parametrize("sql", PLAN_COPIES)
def test_a_copied_plan_reads_the_table_as_the_original(duckdb, lake, sql, table):
    sql = sql.replace(".main.t", f".main.{table}")
    assert answer(duckdb, sql.format(c="k")) == answer(duckdb, sql.format(c="ref"))


VERIFIED = ["SELECT * FROM {c}.main.t ORDER BY id", "SELECT count(*), sum(id) FROM {c}.main.t WHERE k = 1",
            "SELECT count(*) FROM {c}.main.t2", "SELECT * FROM {c}.main.one"]


@pytest.mark.parametrize("sql", VERIFIED)
def test_engine_verification_compares_equal_or_says_why_it_cannot(duckdb, lake, sql):
    duckdb.query("PRAGMA enable_verification")
    here, judge = answer(duckdb, sql.format(c="k")), answer(duckdb, sql.format(c="ref"))
    duckdb.query("PRAGMA disable_verification")
    assert duckdb.query("SELECT 1", other_connection=True) == [["1"]]
    if lake == "local scans":
        assert here == judge
    else:
        # Verification also runs the statement unoptimized, and routing to the service is an optimizer pass.
        assert "optimizer pass that routes tolvane scans to the server is disabled" in here[1], here
        assert "internal" not in here[0].lower()


# --- clauses the service would not keep -----------------------------------------------------------------------------

CLAUSES = [
    ("CREATE TABLE {c}.main.n (a INTEGER PRIMARY KEY, b INTEGER)", 'CREATE TABLE "n": PRIMARY KEY on column "a"'),
    ("CREATE TABLE {c}.main.n (a INTEGER, b INTEGER, PRIMARY KEY (a, b))",
     'CREATE TABLE "n": PRIMARY KEY on columns "a", "b"'),
    ("CREATE TABLE {c}.main.n (a INTEGER UNIQUE)", 'CREATE TABLE "n": UNIQUE on column "a"'),
    ("CREATE TABLE {c}.main.n (a INTEGER, b INTEGER NOT NULL)", 'CREATE TABLE "n": NOT NULL on column "b"'),
    ("CREATE TABLE {c}.main.n (a INTEGER CHECK (a > 0))", 'CREATE TABLE "n": CHECK on column "a"'),
    ("CREATE TABLE {c}.main.n (a INTEGER, b INTEGER, CHECK (a < b))", 'CREATE TABLE "n": CHECK on columns "a", "b"'),
    ("CREATE TABLE {c}.main.n (a INTEGER DEFAULT 3)", 'CREATE TABLE "n": DEFAULT on column "a"'),
    ("CREATE TABLE {c}.main.n (a INTEGER, g INTEGER AS (a + 1))",
     'CREATE TABLE "n": a generated column (AS ...) on column "g"'),
    ("CREATE TABLE {c}.main.n (a VARCHAR COLLATE nocase)", 'CREATE TABLE "n": COLLATE on column "a"'),
    ("CREATE OR REPLACE TABLE {c}.main.t (id INTEGER PRIMARY KEY)", 'CREATE TABLE "t": PRIMARY KEY on column "id"'),
    ("ALTER TABLE {c}.main.t ADD COLUMN z INTEGER DEFAULT 3", 'ALTER TABLE "t" ADD COLUMN: DEFAULT on column "z"'),
    ("ALTER TABLE {c}.main.t ADD COLUMN z VARCHAR COLLATE nocase",
     'ALTER TABLE "t" ADD COLUMN: COLLATE on column "z"'),
]


@pytest.mark.parametrize("sql, refusal", CLAUSES)
def test_a_clause_the_service_would_not_keep_is_refused_before_anything_is_sent(duckdb, simulator, lake, sql,
                                                                                 refusal):
    before = relations(duckdb, "k")
    result = outcome_keeping_the_database(duckdb, sql.format(c="k"))
    assert isinstance(result, DuckDBError) and result.type == "Binder"
    assert result.message == (refusal + " is not supported on a tolvane catalog: the server keeps only each column's "
                                        "name and type, so it would be neither kept nor enforced.")
    assert writes(simulator) == [] and relations(duckdb, "k") == before
    assert contents(duckdb, "k") == contents(duckdb, "ref")
    duckdb.query(sql.format(c="ref"))


def test_a_foreign_key_is_refused_before_anything_is_sent(duckdb, simulator, lake):
    result = outcome_keeping_the_database(duckdb, "CREATE TABLE k.main.n (a INTEGER REFERENCES k.main.t (id))")
    assert isinstance(result, DuckDBError) and "internal" not in result.type.lower()
    assert writes(simulator) == []


# --- column types the wire types cannot carry ----------------------------------------------------------------------

UNCARRIED = [("INTEGER[3]", "[1, 2, 3]::INTEGER[3]", "VARCHAR"), ("ENUM('x', 'y')", "'x'::ENUM('x', 'y')", "VARCHAR"),
             ("UNION(i INTEGER, s VARCHAR)", "7::UNION(i INTEGER, s VARCHAR)", "VARCHAR"),
             ("TIME_NS", "'12:00:00'::TIME_NS", "VARCHAR"), ("JSON", "'{}'::JSON", "VARCHAR"),
             ("BIGNUM", "12345678901234567890123::BIGNUM", "VARCHAR"), ("BIT", "'101'::BIT", "BLOB"),
             ("STRUCT(e ENUM('x'))", "{'e': 'x'}::STRUCT(e ENUM('x'))", "STRUCT(e VARCHAR)")]
UNCARRIED_STATEMENTS = [("CREATE TABLE {c}.main.n (a {type})", 'CREATE TABLE "n"'),
                        ("CREATE TABLE {c}.main.n AS SELECT {value} AS a", 'CREATE TABLE "n"'),
                        ("ALTER TABLE {c}.main.t ADD COLUMN a {type}", 'ALTER TABLE "t" ADD COLUMN')]


@pytest.mark.parametrize("statement, opening", UNCARRIED_STATEMENTS)
@pytest.mark.parametrize("column_type, value, read_back", UNCARRIED)
def test_a_type_the_wire_types_cannot_carry_is_refused_naming_column_and_type(duckdb, simulator, lake, statement,
                                                                              opening, column_type, value, read_back):
    sql = statement.replace("{type}", column_type).replace("{value}", value)
    result = outcome_keeping_the_database(duckdb, sql.replace("{c}", "k"))
    assert isinstance(result, DuckDBError) and result.type == "Binder"
    assert result.message.startswith(f'{opening}: column "a" has type ') and result.message.endswith(
        f", which a tolvane catalog cannot hold exactly: it would read back as {read_back}. Declare the column with "
        "a type the server keeps."), result.message
    assert writes(simulator) == []
    duckdb.query(sql.replace("{c}", "ref"))


CARRIED = ("a DECIMAL(18,3), b TIMESTAMPTZ, c UUID, d STRUCT(x INTEGER, y VARCHAR[]), e MAP(VARCHAR, DOUBLE), "
           "f SMALLINT, g INTERVAL, h BLOB, i TIMESTAMP_NS, j DATE, k UBIGINT")
CARRIED_ROW = ("12.345, TIMESTAMPTZ '2024-03-10 02:30:00+00', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', "
               "{'x': 1, 'y': ['p', NULL]}, MAP {'m': 1.5}, -32768, "
               "INTERVAL 3 DAY, '\\xAA'::BLOB, TIMESTAMP_NS '2024-01-01 00:00:00.123456789', DATE '2024-02-29', "
               "18446744073709551615")


def test_a_type_the_wire_types_carry_is_kept_exactly_for_a_new_attachment(duckdb, simulator, lake):
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.n ({CARRIED}); INSERT INTO {catalog}.main.n VALUES ({CARRIED_ROW}); "
                     f"CREATE TABLE {catalog}.main.c AS SELECT * FROM {catalog}.main.n")
    duckdb.query("DETACH k; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    for table in ("n", "c"):
        assert answer(duckdb, f"SELECT * FROM k.main.{table}") == answer(duckdb, f"SELECT * FROM ref.main.{table}")


# --- any name the engine allows -------------------------------------------------------------------------------------

QUOTED_NAMES = ['say "hi"', '"', 'a.b', "it's", "Mixed Case"]
# Each run on the service catalog and on the local one, {c} the catalog and {n} the quoted name.
NAMED_TABLE_LIFE = ["CREATE TABLE {c}.main.{n} (id INTEGER, label VARCHAR)",
                    "INSERT INTO {c}.main.{n} VALUES (1, 'one'), (2, NULL)",
                    "INSERT INTO {c}.main.{n} SELECT id + 10, label FROM {c}.main.{n} RETURNING id",
                    "CREATE OR REPLACE TABLE {c}.main.{n} AS SELECT * FROM {c}.main.{n} WHERE id <> 1",
                    "SELECT * FROM {c}.main.{n} ORDER BY id",
                    "SELECT table_name FROM duckdb_tables() WHERE database_name = '{c}' ORDER BY 1",
                    "DROP TABLE {c}.main.{n}",
                    "SELECT table_name FROM duckdb_tables() WHERE database_name = '{c}' ORDER BY 1"]


@pytest.mark.parametrize("name", QUOTED_NAMES)
def test_a_table_of_any_name_is_made_written_read_and_dropped_as_here(duckdb, lake, name):
    quoted = '"' + name.replace('"', '""') + '"'
    for sql in (statement.replace("{n}", quoted) for statement in NAMED_TABLE_LIFE):
        assert answer(duckdb, sql.replace("{c}", "k")) == answer(duckdb, sql.replace("{c}", "ref")), sql


# --- DDL the engine refuses is refused with its messages ------------------------------------------------------------

REFUSED_DDL = [
    "ALTER TABLE {c}.main.t2 RENAME TO t",
    "ALTER TABLE {c}.main.t2 RENAME TO v",
    "CREATE VIEW {c}.main.t AS SELECT 1 AS x",
    "CREATE OR REPLACE VIEW {c}.main.t AS SELECT 1 AS x",
    "CREATE TABLE {c}.main.v (a INTEGER)",
    "CREATE OR REPLACE TABLE {c}.main.v (a INTEGER)",
    "CREATE TABLE {c}.main.v AS SELECT 1 AS a",
    "CREATE OR REPLACE TABLE {c}.main.v AS SELECT 1 AS a",
    "ALTER TABLE {c}.main.t DROP COLUMN nosuch",
    "ALTER TABLE {c}.main.one DROP COLUMN a",
    "ALTER TABLE {c}.main.t ADD COLUMN id INTEGER",
    "DROP TABLE {c}.main.v",
    "DROP TABLE IF EXISTS {c}.main.v",
    "DROP VIEW {c}.main.t",
    "ALTER TABLE {c}.main.v RENAME TO w",
    "CREATE TABLE {c}.main.n AS SELECT (1, 2) AS r",
    "CREATE TABLE {c}.main.n AS SELECT [row(1, 'a')] AS r",
]


@pytest.mark.parametrize("sql", REFUSED_DDL)
def test_ddl_the_engine_refuses_is_refused_with_its_message_before_anything_is_sent(duckdb, simulator, lake, sql):
    before = relations(duckdb, "k")
    here = outcome_keeping_the_database(duckdb, sql.format(c="k"))
    judge = answer(duckdb, sql.format(c="ref"))
    assert isinstance(here, DuckDBError), here
    assert (here.type, here.message.split("\n")[0]) == judge
    assert writes(simulator) == [] and relations(duckdb, "k") == before
    assert contents(duckdb, "k") == contents(duckdb, "ref")


NOTHING_TO_DO = [
    "CREATE TABLE IF NOT EXISTS {c}.main.v (a INTEGER)",
    "CREATE VIEW IF NOT EXISTS {c}.main.t AS SELECT 1 AS x",
    "CREATE TABLE IF NOT EXISTS {c}.main.t AS SELECT 50 AS id, 50 AS k",
    "ALTER TABLE {c}.main.t DROP COLUMN IF EXISTS nosuch",
    "ALTER TABLE {c}.main.t RENAME TO t",
]


@pytest.mark.parametrize("sql", NOTHING_TO_DO)
def test_ddl_with_nothing_to_do_changes_nothing(duckdb, simulator, lake, sql):
    before = relations(duckdb, "k")
    duckdb.query(sql.format(c="k"))
    duckdb.query(sql.format(c="ref"))
    assert relations(duckdb, "k") == before
    assert contents(duckdb, "k") == contents(duckdb, "ref")


# --- a refusal leaves everything as it was --------------------------------------------------------------------------

# Replacements whose rows the service's files could not keep exactly.
INEXACT_REPLACEMENTS = [
    "CREATE OR REPLACE TABLE {c}.main.t AS SELECT id, TIMESTAMP '2024-01-01 10:00:00.123456' - TIMESTAMP "
    "'2024-01-01 00:00:00' AS i FROM {c}.main.t",
    "CREATE OR REPLACE TABLE {c}.main.t AS SELECT id, 9007199254740993::HUGEINT AS h FROM {c}.main.t",
]


@pytest.mark.parametrize("sql", INEXACT_REPLACEMENTS)
def test_a_refused_replacement_keeps_the_table_it_would_replace(duckdb, simulator, lake, sql):
    before = relations(duckdb, "k"), contents(duckdb, "k")
    here = outcome_keeping_the_database(duckdb, sql.format(c="k"))
    assert isinstance(here, DuckDBError) and "cannot store exactly" in here.message, here
    assert not isinstance(outcome_keeping_the_database(duckdb, sql.format(c="ref")), DuckDBError)
    # Routed, the service refuses it as it runs it.
    assert lake == "routed" or writes(simulator) == []
    assert (relations(duckdb, "k"), contents(duckdb, "k")) == before


# --- a replacement that fails keeps the table it replaces ------------------------------------------------------------

REPLACEMENT = "CREATE OR REPLACE TABLE {c}.main.t AS SELECT id, k * 10 AS k FROM {c}.main.t WHERE id < 7"
# How the request fails: refused before anything was applied, a server error whose outcome the client cannot know,
# or applied with its answer lost.
REQUEST_FAILURES = {
    "refused": {"status": 400, "body": json.dumps({"code": "INVALID_ARGUMENT", "message": "refused"})},
    "server error": {"status": 500},
    "answer lost": {"after": True, "drop": True},
}


def table_rows(duckdb, name):
    """The rows of a table of the service catalog, as a new attachment lists it, or None when it has none such."""
    duckdb.query("DETACH k; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    names = [row[0] for row in duckdb.query("SELECT table_name FROM duckdb_tables() WHERE database_name = 'k'")]
    return answer(duckdb, f"SELECT * FROM k.main.{name} ORDER BY ALL") if name in names else None


def replacement_name(duckdb):
    """The name of the one table a replacement of t was built under that the service holds, or None."""
    names = [row[0] for row in duckdb.query("SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' AND "
                                            "table_name LIKE 't\\_\\_tolvane\\_replacement\\_%' ESCAPE '\\'")]
    assert len(names) <= 1, names
    return names[0] if names else None


@pytest.mark.parametrize("failure", list(REQUEST_FAILURES))
@pytest.mark.parametrize("index", range(11))
def test_a_replacement_failing_at_any_request_keeps_every_row_where_its_error_says(duckdb, simulator, lake, index,
                                                                                  failure):
    """DuckDB keeps t when its replacement fails. Here, whichever request fails, t keeps its rows unless the error
    says otherwise, and then the replacement's rows are where it says."""
    duckdb.query("SET tolvane_enable_query_history = false")
    simulator.reset_counters()
    # The fixture's statements may still be reporting to the query history: those reports are not this statement's.
    simulator.add_faults(*({"path": path, "status": None, "times": 0} for path in ("*/queries", "*/queries/*/finish")),
                         dict({"path": "*", "skip": index}, **REQUEST_FAILURES[failure]))
    here = outcome_keeping_the_database(duckdb, REPLACEMENT.format(c="k"))
    sent = [request for request in simulator.requests() if not is_history_report(request)]
    if len(sent) <= index:
        pytest.skip(f"the statement sends {len(sent)} requests")
    old = answer(duckdb, "SELECT * FROM ref.main.t ORDER BY ALL")
    duckdb.query(REPLACEMENT.format(c="ref"))
    new = answer(duckdb, "SELECT * FROM ref.main.t ORDER BY ALL")
    t = table_rows(duckdb, "t")
    built_as = replacement_name(duckdb)
    built = table_rows(duckdb, built_as) if built_as else None
    if not isinstance(here, DuckDBError):
        # A read sent again, or a lost answer of a request whose effect is seen otherwise.
        assert (t, built) == (new, None), sent
        return
    message = here.message
    if "which the statement was to replace, stays as it was" in message:
        assert t == old, message
        if "stays on the server as table" in message or "may now exist on the server" in message:
            assert built is None or built["rows"] == [], message
        else:
            assert built is None, message
    elif "which the statement was to replace, may have been dropped" in message:
        assert f'its replacement is complete as table "{built_as}"' in message and built == new, message
        assert t in (None, old), message
    elif "which the statement was to replace, had been dropped on the server" in message:
        assert (t, built) in ((None, new), (new, None)), message
        assert 'as table "t__tolvane_replacement_' not in message or t is None, message
    else:
        # Nothing of the replacement was applied, or, sent whole to the service, all of it or none.
        assert built is None and (t == old or " is unknown (" in message and t == new), message


# A column added under the name of a dropped one: DuckDB reads it as NULL; the service's files still hold the old
# values under that name, so the addition is refused until the table's files are rewritten.
READDED = ["ALTER TABLE {c}.main.t ADD COLUMN k INTEGER", "ALTER TABLE {c}.main.t ADD COLUMN K VARCHAR",
           "ALTER TABLE {c}.main.t ADD COLUMN k INTEGER[]"]


@pytest.mark.parametrize("sql", READDED)
def test_a_column_added_under_a_dropped_name_never_reads_the_old_values(duckdb, simulator, lake, sql):
    for catalog in ("k", "ref"):
        duckdb.query(f"ALTER TABLE {catalog}.main.t DROP COLUMN k")
    before = relations(duckdb, "k"), contents(duckdb, "k")
    simulator.reset_counters()
    here = outcome_keeping_the_database(duckdb, sql.format(c="k"))
    duckdb.query(sql.format(c="ref"))
    assert isinstance(here, DuckDBError) and "still hold values under that name" in here.message, here
    assert writes(simulator) == [] and (relations(duckdb, "k"), contents(duckdb, "k")) == before
    # Once the files are written anew the column can come back, and it reads as NULL, as it does in DuckDB.
    duckdb.query("SET tolvane_disable_local_execution = false; "
                 "CREATE OR REPLACE TABLE k.main.t AS SELECT * FROM k.main.t")
    duckdb.query(MODES[lake])
    duckdb.query(sql.format(c="k"))
    duckdb.query("DELETE FROM k.main.t WHERE id = 1; DELETE FROM ref.main.t WHERE id = 1")
    assert relations(duckdb, "k") == relations(duckdb, "ref")
    assert contents(duckdb, "k") == contents(duckdb, "ref")
    duckdb.query("DETACH k; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert contents(duckdb, "k") == contents(duckdb, "ref")


# --- views keep the column names they were given ----------------------------------------------------------------------

# (statement, the view it makes)
ALIASED_VIEWS = [
    ("CREATE VIEW {c}.main.w(c0, c1) AS SELECT id, k * 10 FROM {c}.main.t", "w"),
    ("CREATE VIEW {c}.main.w(c0) AS SELECT id, k * 10 FROM {c}.main.t", "w"),
    ("CREATE OR REPLACE VIEW {c}.main.v(c0, c1) AS SELECT k, count(*) FROM {c}.main.t GROUP BY k", "v"),
    ("CREATE VIEW {c}.main.w(c0, c1) AS SELECT id, k FROM {c}.main.t UNION ALL SELECT k, id FROM {c}.main.t", "w"),
]


@pytest.mark.parametrize("sql, view", ALIASED_VIEWS)
def test_a_view_keeps_the_column_names_it_was_given(duckdb, simulator, lake, sql, view):
    for catalog in ("k", "ref"):
        duckdb.query(sql.format(c=catalog))
    read = f"SELECT * FROM {{c}}.main.{view} ORDER BY ALL"
    assert answer(duckdb, read.format(c="k")) == answer(duckdb, read.format(c="ref"))
    assert relations(duckdb, "k") == relations(duckdb, "ref")
    duckdb.query("DETACH k; ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    duckdb.query(MODES[lake])
    assert answer(duckdb, read.format(c="k")) == answer(duckdb, read.format(c="ref"))


# --- another client gives a name to another table ----------------------------------------------------------------------

# What another client does ({c}: its catalog), then what this one runs, each statement compared: as in DuckDB, a name
# means at the next statement the table the service gives it then, for reads and writes alike.
MOVED_NAMES = [
    ("ALTER TABLE {c}.main.t RENAME TO t_old; CREATE TABLE {c}.main.t AS SELECT 100 + range AS id, 7 AS k "
     "FROM range(3)",
     ["SELECT * FROM {c}.main.t ORDER BY ALL", "INSERT INTO {c}.main.t VALUES (1, 1)",
      "DELETE FROM {c}.main.t WHERE id = 101", "SELECT * FROM {c}.main.t ORDER BY ALL",
      "SELECT * FROM {c}.main.t_old ORDER BY ALL"]),
    ("ALTER TABLE {c}.main.t RENAME TO t_old; ALTER TABLE {c}.main.t2 RENAME TO t",
     ["SELECT count(*) FROM {c}.main.t, {c}.main.t_old", "INSERT INTO {c}.main.t VALUES (5)",
      "SELECT * FROM {c}.main.t", "SELECT count(*) FROM {c}.main.t_old"]),
    ("DROP TABLE {c}.main.t; CREATE TABLE {c}.main.t AS SELECT 'x' AS id",
     ["SELECT * FROM {c}.main.t", "SELECT * FROM {c}.main.t, {c}.main.one"]),
    ("ALTER TABLE {c}.main.t RENAME TO t_old", ["SELECT * FROM {c}.main.t", "SELECT count(*) FROM {c}.main.t_old"]),
]


@pytest.mark.parametrize("change, statements", MOVED_NAMES)
def test_a_name_another_client_gave_to_another_table_means_that_table_at_the_next_statement(duckdb, lake, change,
                                                                                            statements):
    # The other client is an attachment of its own: nothing it knows is shared with k's.
    duckdb.query("ATTACH 'tolvane:s' AS k2 (TYPE tolvane)")
    duckdb.query(MODES[lake])
    for catalog in ("k", "ref"):
        duckdb.query(f"SELECT * FROM {catalog}.main.t, {catalog}.main.t2")
    for other in ("k2", "ref"):
        duckdb.query(change.format(c=other), other_connection=True)
    for sql in statements:
        assert answer(duckdb, sql.format(c="k")) == answer(duckdb, sql.format(c="ref")), sql


def test_a_table_this_client_made_and_another_dropped_is_gone_at_the_next_statement(duckdb, lake):
    """The service's listing is then as it was before the create, under the same entity tag."""
    duckdb.query("ATTACH 'tolvane:s' AS k2 (TYPE tolvane)")
    duckdb.query(MODES[lake])
    for catalog in ("k", "ref"):
        duckdb.query(f"SELECT * FROM {catalog}.main.t; CREATE TABLE {catalog}.main.n (a INTEGER)")
    for other in ("k2", "ref"):
        duckdb.query(f"DROP TABLE {other}.main.n", other_connection=True)
    for sql in ["INSERT INTO {c}.main.n VALUES (1)", "SELECT * FROM {c}.main.n",
                "SELECT table_name FROM duckdb_tables() WHERE database_name = '{c}' ORDER BY ALL"]:
        assert answer(duckdb, sql.format(c="k")) == answer(duckdb, sql.format(c="ref")), sql


def round_trips_in_series(requests):
    """The longest chain of requests each of which went out after the one before it was answered."""
    ordered = sorted(requests, key=lambda r: r["received"])
    chain = []
    for i, request in enumerate(ordered):
        chain.append(1 + max((chain[j] for j in range(i) if ordered[j]["answered"] <= request["received"]),
                             default=0))
    return max(chain, default=0)


# (statement, the mode it costs this in or None for both, the requests that go out beside the check of the
# schema's listing, as (method, path under the table t), the round trips in series): a write checks that its
# table's name still names that table alongside the first request it sends anyway, so the check costs no round trip
# of its own, unless all it sends changes data, which waits for the check's answer.
WRITE_ROUND_TRIPS = [
    ("INSERT INTO k.main.t VALUES (20, 2)", "local scans", [("POST", "/files/staging")], 3),
    ("INSERT INTO k.main.t VALUES (20, 2)", "routed", [], 2),
    ("DELETE FROM k.main.t WHERE id = 3", None, [("GET", "/snapshot")], 2),
    ("UPDATE k.main.t SET k = 9 WHERE id = 3", None, [("GET", "/snapshot")], 2),
    ("CREATE TABLE k.main.n (a INTEGER)", None, [], 3),
    ("ALTER TABLE k.main.t ADD COLUMN z INTEGER", None, [("GET", "/snapshot")], 2),
    ("DROP TABLE k.main.t2", None, [], 2),
]


@pytest.mark.parametrize("sql, mode, together, trips", WRITE_ROUND_TRIPS)
def test_a_write_checks_its_tables_name_alongside_the_requests_it_sends_anyway(duckdb, simulator, lake, sql, mode,
                                                                               together, trips):
    if mode not in (None, lake):
        pytest.skip(f"costs this {mode}")
    duckdb.query("SET tolvane_enable_query_history = false; SELECT * FROM k.main.t, k.main.t2")
    ids = simulator.control("GET", "catalogs")["lake"]
    listing = f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables"
    table = f"{listing}/{ids['schemas']['main']['tables']['t']['id']}"
    # The listing is checked by the catalog's version, which the catalogs' listing gives.
    check_path = "/federation/catalogs"
    first = [("GET", check_path)] + [(method, table + path) for method, path in together]
    simulator.reset_counters()
    # Each answer of the first requests waits until all of them arrived: asked one after the other, the statement
    # would wait it out.
    if together:
        simulator.add_faults(*({"method": method, "path": path, "status": None, "delay_seconds": 30,
                                "until": [f"{m} {p}" for m, p in first]} for method, path in first))
    duckdb.query(sql)
    # The fixture's statements may still be reporting to the query history: those reports are not this statement's.
    sent = [r for r in simulator.requests() if r["method"] != "OBJECT GET" and not is_history_report(r)]
    assert sorted((r["method"], r["path"]) for r in sent[:len(first)]) == sorted(first), sent
    assert not [r for r in sent if (r["method"], r["path"]) == ("GET", listing)], sent
    assert max(r["received"] for r in sent[:len(first)]) < min(r["answered"] for r in sent[:len(first)]), sent
    assert round_trips_in_series(sent) == trips, sent


# --- smaller ----------------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("sql", ["CREATE TABLE k.main.n (a INTEGER) PARTITIONED BY (a)",
                                 "CREATE TABLE k.main.n PARTITIONED BY (a) AS SELECT 1 AS a"])
def test_partitioned_by_is_refused_in_both_forms(duckdb, simulator, lake, sql):
    result = outcome_keeping_the_database(duckdb, sql)
    assert isinstance(result, DuckDBError)
    assert (result.type, result.message) == ("Catalog",
                                             "PARTITIONED BY is not supported for tables in a tolvane catalog")
    assert writes(simulator) == []


def test_a_prepared_write_sent_to_the_service_is_refused_with_advice_that_fits(duckdb, simulator, lake):
    if lake != "routed":
        pytest.skip("only a write the service runs needs its values in its text")
    result = outcome_keeping_the_database(duckdb, "PREPARE p AS INSERT INTO k.main.t VALUES ($1, $2)")
    assert isinstance(result, DuckDBError) and "tolvane_cached" not in result.message
    # What it is, not the values it is planned without, is why the service cannot run it.
    assert "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)" in \
        result.message


# --- IF [NOT] EXISTS over what another client made or dropped meanwhile -----------------------------------------

def column(name):
    return {"name": name, "nullable": True, "data_type": {"name": "int32"}}


# (the other client's change on the service, as (method, path under the catalog, body), and locally; the statement;
# what runs after it). The other client changes the service after this client's transaction read the listing;
# where this client's own check of the listing would see the change, a fault rule answers this client's request as
# the service would once the change came between: a create answered 409 after the other client's create was applied,
# an ALTER answered 404 before the other client's drop.
ALREADY_EXISTS = {"status": 409, "body": '{"code": "ALREADY_EXISTS", "message": "exists"}'}
MEANWHILE = {
    "schema made": (("POST", "/schemas", {"name": "s2"}), "CREATE SCHEMA {c}.s2",
                    "CREATE SCHEMA IF NOT EXISTS {c}.s2", "CREATE TABLE {c}.s2.x (a INTEGER)", None),
    "table made": (None, "CREATE TABLE {c}.main.n (a INTEGER)", "CREATE TABLE IF NOT EXISTS {c}.main.n (a INTEGER)",
                   "INSERT INTO {c}.main.n VALUES (1)",
                   dict(ALREADY_EXISTS, method="POST", path="/schemas/{main}/tables", after=True)),
    "view made": (("POST", "/schemas/{main}/views", {"name": "w", "sql": "SELECT 2 AS two", "columns": [column("two")]}),
                  "CREATE VIEW {c}.main.w AS SELECT 2 AS two", "CREATE VIEW IF NOT EXISTS {c}.main.w AS SELECT 2 AS two",
                  "SELECT * FROM {c}.main.w", None),
    "column added": (("PATCH", "/schemas/{main}/tables/{t}", {"add_columns": [column("z")]}),
                     "ALTER TABLE {c}.main.t ADD COLUMN z INTEGER", "ALTER TABLE {c}.main.t ADD COLUMN IF NOT EXISTS z INTEGER",
                     "SELECT * FROM {c}.main.t ORDER BY ALL", None),
    "column dropped": (("PATCH", "/schemas/{main}/tables/{t}", {"drop_columns": ["k"]}),
                       "ALTER TABLE {c}.main.t DROP COLUMN k", "ALTER TABLE {c}.main.t DROP COLUMN IF EXISTS k",
                       "SELECT * FROM {c}.main.t ORDER BY ALL", None),
    "table dropped before an alter": (("DELETE", "/schemas/{main}/tables/{t}", None), "DROP TABLE {c}.main.t",
                                      "ALTER TABLE IF EXISTS {c}.main.t ADD COLUMN z INTEGER",
                                      "CREATE TABLE {c}.main.t (a INTEGER)",
                                      {"method": "PATCH", "path": "/schemas/{main}/tables/{t}", "status": 404,
                                       "body": '{"code": "NOT_FOUND", "message": "no such table"}'}),
    "table dropped": (("DELETE", "/schemas/{main}/tables/{t}", None), "DROP TABLE {c}.main.t",
                      "DROP TABLE IF EXISTS {c}.main.t", "CREATE TABLE {c}.main.t (a INTEGER)", None),
    "view dropped": (("DELETE", "/schemas/{main}/views/{v}", None), "DROP VIEW {c}.main.v",
                     "DROP VIEW IF EXISTS {c}.main.v", "CREATE VIEW {c}.main.v AS SELECT 3 AS three", None),
}


def service_ids(simulator):
    [catalog] = [c for c in simulator.get_json("/federation/catalogs") if c["name"] == "lake"]
    base = f"/federation/catalogs/{catalog['id']}"
    [main] = [s for s in simulator.get_json(base + "/schemas") if s["name"] == "main"]

    def named(kind):
        return {r["name"]: r["id"] for r in simulator.get_json(f"{base}/schemas/{main['id']}/{kind}")}

    return base, {"main": main["id"], "t": named("tables")["t"], "v": named("views")["v"]}


@pytest.mark.parametrize("case", list(MEANWHILE))
def test_if_exists_forms_mean_success_when_the_service_shows_another_client_made_it_so(duckdb, simulator, lake,
                                                                                       case):
    change, local_change, sql, after, fault = MEANWHILE[case]
    base, ids = service_ids(simulator)

    def other_client_changes():
        method, path, body = change
        status, _, text = simulator.request(method, base + path.format(**ids), body)
        assert status < 300, text

    # The transaction's names come from the listing it read first, which the other client's change makes stale.
    duckdb.query("BEGIN; SELECT count(*) FROM k.main.t")
    if fault:
        simulator.add_faults(dict(fault, path=base + fault["path"].format(**ids)))
    elif change:
        other_client_changes()
    simulator.reset_counters()
    here = answer(duckdb, sql.format(c="k"))
    duckdb.query("COMMIT")
    # This client's request went, and the service answered what it knows now.
    assert [r for r in writes(simulator) if r[1].startswith(base)], simulator.requests()
    if fault and change:
        other_client_changes()
    duckdb.query(local_change.format(c="ref"))
    judge = answer(duckdb, sql.format(c="ref"))
    assert isinstance(here, dict) and isinstance(judge, dict), (here, judge)
    assert answer(duckdb, after.format(c="k")) == answer(duckdb, after.format(c="ref"))
    assert relations(duckdb, "k") == relations(duckdb, "ref")
