"""Tables of an attached catalog as the engine shows them, against the service simulator: the catalog functions
and information_schema, DESCRIBE, lazy loading, declared column types as the wire describes them, and the
reconciliation of a guessed type with the type the Parquet files hold."""
import json

import pytest

from conftest import assert_refused_normally, outcome_keeping_the_database

DECIMAL_WARNING = (
    "[tolvane] WARNING: column \"prices.amount\" is typed DECIMAL(18,3) by the catalog but DECIMAL(10,2) in the "
    "Parquet file; using the file's type. The server sent a parameter-less type_name with no precision/scale \u2014 "
    "upgrade the backend so /tables returns a full `data_type` for this column.")

LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "t", "rows": "SELECT range::INTEGER AS id, 'x' AS name FROM range(3)", "description": "facts",
     "column_descriptions": {"id": "the key"}}],
    "views": [{"name": "v", "sql": "SELECT 42 AS answer"}]}]}]}


def attach(duckdb, simulator, description):
    simulator.load(description)
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")


def one_table(name, rows, **spec):
    return {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        dict({"name": name, "rows": rows}, **spec)]}]}]}


def conditional(request):
    return "if-none-match" in map(str.lower, request["headers"])


def listings_of(simulator, suffix):
    """The listings asked in full: a later statement's check whether a listing changed is conditional."""
    return sum(1 for r in simulator.requests() if r["path"].endswith(suffix) and not conditional(r))


def count_of(simulator, suffix):
    return sum(count for key, count in simulator.counters().items() if key.endswith(suffix))


@pytest.fixture
def lake(duckdb, simulator):
    attach(duckdb, simulator, LAKE)
    return duckdb


CATALOG_VIEWS = [
    ("SELECT table_name, comment, estimated_size IS NULL OR estimated_size >= 0 FROM duckdb_tables() "
     "WHERE database_name = 'k'", [["t", "facts", "true"]]),
    ("SELECT table_name, column_name, data_type, comment FROM duckdb_columns() WHERE database_name = 'k' "
     "ORDER BY table_name, column_index",
     [["t", "id", "INTEGER", "the key"], ["t", "name", "VARCHAR", None], ["v", "answer", "INTEGER", None]]),
    ("SELECT view_name, sql FROM duckdb_views() WHERE database_name = 'k'",
     [["v", "CREATE VIEW v AS SELECT 42 AS answer;"]]),
    ("SELECT table_name, table_type, TABLE_COMMENT FROM information_schema.tables WHERE table_catalog = 'k' "
     "ORDER BY 1", [["t", "BASE TABLE", "facts"], ["v", "VIEW", None]]),
    ("SELECT table_name, column_name, data_type, COLUMN_COMMENT FROM information_schema.columns "
     "WHERE table_catalog = 'k' ORDER BY table_name, ordinal_position",
     [["t", "id", "INTEGER", "the key"], ["t", "name", "VARCHAR", None], ["v", "answer", "INTEGER", None]]),
    ("SELECT name, column_names, column_types FROM (SHOW ALL TABLES) WHERE database = 'k' ORDER BY 1",
     [["t", "[id, name]", "[INTEGER, VARCHAR]"], ["v", "[answer]", "[INTEGER]"]]),
    ("SELECT column_name, column_type FROM (DESCRIBE k.main.t)", [["id", "INTEGER"], ["name", "VARCHAR"]]),
    ("SELECT column_name, column_type FROM (DESCRIBE k.main.v)", [["answer", "INTEGER"]]),
]


@pytest.mark.parametrize("sql, rows", CATALOG_VIEWS)
def test_the_engines_catalog_views_show_the_services_tables_and_views(lake, sql, rows):
    assert lake.query(sql) == rows


def test_a_schemas_tables_and_views_load_on_first_use_with_one_request_per_listing(duckdb, simulator):
    attach(duckdb, simulator, LAKE)
    assert count_of(simulator, "/tables") == 0 and count_of(simulator, "/views") == 0
    duckdb.query("SELECT * FROM duckdb_tables()")
    duckdb.query("SELECT * FROM duckdb_columns()")
    assert listings_of(simulator, "/tables") == 1 and count_of(simulator, "/views") == 1


def test_a_name_unknown_to_both_sets_lists_the_views_once_beside_each_statements_check_of_the_tables(lake, simulator):
    lake.query("SELECT * FROM duckdb_tables()")
    simulator.reset_counters()
    for _ in range(2):
        assert "does not exist" in lake.execute("SELECT * FROM k.main.nope")[0]["error"]
    # The check of the tables' listing that each statement makes (the catalog's version, unchanged) already tells
    # that no table has the name: the tables are not listed again for it.
    assert [(r["path"].rsplit("/", 1)[1], conditional(r)) for r in simulator.requests()] == [
        ("catalogs", False), ("views", False), ("catalogs", False)]


# (listing, whether it asks the service for the catalog's listings): a listing whose WHERE keeps only other
# databases, and a SHOW TABLES that resolves to another database, answer as if the catalog were not attached; any
# other reads it, also one that lists the catalog again in a subquery, a common table expression or a join.
OTHER_DATABASE_CASES = [
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name = 'memory'", False),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE 'memory' = database_name AND NOT temporary",
     False),
    ("SELECT table_catalog, table_name FROM information_schema.tables WHERE table_catalog IN ('memory', 'temp')",
     False),
    ("SELECT database_name, table_name, column_name FROM duckdb_columns() WHERE database_name = 'memory'", False),
    ("SELECT catalog_name, schema_name FROM information_schema.schemata WHERE catalog_name = 'memory'", False),
    ("SELECT table_catalog, table_name FROM system.information_schema.tables WHERE table_catalog = 'memory'", False),
    ("SELECT table_name, column_name FROM information_schema.columns WHERE table_catalog = 'memory'", False),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name IN ('memory', 'k')", True),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name = 'memory' OR true", True),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name <> 'k'", False),
    ("SELECT database_name, view_name FROM duckdb_views() WHERE database_name != 'k' AND NOT internal", False),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name NOT IN ('temp', 'k')", False),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name <> 'K'", True),
    ("SELECT database_name, table_name FROM duckdb_tables() WHERE database_name NOT IN ('memory')", True),
    ("SHOW TABLES", False),
    ("SHOW TABLES FROM memory.main", False),
    ("SHOW TABLES FROM memory", False),
    ("SHOW TABLES FROM main", False),
    ("SELECT database, name FROM (SHOW ALL TABLES) WHERE database = 'memory'", False),
    ("SELECT database, name FROM (SHOW ALL TABLES) WHERE database <> 'k'", False),
    ("SHOW TABLES FROM k.main", True),
    ("SHOW TABLES FROM K", True),
    ("SHOW ALL TABLES", True),
    ("SELECT database, name FROM (SHOW ALL TABLES) WHERE database = 'k'", True),
    ("SELECT (SELECT count(*) FROM duckdb_tables()) FROM duckdb_tables() WHERE database_name = 'memory'", True),
    ("WITH listed AS (SELECT * FROM duckdb_tables()) SELECT database_name, table_name FROM duckdb_tables() "
     "WHERE database_name = 'memory' AND table_name IN (SELECT table_name FROM listed)", True),
    ("SELECT * FROM (SHOW TABLES) JOIN duckdb_tables() ON name = table_name", True),
]


def listed(duckdb, sql):
    return sorted(duckdb.query(sql), key=str)


@pytest.mark.parametrize("sql, asks", OTHER_DATABASE_CASES)
def test_a_listing_of_other_databases_only_asks_the_service_nothing(duckdb, simulator, sql, asks):
    duckdb.query("CREATE TABLE memory.main.local_one AS SELECT 1 AS x")
    # What the listing answers before the catalog is attached, where it names only other databases.
    expected = None if asks else listed(duckdb, sql)
    attach(duckdb, simulator, LAKE)
    simulator.reset_counters()
    rows = listed(duckdb, sql)
    assert (count_of(simulator, "/schemas") + count_of(simulator, "/tables") > 0) == asks
    if not asks:
        assert rows == expected


# (search path, whether SHOW TABLES lists the catalog): SHOW TABLES lists the schemas of the search path only.
SEARCH_PATH_CASES = [
    ("USE memory", False),
    ("USE k", True),
    ("SET search_path = 'memory.main,k.main'", True),
]


@pytest.mark.parametrize("setting, asks", SEARCH_PATH_CASES)
def test_show_tables_asks_the_service_only_when_the_search_path_reaches_the_catalog(duckdb, simulator, setting,
                                                                                       asks):
    duckdb.query("CREATE TABLE memory.main.local_one AS SELECT 1 AS x")
    attach(duckdb, simulator, LAKE)
    duckdb.query(setting)
    simulator.reset_counters()
    names = [row[0] for row in duckdb.query("SHOW TABLES")]
    assert (count_of(simulator, "/tables") > 0) == asks
    assert ("t" in names) == asks and ("local_one" in names) == (setting != "USE k")


def test_an_unfiltered_listing_asks_once_and_answers_later_listings_from_what_it_holds(duckdb, simulator):
    attach(duckdb, simulator, LAKE)
    simulator.reset_counters()
    for sql in ("SHOW ALL TABLES", "SELECT * FROM duckdb_tables()", "SELECT * FROM information_schema.columns",
                "SELECT * FROM duckdb_tables() WHERE database_name = 'k'"):
        duckdb.query(sql)
    assert [listings_of(simulator, listing) for listing in ("/schemas", "/tables", "/views")] == [1, 1, 1]


TYPE_CASES = [
    ({"data_type": {"name": "decimal", "precision": 10, "scale": 2}}, "DECIMAL(10,2)"),
    ({"type_name": "int64"}, "BIGINT"),
    ({"type_name": "decimal"}, "DECIMAL(18,3)"),
    ({"type_name": "no such type"}, "VARCHAR"),
    ({}, "VARCHAR"),
]


def test_a_listing_of_many_tables_serves_one_table_and_still_lists_them_all(duckdb, simulator):
    padded = {"catalogs": [{"name": "lake", "schemas": [{
        "name": "main", "listing_padding": 5000,
        "tables": [{"name": "t", "rows": "SELECT range::INTEGER AS id FROM range(3)"}]}]}]}
    attach(duckdb, simulator, padded)
    assert duckdb.query("SELECT sum(id) FROM k.main.t") == [["3"]]
    assert duckdb.query("SELECT column_name, data_type FROM information_schema.columns WHERE table_catalog = 'k' "
                        "AND table_name = 'listed_4999' ORDER BY ordinal_position LIMIT 2") == [
        ["c0", "BIGINT"], ["c1", "VARCHAR"]]
    assert duckdb.query("SELECT count(*), count(comment) FROM duckdb_tables() WHERE database_name = 'k'") == [
        ["5001", "5000"]]
    assert listings_of(simulator, "/tables") == 1


def tables_path(simulator):
    ids = simulator.control("GET", "catalogs")["lake"]
    return f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables"


LISTED = "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' ORDER BY 1"
# Faults of the first answer of a table listing of 10 000 tables, by the share of its bytes sent before the
# connection breaks (None: a 503 that is retried), and whether the listing statement fails.
LISTING_FAULTS = [
    pytest.param(0.9, True, id="cut after most of its records"),
    pytest.param(0.0001, True, id="cut inside its first record"),
    pytest.param(None, False, id="a 503 retried"),
]


@pytest.mark.parametrize("cut, fails", LISTING_FAULTS)
def test_a_listing_statement_takes_no_entry_of_an_answer_that_failed(duckdb, simulator, cut, fails):
    attach(duckdb, simulator, {"catalogs": [{"name": "lake", "schemas": [{
        "name": "main", "listing_padding": 9999,
        "tables": [{"name": "t", "rows": "SELECT range::INTEGER AS id FROM range(3)"}]}]}]})
    path = tables_path(simulator)
    status, _, listing = simulator.request("GET", path)
    assert status == 200
    if cut is None:
        simulator.add_faults({"method": "GET", "path": path, "status": 503, "headers": {"Retry-After": "0"}})
    else:
        simulator.add_faults({"method": "GET", "path": path, "status": None, "break_body": int(len(listing) * cut)})
    # What every later answer lists: the first one's tables but one, and one it did not list.
    records = json.loads(listing)
    later = [record for record in records if record["name"] != "listed_0"] + [dict(records[-1], name="w", id=99999)]
    simulator.add_faults({"method": "GET", "path": path, "status": 200, "times": 0,
                          "headers": {"Content-Type": "application/json"}, "body": json.dumps(later)})
    expected = sorted([record["name"]] for record in later)
    first = outcome_keeping_the_database(duckdb, LISTED)
    if fails:
        assert_refused_normally(first, f"Tolvane GET {path} failed for ")
        first = outcome_keeping_the_database(duckdb, LISTED)
    assert first == expected
    assert outcome_keeping_the_database(duckdb, "SELECT count(*) FROM k.main.t") == [["3"]]


@pytest.mark.parametrize("wire, declared", TYPE_CASES)
def test_declared_column_types_follow_the_wire_description(duckdb, simulator, wire, declared):
    attach(duckdb, simulator, LAKE)
    ids = simulator.control("GET", "catalogs")["lake"]
    tables = f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables"
    listing = [{"id": 1, "name": "w", "columns": [dict({"name": "c"}, **wire)]}]
    simulator.add_faults({"method": "GET", "path": tables, "status": 200, "times": 0,
                          "headers": {"Content-Type": "application/json"}, "body": json.dumps(listing)})
    assert duckdb.query("SELECT data_type FROM duckdb_columns() WHERE table_name = 'w'") == [[declared]]


def test_a_guessed_type_takes_the_files_type_with_one_warning(duckdb, simulator):
    attach(duckdb, simulator, one_table("prices", "SELECT 1.25::DECIMAL(10,2) AS amount", type_names={
        "amount": "decimal"}))
    assert duckdb.query("SELECT data_type FROM duckdb_columns() WHERE table_name = 'prices'") == [["DECIMAL(18,3)"]]
    # The statement that reads the first file answers in the guessed type: the entry other connections may be
    # binding is not changed under them. Later statements bind the entry that took the file's type.
    assert duckdb.query("SELECT amount, typeof(amount) FROM k.main.prices") == [["1.250", "DECIMAL(18,3)"]]
    for _ in range(2):
        assert duckdb.query("SELECT amount, typeof(amount) FROM k.main.prices") == [["1.25", "DECIMAL(10,2)"]]
    assert duckdb.query("SELECT data_type FROM duckdb_columns() WHERE table_name = 'prices'") == [["DECIMAL(10,2)"]]
    warnings = [line for line in duckdb.stderr_text().splitlines() if line.startswith("[tolvane] WARNING: ")]
    assert warnings == [DECIMAL_WARNING]


def test_exact_declared_types_are_never_reconciled(duckdb, simulator):
    attach(duckdb, simulator, one_table("prices", "SELECT 1.25::DECIMAL(10,2) AS amount"))
    assert duckdb.query("SELECT typeof(amount) FROM k.main.prices") == [["DECIMAL(10,2)"]]
    assert "[tolvane] WARNING" not in duckdb.stderr_text()


def test_names_differing_only_in_case_give_one_entry_from_the_later_record(duckdb, simulator):
    attach(duckdb, simulator, {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "Dup", "rows": "SELECT 1 AS first"}, {"name": "DUP", "rows": "SELECT 2 AS second"}]}]}]})
    assert duckdb.query("SELECT table_name, column_name FROM duckdb_columns() WHERE database_name = 'k'") == [
        ["DUP", "second"]]
    assert duckdb.query("SELECT second FROM k.main.dup") == [["2"]]


def serve_listing(simulator, kind, extra_records):
    """The schema's real listing of `kind` ("tables" or "views") with further records after it, from now on."""
    ids = simulator.control("GET", "catalogs")["lake"]
    path = f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/{kind}"
    records = simulator.get_json(path) + extra_records
    simulator.add_faults({"method": "GET", "path": path, "status": 200, "times": 0,
                          "headers": {"Content-Type": "application/json"}, "body": json.dumps(records)})
    return path


NO_INTEGER_ID = 'it has no integer "id"'
NO_NAME = 'it has no "name"'
# (record after the schema's own, the field its refusal names: for a table, for a view)
MALFORMED_RECORDS = [
    ("not an object", "it is not a JSON object", None),
    ({"name": "w", "columns": []}, NO_INTEGER_ID, None),
    ({"id": "9", "name": "w", "columns": []}, NO_INTEGER_ID, None),
    ({"id": 9, "columns": []}, NO_NAME, None),
    ({"id": 9, "name": "", "columns": []}, NO_NAME, None),
    ({"id": 9, "name": 7, "columns": []}, NO_NAME, None),
    ({"id": 9, "name": "w", "columns": {"name": "c", "type_name": "int64"}}, 'its "columns" is not a JSON array', None),
    ({"id": 9, "name": "w", "columns": [{"type_name": "int64"}]}, 'a column has no "name"', None),
    ({"id": 9, "name": "w", "columns": [], "column_restricted_for_principal": "yes"},
     'its "column_restricted_for_principal" has the wrong JSON type', None),
    ({"id": 9, "name": "w", "columns": [{"name": "c", "type_name": "int64", "nullable": "no"}]},
     'the "nullable" of a column has the wrong JSON type', 'its "columns" has the wrong JSON type'),
]


@pytest.mark.parametrize("kind", ["tables", "views"])
@pytest.mark.parametrize("record, table_reason, view_reason", MALFORMED_RECORDS,
                         ids=[json.dumps(case[0]) for case in MALFORMED_RECORDS])
def test_a_malformed_listing_record_refuses_the_listing_naming_the_record_and_field(duckdb, simulator, kind, record,
                                                                                   table_reason, view_reason):
    attach(duckdb, simulator, LAKE)
    path = serve_listing(simulator, kind, [record])
    listed = "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k' UNION ALL " \
             "SELECT view_name FROM duckdb_views() WHERE database_name = 'k' ORDER BY 1"
    reason = view_reason if kind == "views" and view_reason else table_reason
    refusal = f"Tolvane GET {path} returned a listing whose record 2 cannot be read: {reason}"
    # A table left out would vanish from the catalog with a warning nobody reads: a program would take it as dropped.
    for statement in (listed, "SELECT count(*) FROM k.main.t" if kind == "tables" else "SELECT * FROM k.main.v"):
        assert_refused_normally(outcome_keeping_the_database(duckdb, statement), refusal)
    assert "[tolvane] WARNING" not in duckdb.stderr_text()


# Column names of a table, and the two the refusal names: narrow tables and wide ones are checked apart.
NAMES_DIFFERING_IN_CASE = [
    (["id", "ID"], "id", "ID"),
    (["a", "Id", "b", "iD", "ID"], "Id", "iD"),
    ([f"c{index}" for index in range(70)] + ["C5"], "c5", "C5"),
    (["x"] + [f"c{index}" for index in range(70)] + ["X"], "x", "X"),
]


@pytest.mark.parametrize("names, first, second", NAMES_DIFFERING_IN_CASE,
                         ids=["two columns", "five columns", "71 columns", "72 columns"])
def test_a_table_whose_columns_differ_only_in_case_is_refused_alone(duckdb, simulator, names, first, second):
    attach(duckdb, simulator, LAKE)
    serve_listing(simulator, "tables", [{"id": 9, "name": "d", "columns": [
        {"name": name, "data_type": {"name": "int64"}} for name in names]}])
    assert outcome_keeping_the_database(duckdb, "SELECT count(*) FROM k.main.t") == [["3"]]
    assert_refused_normally(outcome_keeping_the_database(duckdb, "SELECT * FROM k.main.d"),
                            f'Tolvane table "d" is refused: its columns "{first}" and "{second}" differ only in '
                            'letter case')
    assert outcome_keeping_the_database(
        duckdb, "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k'") == [["t"]]


@pytest.mark.parametrize("record", [{"id": 9, "name": "d"}, {"id": 9, "name": "d", "columns": []}],
                         ids=["no columns member", "an empty columns array"])
def test_a_table_without_columns_is_refused_alone_here_and_routed(duckdb, simulator, record):
    attach(duckdb, simulator, LAKE)
    serve_listing(simulator, "tables", [record])
    for settings in ("SET tolvane_disable_local_execution = false", "SET tolvane_disable_local_execution = true"):
        duckdb.query(settings)
        assert_refused_normally(outcome_keeping_the_database(duckdb, "SELECT count(*) FROM k.main.d"),
                                'Tolvane table "d" is refused: it has no columns')
    assert outcome_keeping_the_database(duckdb, "SELECT count(*) FROM k.main.t") == [["3"]]


def nested_list_type(depth):
    data_type = {"name": "int32"}
    for _ in range(depth):
        data_type = {"name": "list", "value_type": data_type}
    return data_type


def test_a_listed_table_is_read_only_when_used_so_a_record_too_deep_to_read_is_refused_alone(duckdb, simulator):
    attach(duckdb, simulator, LAKE)
    serve_listing(simulator, "tables", [{"id": 9, "name": "deep", "columns": [
        {"name": "c", "data_type": nested_list_type(200)}]}])
    assert outcome_keeping_the_database(duckdb, "SELECT count(*) FROM k.main.t") == [["3"]]
    assert_refused_normally(outcome_keeping_the_database(duckdb, "SELECT * FROM k.main.deep"),
                            'Tolvane table "deep" is refused: federation data_type nests deeper than 64 levels; '
                            'refusing to parse')
    # Scans of the schema (duckdb_tables, the binder's suggestions for a misspelt name) leave it out.
    assert outcome_keeping_the_database(
        duckdb, "SELECT table_name FROM duckdb_tables() WHERE database_name = 'k'") == [["t"]]
    assert_refused_normally(outcome_keeping_the_database(duckdb, "SELECT * FROM k.main.tt"),
                            "Table with name tt does not exist")


GUESSED_ROWS = "SELECT range AS id, (range / 4)::DECIMAL(10,2) AS amount, 'row ' || range AS label FROM range(100)"
# (statement before the scans, data files that store their columns in reverse order, the rows the table then has)
GUESSED_TYPE_CASES = [
    (None, [], GUESSED_ROWS),
    (None, [0], GUESSED_ROWS),
    (None, [1], GUESSED_ROWS),
    ("ALTER TABLE k.main.g DROP COLUMN label", [], f"SELECT id, amount FROM ({GUESSED_ROWS})"),
    ("ALTER TABLE k.main.g DROP COLUMN id", [0], f"SELECT amount, label FROM ({GUESSED_ROWS})"),
    ("ALTER TABLE k.main.g ADD COLUMN extra INTEGER", [], f"SELECT *, NULL::INTEGER AS extra FROM ({GUESSED_ROWS})"),
    ("ALTER TABLE k.main.g ADD COLUMN extra INTEGER", [0, 1],
     f"SELECT *, NULL::INTEGER AS extra FROM ({GUESSED_ROWS})"),
]


@pytest.mark.parametrize("statement, reversed_files, rows", GUESSED_TYPE_CASES)
def test_a_table_with_a_guessed_type_reads_its_own_columns_whatever_its_files_hold(duckdb, simulator, statement,
                                                                                   reversed_files, rows):
    attach(duckdb, simulator, one_table("g", GUESSED_ROWS, files=2, type_names={"amount": "decimal"},
                                        reversed_files=reversed_files))
    if statement:
        duckdb.query(statement)
    query = "SELECT COLUMNS(* EXCLUDE (amount)), amount::DOUBLE FROM {} ORDER BY ALL"
    expected = duckdb.query(query.format(f"({rows})"))
    # The first scan takes the file's type for the guessed one; the second reads the entry that carries it.
    for _ in range(2):
        assert outcome_keeping_the_database(duckdb, query.format("k.main.g")) == expected
    assert duckdb.query("SELECT data_type FROM duckdb_columns() WHERE column_name = 'amount'") == [["DECIMAL(10,2)"]]
