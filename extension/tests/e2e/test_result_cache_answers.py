"""tolvane_cached answers, on the call that stores a result and on every hit, what the same call answers with the
cache off: after the columns of a table change, with functions of the clock, in every insertion-order setting, with
duplicate or untyped columns, with comments, and with catalogs of two identities attached."""
import pytest

from test_result_cache import CACHE_KEY, CachedLake

PEOPLE = {"name": "people", "rows": "SELECT range::INTEGER AS id, 'secret-' || range AS secret FROM range(3)"}
ORDERED = {"name": "ordered", "rows": "SELECT range AS id FROM range(200000)", "files": 4}


def cached(statement):
    return "SELECT * FROM tolvane_cached('%s')" % statement.replace("'", "''")


def outcome(duckdb, sql):
    """What a user sees of one statement: its columns, types and rows, or its error."""
    answer = duckdb.execute(sql)[-1]
    if not answer["ok"]:
        return ("error", answer["error_type"], answer["error"])
    return (answer["columns"], answer["types"], answer["rows"])


def uncached(lake, statement):
    lake.duckdb.query("SET tolvane_enable_query_cache = false")
    try:
        return outcome(lake.duckdb, cached(statement))
    finally:
        lake.duckdb.query("SET tolvane_enable_query_cache = true")


def stored_and_hit(lake, statement):
    return outcome(lake.duckdb, cached(statement)), outcome(lake.duckdb, cached(statement))


def stored_count(lake):
    """The stored results; a refused store leaves neither a result table without its meta row nor the reverse."""
    if not lake.aliases():
        return 0
    meta = lake.cache_rows("__qc_meta")
    assert len(lake.result_tables()) == len(meta), (lake.result_tables(), meta)
    return len(meta)


@pytest.fixture
def lake(duckdb, simulator, tmp_path):
    return CachedLake(duckdb, simulator, tmp_path / "cache", more_tables=[PEOPLE, ORDERED])


def patch_people(lake, body):
    status, _, answer = lake.simulator.request("PATCH", lake.table_path("people"), body)
    assert status == 200, answer


VARCHAR = {"name": "string"}
SCHEMA_CHANGES = [
    ("a column added through the extension", lambda lake: lake.duckdb.query(
        "ALTER TABLE lake.main.people ADD COLUMN note VARCHAR")),
    ("a column dropped through the extension", lambda lake: lake.duckdb.query(
        "ALTER TABLE lake.main.people DROP COLUMN secret")),
    ("a column added on the service", lambda lake: patch_people(lake, {"add_columns": [
        {"name": "note", "nullable": True, "data_type": VARCHAR}]})),
    ("a column dropped on the service", lambda lake: patch_people(lake, {"drop_columns": ["secret"]})),
]


@pytest.mark.parametrize("change", [c[1] for c in SCHEMA_CHANGES], ids=[c[0] for c in SCHEMA_CHANGES])
def test_a_table_whose_columns_changed_is_read_again(lake, change):
    statement = "SELECT * FROM lake.main.people ORDER BY id"
    before = uncached(lake, statement)
    assert stored_and_hit(lake, statement) == (before, before)
    change(lake)
    # The first statement after a change made elsewhere may be told to bind again; it is the reference either way.
    uncached(lake, statement)
    after = uncached(lake, statement)
    assert after != before
    assert stored_and_hit(lake, statement) == (after, after)


def clock_family(duckdb):
    """Every scalar function the engine registers whose answer depends on the clock or the day, with a call of it."""
    rows = duckdb.query(
        "SELECT DISTINCT function_name, len(parameters) FROM duckdb_functions() WHERE function_type = 'scalar' AND "
        "(function_name LIKE 'current%' OR function_name LIKE 'get\\_current%' ESCAPE '\\' OR function_name IN "
        "('now', 'today', 'age', 'transaction_timestamp', 'localtimestamp', 'localtime') OR (len(parameters) = 0 "
        "AND return_type IN ('DATE', 'TIME', 'TIMESTAMP', 'TIMESTAMP WITH TIME ZONE', 'TIME WITH TIME ZONE', "
        "'INTERVAL')))")
    calls = {}
    for name, arguments in rows:
        if arguments == "0":
            calls[name] = f"{name}()"
        elif name == "age" and arguments == "1":
            calls[name] = "age(TIMESTAMP '2000-01-01')"
    return calls


# The calls of the clock family that fail with or without the cache, so that no store can be tried with them: none
# in this release of the engine.
FAILING_CLOCK_CALLS = []


def test_no_function_of_the_clock_is_ever_stored(lake):
    calls = clock_family(lake.duckdb)
    assert {"current_localtimestamp", "current_localtime", "age", "now", "today", "get_current_time"} <= set(calls)
    stored = []
    failed = {}
    for name, call in sorted(calls.items()):
        statement = f"SELECT {call} AS v, count(*) AS n FROM lake.main.t"
        first = outcome(lake.duckdb, cached(statement))
        if first[0] == "error":
            failed[name] = first
            continue
        outcome(lake.duckdb, cached(statement))
        if stored_count(lake):
            stored.append(name)
            lake.duckdb.query(f"DELETE FROM {lake.alias()}.__qc_meta")
    assert stored == []
    # A call that could not be tried fails as it does without the cache, and it is one of those known to fail.
    assert {name: uncached(lake, f"SELECT {calls[name]} AS v, count(*) AS n FROM lake.main.t")
            for name in failed} == failed
    assert sorted(failed) == FAILING_CLOCK_CALLS, failed


# Calls of the clock or the day the engine folds to constants before it optimizes, in the forms a user writes them.
FOLDED_CLOCK_CALLS = [
    "SELECT id, current_date FROM lake.main.t",
    "SELECT id, age(TIMESTAMP '2000-01-01') AS a FROM lake.main.t",
    "SELECT id FROM lake.main.t WHERE current_date > DATE '2000-01-01'",
    "SELECT id, today() - id AS d FROM lake.main.t",
    "SELECT id, CAST(current_timestamp AS DATE) AS d FROM lake.main.t",
    "SELECT max(id) AS m, current_date AS d FROM lake.main.t",
    "SELECT count(*) AS n, age(TIMESTAMP '2000-01-01') AS a FROM lake.main.t",
    "SELECT id % 2 AS k, today() - max(id) AS d FROM lake.main.t GROUP BY ALL ORDER BY k",
]


@pytest.mark.parametrize("statement", FOLDED_CLOCK_CALLS)
def test_a_folded_call_of_the_clock_is_not_stored(lake, statement):
    expected = uncached(lake, statement)
    assert stored_and_hit(lake, statement) == (expected, expected)
    assert stored_count(lake) == 0


ORDER_CASES = [
    ("insertion order kept", "true", "SELECT id FROM lake.main.ordered ORDER BY (id * 7919) % 200003"),
    ("insertion order free", "false", "SELECT id FROM lake.main.ordered ORDER BY (id * 7919) % 200003"),
    ("insertion order free, descending with a limit", "false",
     "SELECT id FROM lake.main.ordered ORDER BY id DESC LIMIT 150000"),
]


@pytest.mark.parametrize("preserve, statement", [c[1:] for c in ORDER_CASES], ids=[c[0] for c in ORDER_CASES])
def test_a_stored_result_keeps_its_statements_order(lake, preserve, statement):
    lake.duckdb.query(f"SET preserve_insertion_order = {preserve}")
    expected = uncached(lake, statement)
    assert stored_and_hit(lake, statement) == (expected, expected)
    assert stored_count(lake) == 1


# (case, statement, whether it is stored)
SHAPE_CASES = [
    ("duplicate column names", "SELECT a.id, b.id FROM lake.main.t a JOIN lake.main.t b ON a.id = b.id", False),
    ("an untyped column", "SELECT NULL AS nothing, sum(id) AS s FROM lake.main.t", True),
    ("a closing line comment", "SELECT sum(id) AS s FROM lake.main.t -- the total", True),
    ("a closing semicolon and comment", "SELECT sum(id) AS s FROM lake.main.t; -- the total", True),
    ("comments around", "/* lead */ SELECT sum(id) AS s /* inside; */ FROM lake.main.t /* tail */", True),
]


@pytest.mark.parametrize("statement, stored", [c[1:] for c in SHAPE_CASES], ids=[c[0] for c in SHAPE_CASES])
def test_the_cache_answers_the_columns_the_statement_answers(lake, statement, stored):
    expected = uncached(lake, statement)
    assert stored_and_hit(lake, statement) == (expected, expected)
    assert stored_count(lake) == (1 if stored else 0)


# (the values, as SQL, a statement with a '?' for each): each value answers in its own type, as bound to a prepared
# statement; the digits of a double alone would read as a DECIMAL, and most convert back a bit off.
PARAMETER_CASES = [
    ("'0.9377384024680091'::DOUBLE", "SELECT ? * 3 AS x, count(*) AS n FROM lake.main.t"),
    ("0.1::FLOAT, 100::TINYINT", "SELECT ? AS f, ? * 3 AS overflows FROM lake.main.t"),
    ("2::TINYINT, 7::UBIGINT", "SELECT ? AS small, ? AS big, sum(id) AS s FROM lake.main.t"),
    ("[0.9086840169884375::DOUBLE, NULL], {'a': 1.5::DECIMAL(9,3)}", "SELECT ? AS l, ? AS st FROM lake.main.t"),
    ("'2'", "SELECT id FROM lake.main.t WHERE id = ?"),
    ("NULL::INTERVAL, NULL::HUGEINT[]", "SELECT ? AS i, ? AS l, count(*) AS n FROM lake.main.t"),
]


def same_outcome(answer, expected):
    """tolvane_cached reports the error of its statement after its own name."""
    if expected[0] == "error":
        return answer[0] == "error" and answer[2].endswith(f"{expected[1]} Error: {expected[2]}")
    return answer == expected


@pytest.mark.parametrize("values, statement", PARAMETER_CASES)
def test_each_value_fills_its_placeholder_as_a_bound_parameter(lake, values, statement):
    lake.duckdb.query("PREPARE judge AS " + statement)
    expected = outcome(lake.duckdb, f"EXECUTE judge({values})")
    call = "SELECT * FROM tolvane_cached('%s', %s)" % (statement.replace("'", "''"), values)
    answers = [outcome(lake.duckdb, call) for _ in range(2)]
    assert [same_outcome(answer, expected) for answer in answers] == [True, True], (answers, expected)


def test_a_statement_reading_one_identitys_catalog_is_cached_under_that_identity(lake, simulator):
    simulator.set_tokens({"token": "sim-token", "principal_id": 1, "role_id": 1},
                         {"token": "other-token", "principal_id": 2, "role_id": 1})
    lake.duckdb.query(f"CREATE SECRET other (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'other-token', "
                      f"CA_BUNDLE '{simulator.ca_file}', CACHE_KEY '{CACHE_KEY}')")
    lake.duckdb.query("ATTACH 'tolvane:other' AS other (TYPE tolvane)")
    aliases = {}
    for catalog in ("lake", "other"):
        statement = f"SELECT sum(id) AS s FROM {catalog}.main.t"
        expected = uncached(lake, statement)
        assert stored_and_hit(lake, statement) == (expected, expected)
        aliases[catalog] = lake.alias()
        assert len(lake.cache_rows("__qc_meta")) == 1
    assert aliases["lake"] != aliases["other"]

    both = "SELECT sum(a.id) AS s FROM lake.main.t a JOIN other.main.t b ON a.id = b.id"
    expected = uncached(lake, both)
    assert stored_and_hit(lake, both) == (expected, expected)
    assert lake.aliases() == []
