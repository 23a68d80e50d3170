"""Pruning by column statistics in a real DuckDB host: data files whose statistics rule out every matching row are
never opened, and the answers equal those of the same query over a table whose files cannot be pruned."""
import datetime

import pytest

from conftest import DuckDBSession, assert_same_answer, outcome_keeping_the_database

FILES = 8
# Data file k holds the rows of range % 8 = k, so each file covers its own run of values in every column:
# i from 100k to 100k + 99, s from 'k<k>-000' to 'k<k>-099'; n is NULL throughout file 3 and half of file 2.
ROWS = f"""SELECT i, (i / 4)::DECIMAL(9,2) AS dec, DATE '2026-01-01' + i AS dt,
    TIMESTAMP '2026-01-01' + INTERVAL (i) HOUR AS ts, 'k' || (i // 100) || '-' || lpad((i % 100)::VARCHAR, 3, '0') AS s,
    CASE WHEN i // 100 = 3 OR (i // 100 = 2 AND i % 2 = 0) THEN NULL ELSE i END AS n, i / 2 AS f
    FROM (SELECT ((range % {FILES}) * 100 + range // {FILES})::INTEGER AS i FROM range({FILES * 100}))"""


def day(offset):
    return (datetime.date(2026, 1, 1) + datetime.timedelta(days=offset)).isoformat()


def hour(offset):
    return (datetime.datetime(2026, 1, 1) + datetime.timedelta(hours=offset)).isoformat(sep=" ")


# (filter, number of data files that can hold a matching row)
CASES = [
    ("i = 250", 1), ("i < 150", 2), ("i <= 100", 2), ("i > 650", 2), ("i >= 700", 1), ("150 > i", 2),
    ("i BETWEEN 120 AND 380", 3), ("i IN (5, 705)", 2), ("i = 5 OR i = 705", 2), ("i = 5 AND s = 'k7-005'", 0),
    ("dec = 62.5", 1), ("dec < 25", 1), ("dec >= 187.5", 1), ("dec BETWEEN 30 AND 60", 2), ("dec IN (1.25, 2.5)", 1),
    (f"dt = DATE '{day(250)}'", 1), (f"dt < DATE '{day(100)}'", 1), (f"dt > DATE '{day(699)}'", 1),
    (f"dt BETWEEN DATE '{day(150)}' AND DATE '{day(250)}'", 2), (f"dt IN (DATE '{day(1)}', DATE '{day(799)}')", 2),
    (f"ts = TIMESTAMP '{hour(420)}'", 1), (f"ts <= TIMESTAMP '{hour(199)}'", 2), (f"ts >= TIMESTAMP '{hour(650)}'", 2),
    (f"ts BETWEEN TIMESTAMP '{hour(310)}' AND TIMESTAMP '{hour(320)}'", 1),
    (f"ts IN (TIMESTAMP '{hour(0)}', TIMESTAMP '{hour(101)}')", 2),
    ("s = 'k4-010'", 1), ("s < 'k2'", 2), ("s > 'k6-050'", 2), ("s BETWEEN 'k1' AND 'k2-5'", 2),
    ("s IN ('k0-001', 'k5-001')", 2), ("s >= 'k9'", 0),
    ("n IS NULL", 2), ("n IS NOT NULL", 7),
    ("abs(i) = 250", FILES),  # not a column compared with a constant: no file can be ruled out
]


def load(simulator, **tables):
    specs = [dict({"name": name, "rows": ROWS, "files": FILES}, **extra) for name, extra in tables.items()]
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": specs}]}]})


def attach(duckdb, simulator):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; SET enable_external_file_cache = false")


def opened_files(simulator, ids, table):
    """The data files of `table` that object storage was asked for since the counters were reset."""
    lake = ids["lake"]
    folder = f"/lake/{lake['id']}/{lake['schemas']['main']['id']}/{lake['schemas']['main']['tables'][table]['id']}/"
    return {key.split(" ", 2)[2] for key in simulator.counters()
            if key.startswith("OBJECT ") and folder in key and key.endswith(".parquet")}


@pytest.fixture(scope="module")
def pruning_lake(simulator_process):
    """One table whose files all carry statistics, one of the same rows whose files carry none; loaded once for
    the many cases."""
    simulator_process.reset()
    ids = load(simulator_process, t={}, unpruned={"files_without_stats": list(range(FILES))})
    duckdb = DuckDBSession()
    attach(duckdb, simulator_process)
    yield duckdb, simulator_process, ids
    duckdb.close()


@pytest.mark.parametrize("condition, files", CASES)
def test_only_files_that_can_match_are_opened_and_the_answer_is_unchanged(pruning_lake, condition, files):
    duckdb, simulator, ids = pruning_lake
    query = "SELECT i, dec, dt, ts, s, n FROM k.main.{} WHERE " + condition + " ORDER BY i"
    simulator.reset_counters()
    pruned = duckdb.answer(query.format("t"))
    assert len(opened_files(simulator, ids, "t")) == files
    simulator.reset_counters()
    assert_same_answer(pruned, duckdb.answer(query.format("unpruned")))
    assert len(opened_files(simulator, ids, "unpruned")) == FILES
    assert_same_answer(pruned, duckdb.answer(f"SELECT i, dec, dt, ts, s, n FROM ({ROWS}) WHERE {condition} ORDER BY i"))


# (filter, data files that can hold a matching row), run one after another over one snapshot: filters that differ
# only in a constant or the operands' order each prune by what they say, and a repeat as the first time.
REPEATED = [("i < 150", 2), ("i < 650", 7), ("i < 150", 2), ("150 > i", 2), ("150 < i", 7),
            ("s = 'k4-010'", 1), ("s = 'k6-010'", 1), ("s = 'NULL'", 0), ("n IS NULL", 2), ("n IS NOT NULL", 7),
            ("i = 5 OR i = 705", 2), ("i = 5 AND s = 'k0-005'", 1), ("i < 150", 2)]


def test_each_later_filter_over_the_snapshot_prunes_by_its_own_terms(duckdb, simulator):
    ids = load(simulator, t={})
    attach(duckdb, simulator)
    for condition, files in REPEATED:
        simulator.reset_counters()
        query = f"SELECT i, s, n FROM {{}} WHERE {condition} ORDER BY i"
        assert_same_answer(duckdb.answer(query.format("k.main.t")), duckdb.answer(query.format(f"({ROWS})")))
        assert len(opened_files(simulator, ids, "t")) == files, condition


def test_a_file_without_statistics_is_never_skipped(duckdb, simulator):
    ids = load(simulator, t={"files_without_stats": [2, 5]})
    attach(duckdb, simulator)
    simulator.reset_counters()
    assert duckdb.query("SELECT count(*) FROM k.main.t WHERE i = 50") == [["1"]]
    assert len(opened_files(simulator, ids, "t")) == 3


@pytest.mark.parametrize("stats, files", [({}, FILES), ({"f": {"contains_nan": True}}, FILES),
                                          ({"f": {"contains_nan": False}}, 2)])
def test_floating_point_statistics_prune_only_where_the_files_hold_no_nan(duckdb, simulator, stats, files):
    ids = load(simulator, t={"stats": stats})
    attach(duckdb, simulator)
    simulator.reset_counters()
    assert_same_answer(duckdb.answer("SELECT count(*) FROM k.main.t WHERE f > 325.5"),
                       duckdb.answer(f"SELECT count(*) FROM ({ROWS}) WHERE f > 325.5"))
    assert len(opened_files(simulator, ids, "t")) == files


def test_explain_shows_the_handled_filters_and_the_file_counts(duckdb, simulator):
    load(simulator, t={})
    attach(duckdb, simulator)
    plan = "\n".join(row[1] for row in duckdb.query("EXPLAIN SELECT i FROM k.main.t WHERE i < 150"))
    assert "File Filters:" in plan and "(i < 150)" in plan and "Scanning Files: 2/8" in plan, plan


def test_statistics_give_the_engine_the_cardinality_and_answer_min_and_max(duckdb, simulator):
    load(simulator, t={}, nulls={"rows": ROWS.replace("SELECT i,", "SELECT NULL::INTEGER AS e, i,")})
    attach(duckdb, simulator)
    plan = "\n".join(row[1] for row in duckdb.query("EXPLAIN SELECT i FROM k.main.t"))
    assert "~800" in plan.replace(" ", ""), plan
    assert duckdb.query("SELECT min(i), max(i), min(s), max(s), count(*) FROM k.main.t") == [
        ["0", "799", "k0-000", "k7-099", "800"]]
    assert duckdb.query("SELECT count(*), count(e), min(e) FROM k.main.nulls") == [["800", "0", None]]


# Declared types that differ from the files': n and t swap INTEGER and VARCHAR, ts and tz swap TIMESTAMP and
# TIMESTAMPTZ. Each of the four files holds every fourth row, so its statistics span the whole range.
DRIFTED_ROWS = """SELECT range::INTEGER AS n, range::VARCHAR AS t, TIMESTAMP '2026-01-01' + INTERVAL (range) HOUR AS ts,
    TIMESTAMPTZ '2026-01-01 00:00:00+00' + INTERVAL (range) HOUR AS tz FROM range(400)"""
DRIFTED_DECLARATION = {"n": {"name": "varchar"}, "t": {"name": "int32"}, "ts": {"name": "timestamptz"},
                       "tz": {"name": "timestamp"}}
# Instants are converted in UTC, as the service converts them, whatever the session's zone.
AS_DECLARED = (f"SELECT n::VARCHAR AS n, t::INTEGER AS t, timezone('UTC', ts) AS ts, timezone('UTC', tz) AS tz "
               f"FROM ({DRIFTED_ROWS})")
DRIFTED_FILTERS = [
    "n = '50'", "n < '100'", "n > '390'", "n IN ('7', '250')",
    "t = 50", "t < 20", "t >= 390", "t IN (7, 250)",
    "ts = TIMESTAMPTZ '2026-01-01 05:00:00+00'", "ts < TIMESTAMPTZ '2026-01-01 08:00:00+00'",
    "ts > TIMESTAMPTZ '2026-01-17 10:00:00+00'",
    "tz = TIMESTAMP '2026-01-01 05:00:00'", "tz < TIMESTAMP '2026-01-01 03:00:00'",
    "tz > TIMESTAMP '2026-01-17 03:00:00'",
]


@pytest.fixture(scope="module")
def drifted_lake(simulator_process):
    simulator_process.reset()
    simulator_process.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "d", "rows": DRIFTED_ROWS, "files": 4, "declared_types": DRIFTED_DECLARATION}]}]}]})
    duckdb = DuckDBSession()
    attach(duckdb, simulator_process)
    yield duckdb
    duckdb.close()


@pytest.mark.parametrize("time_zone", ["UTC", "America/New_York"])
@pytest.mark.parametrize("condition", DRIFTED_FILTERS)
def test_statistics_in_another_type_than_the_declared_one_never_drop_a_matching_row(drifted_lake, time_zone,
                                                                                      condition):
    duckdb = drifted_lake
    duckdb.query(f"SET TimeZone = '{time_zone}'")
    expected = duckdb.query(f"SELECT count(*), min(t), max(t) FROM ({AS_DECLARED}) WHERE {condition}")
    assert expected[0][0] != "0"
    # Twice: once before the scan knows the types the files store, once after.
    for _ in range(2):
        assert outcome_keeping_the_database(
            duckdb, f"SELECT count(*), min(t), max(t) FROM k.main.d WHERE {condition}") == expected
