"""Reading service tables in a real DuckDB host: the snapshot asked once per statement (conditionally), the data
files signed in batches and read from object storage through tolvanefs: paths or presigned URLs, the drift and
policy checks, and the re-run error of a stale catalog."""
import re

import pytest

from conftest import DuckDBError, assert_refused_normally, assert_same_answer, outcome_keeping_the_database

# A bare count(*) is answered from the files' exact row counts without opening them: tests that follow the
# signing and reading of files count a column instead.
ROWS = "SELECT range AS id, 'row ' || range AS label FROM range(1000)"
STALE_ENDING = "; the tolvane catalog cache was refreshed -- re-run the query."


def load(simulator, **table):
    spec = dict({"name": "t", "rows": ROWS, "files": 4}, **table)
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [spec]}]}]})


def attach(duckdb, simulator, *settings):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")
    for setting in settings:
        duckdb.query(setting)


def count_of(simulator, suffix):
    return sum(count for key, count in simulator.counters().items() if key.endswith(suffix))


def sign_batches(simulator):
    import json
    return [len(json.loads(r["body"])["paths"]) for r in simulator.requests() if r["path"].endswith("/sign-files")]


def failure_of(duckdb, sql):
    with pytest.raises(DuckDBError) as failure:
        duckdb.query(sql)
    return failure.value


@pytest.fixture
def lake(duckdb, simulator):
    load(simulator)
    attach(duckdb, simulator)
    simulator.reset_counters()
    return duckdb


def test_a_table_reads_its_rows_from_object_storage(lake, simulator):
    assert lake.query("SELECT count(*), sum(id), max(label) FROM k.main.t") == [["1000", "499500", "row 999"]]
    assert count_of(simulator, "/snapshot") == 1
    assert sign_batches(simulator) == [4]
    assert count_of(simulator, ".parquet") > 0

    # The next statement asks for the snapshot again, conditionally, and reuses the signed URLs.
    simulator.reset_counters()
    assert lake.query("SELECT count(*) FROM k.main.t WHERE id < 10") == [["10"]]
    snapshot_requests = [r for r in simulator.requests() if r["path"].endswith("/snapshot")]
    assert len(snapshot_requests) == 1 and "If-None-Match" in snapshot_requests[0]["headers"]
    assert sign_batches(simulator) == []


@pytest.mark.parametrize("batch, batches", [("2", [2, 2]), ("0", [4]), ("-5", [4]), ("3", [3, 1])])
def test_files_are_signed_in_batches_of_the_setting(lake, simulator, batch, batches):
    lake.query(f"SET tolvane_sign_files_batch_size = {batch}")
    assert lake.query("SELECT count(label) FROM k.main.t") == [["1000"]]
    assert sign_batches(simulator) == batches


def test_without_the_file_cache_every_scan_signs_and_reads_presigned_urls(lake, simulator):
    lake.query("SET tolvane_disable_file_cache = true")
    for _ in range(2):
        assert lake.query("SELECT count(label) FROM k.main.t") == [["1000"]]
    assert sign_batches(simulator) == [4, 4]


@pytest.mark.parametrize("statements", [1, 3])
def test_urls_shorter_lived_than_the_open_margin_are_signed_once_and_warned_about(duckdb, simulator, statements):
    load(simulator)
    attach(duckdb, simulator)
    simulator.configure(url_lifetime_seconds=30)
    simulator.reset_counters()
    for _ in range(statements):
        assert outcome_keeping_the_database(duckdb, "SELECT count(label) FROM k.main.t") == [["1000"]]
    # Signing anew gives URLs as short-lived: the first pass signs, and later statements reuse them while they
    # keep half their lifetime.
    assert sum(sign_batches(simulator)) == 4, sign_batches(simulator)
    warnings = [line for line in duckdb.stderr_text().splitlines() if "tolvane_signed_url_open_margin_seconds" in line]
    # The lifetime is what remained when the URLs arrived: 30 seconds, or 29 when a second turned meanwhile.
    expected = re.compile(r"\[tolvane\] WARNING: the service signs URLs of table \"t\" for (29|30) seconds, less than "
                          r"tolvane_signed_url_open_margin_seconds \(60\); its files are opened without signing them "
                          r"again")
    assert len(warnings) == statements and all(expected.fullmatch(w) for w in warnings), warnings


def listing_checked_just_before(simulator, ids):
    """The next statement's check of the table listing is answered as the listing was before the change: the change
    came between the check and the statement's snapshot request."""
    simulator.add_faults({"method": "GET", "path": f"/federation/catalogs/{ids['id']}/schemas/"
                                                   f"{ids['schemas']['main']['id']}/tables", "status": 304, "times": 1})


@pytest.mark.parametrize("statement", ["SELECT sum(id) FROM k.main.t", "SELECT label FROM k.main.t LIMIT 0"])
def test_without_external_access_a_local_scan_names_the_setting_and_the_table(lake, simulator, tmp_path, statement):
    local = tmp_path / "t.parquet"
    lake.query(f"COPY ({ROWS}) TO '{local}' (FORMAT parquet); SET enable_external_access = false")
    engine = failure_of(lake, f"SELECT sum(id) FROM '{local}'")
    failure = failure_of(lake, statement)
    # The engine's own refusal of a file names the file, which here would be a name of this client's own.
    assert (engine.type, engine.message) == (
        "Permission", f'Cannot access file "{local}" - file system operations are disabled by configuration')
    assert (failure.type, failure.message) == (
        "Permission", 'Tolvane table "t" cannot be read here: its files are read from object storage, which '
                      "enable_external_access = false forbids")
    # Through the service, no file is opened here.
    lake.query("SET tolvane_disable_local_execution = true")
    assert lake.query("SELECT sum(id) FROM k.main.t") == [["499500"]]


def test_a_table_dropped_on_the_service_asks_for_a_re_run(lake, simulator):
    ids = simulator.control("GET", "catalogs")["lake"]
    table = ids["schemas"]["main"]["tables"]["t"]["id"]
    lake.query("SELECT count(*) FROM k.main.t")
    status, _, _ = simulator.request(
        "DELETE", f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables/{table}")
    assert status == 204
    listing_checked_just_before(simulator, ids)
    failure = failure_of(lake, "SELECT count(*) FROM k.main.t")
    assert failure.type == "Catalog"
    assert failure.message == ("Tolvane table was dropped or replaced on the server (TABLE_NOT_FOUND)" +
                               STALE_ENDING)
    assert "does not exist" in failure_of(lake, "SELECT count(*) FROM k.main.t").message


@pytest.mark.parametrize("file_cache", ["true", "false"])
def test_a_table_dropped_between_bind_and_signing_asks_for_a_re_run(lake, simulator, file_cache):
    lake.query(f"SET tolvane_disable_file_cache = {'false' if file_cache == 'true' else 'true'}")
    simulator.add_faults({"method": "POST", "path": "*/sign-files", "status": 404, "times": 1,
                          "headers": {"Content-Type": "application/json"},
                          "body": '{"code": "NOT_FOUND", "message": "table not found"}'})
    failure = outcome_keeping_the_database(lake, "SELECT count(label) FROM k.main.t")
    assert_refused_normally(failure, "Tolvane table was dropped or replaced on the server (TABLE_NOT_FOUND)" +
                            STALE_ENDING)
    assert failure.type == "Catalog"
    assert outcome_keeping_the_database(lake, "SELECT count(label) FROM k.main.t") == [["1000"]]


def test_columns_added_on_the_service_ask_for_a_re_run(lake, simulator):
    ids = simulator.control("GET", "catalogs")["lake"]
    path = (f"/federation/catalogs/{ids['id']}/schemas/{ids['schemas']['main']['id']}/tables/"
            f"{ids['schemas']['main']['tables']['t']['id']}")
    lake.query("SELECT count(*) FROM k.main.t")
    simulator.request("PATCH", path, {"add_columns": [{"name": "extra", "nullable": True,
                                                       "data_type": {"name": "int64"}}]})
    listing_checked_just_before(simulator, ids)
    failure = failure_of(lake, "SELECT count(*) FROM k.main.t")
    assert failure.message == "Tolvane table schema changed on the server (columns added or dropped)" + STALE_ENDING


@pytest.mark.parametrize("change, outcome", [
    (None, [["1000"]]),
    ({"add_columns": [{"name": "extra", "nullable": True, "data_type": {"name": "int64"}}]},
     "Tolvane table schema changed on the server (columns added or dropped)" + STALE_ENDING),
])
def test_a_protected_table_checks_its_columns_against_its_own_record(duckdb, simulator, change, outcome):
    load(simulator, protected=True)
    attach(duckdb, simulator)
    duckdb.query("SELECT * FROM k.main.t LIMIT 0")
    if change:
        catalog = simulator.control("GET", "catalogs")["lake"]
        path = (f"/federation/catalogs/{catalog['id']}/schemas/{catalog['schemas']['main']['id']}/tables/"
                f"{catalog['schemas']['main']['tables']['t']['id']}")
        simulator.request("PATCH", path, change)
        listing_checked_just_before(simulator, catalog)
    if isinstance(outcome, str):
        assert failure_of(duckdb, "SELECT count(label) FROM k.main.t").message == outcome
    else:
        assert duckdb.query("SELECT count(label) FROM k.main.t") == outcome


def test_a_drifted_column_type_is_converted_with_one_warning(duckdb_session, simulator):
    load(simulator, declared_types={"id": {"name": "int32"}})
    duckdb = duckdb_session()
    attach(duckdb, simulator)
    assert duckdb.query("SELECT typeof(id), sum(id) FROM k.main.t GROUP BY 1") == [["INTEGER", "499500"]]
    warnings = [line for line in duckdb.stderr_text().splitlines() if line.startswith("[tolvane] WARNING: ")]
    assert warnings == ["[tolvane] WARNING: column \"id\": the scan expects INTEGER but this Parquet file stores "
                        "BIGINT; converting the file's values to INTEGER. The expected type is the server's when it "
                        "sends one, otherwise the first data file's \u2014 if this is not what you expect, the "
                        "table's metadata and its data files have drifted apart."]


def test_a_column_type_without_a_conversion_is_refused(duckdb, simulator):
    load(simulator, rows="SELECT range AS id, 'x'::BLOB AS payload FROM range(10)", files=1,
         declared_types={"payload": {"name": "int64"}})
    attach(duckdb, simulator)
    failure = failure_of(duckdb, "SELECT payload FROM k.main.t")
    assert failure.message == ("Tolvane column \"payload\": the scan expects BIGINT but this Parquet file stores "
                               "BLOB, and there is no conversion between them. Refusing to scan rather than return "
                               "wrong values \u2014 the table's metadata and its data files have drifted apart.")


def test_withheld_files_are_refused_instead_of_reading_as_empty(duckdb, simulator):
    load(simulator, files_withheld=True)
    attach(duckdb, simulator)
    failure = failure_of(duckdb, "SELECT count(*) FROM k.main.t")
    assert failure.type == "Invalid Input"
    assert failure.message.startswith("Tolvane table \"t\": this account's policy no longer permits clients to read "
                                      "object storage directly")


def test_a_protected_table_is_never_read_from_object_storage(duckdb, simulator):
    load(simulator, protected=True)
    attach(duckdb, simulator, "PRAGMA disable_optimizer")
    failure = failure_of(duckdb, "SELECT count(*) FROM k.main.t")
    assert failure.message == ("A row-level policy protects \"t\" for your active role, so the server serves it only "
                               "through SQL -- but the optimizer pass that routes tolvane scans to the server is "
                               "disabled (enable_optimizer / disabled_optimizers). Re-enable the optimizer to read it.")
    assert sign_batches(simulator) == []
    assert count_of(simulator, ".parquet") == 0


def test_a_manifest_backed_table_fetches_its_manifest_once_per_snapshot(duckdb, simulator):
    load(simulator, manifest=True)
    attach(duckdb, simulator)
    simulator.reset_counters()
    for _ in range(3):
        assert duckdb.query("SELECT count(*), sum(id) FROM k.main.t") == [["1000", "499500"]]
    assert count_of(simulator, ".json.zst") == 1
    assert count_of(simulator, "/snapshot") == 3


ALL_TYPES = """SELECT range AS id, range % 2 = 0 AS b, range::TINYINT AS i8, range::SMALLINT AS i16,
    range::INTEGER AS i32, range::UTINYINT AS u8, range::USMALLINT AS u16, range::UINTEGER AS u32,
    range::UBIGINT AS u64, (range / 3)::FLOAT AS f32, (range / 7)::DOUBLE AS f64, (range / 8)::DECIMAL(18,3) AS d,
    DATE '2026-01-01' + range::INTEGER AS dt, TIME '10:00:00' AS tm, TIMESTAMP '2026-01-01 00:00:00' AS ts,
    TIMESTAMP_MS '2026-01-01 00:00:01' AS ts_ms, TIMESTAMPTZ '2026-01-01 00:00:00+00' AS tstz,
    INTERVAL 3 DAY AS iv, 'v' || range AS s, 'x'::BLOB AS bl, '00000000-0000-0000-0000-000000000001'::UUID AS u,
    [range, range + 1] AS l, {'a': range, 'b': 'z'} AS st, MAP {'k': range} AS m
    FROM range(50)"""


@pytest.mark.parametrize("files, batches", [(1, [1]), (3, [3]), (2000, [900, 900, 200])])
def test_scans_match_reading_the_same_files_directly(duckdb, simulator, files, batches):
    rows = ALL_TYPES if files < 2000 else "SELECT range AS id, 'v' || range AS s FROM range(4000)"
    ids = load(simulator, rows=rows, files=files)
    attach(duckdb, simulator)
    simulator.reset_counters()
    through_extension = duckdb.answer("SELECT * FROM k.main.t ORDER BY id")
    assert sign_batches(simulator) == batches
    assert_same_answer(duckdb.answer("SELECT count(*), sum(id) FROM k.main.t WHERE id % 5 = 0"),
                       duckdb.answer(f"SELECT count(*), sum(id) FROM ({rows}) WHERE id % 5 = 0"))

    urls = ", ".join(f"'{url}'" for url in simulator.presigned_data_urls(ids))
    # The files keep a TIMESTAMP_MS as a TIMESTAMP; the table declares the type it was given.
    declared = "REPLACE (ts_ms::TIMESTAMP_MS AS ts_ms) " if rows == ALL_TYPES else ""
    assert_same_answer(through_extension,
                       duckdb.answer(f"SELECT * {declared}FROM read_parquet([{urls}]) ORDER BY id"))


# The row id of tables, and every other virtual column the engine knows of a Parquet scan.
ROW_ID_READS = [
    ("SELECT count(DISTINCT rowid), count(*), min(rowid) >= 0 FROM k.main.t", [["1000", "1000", "true"]]),
    ("SELECT count(*) FROM k.main.t WHERE rowid IN (SELECT rowid FROM k.main.t WHERE id < 10)", [["10"]]),
    ("SELECT count(DISTINCT rowid) FROM k.main.t WHERE id % 7 = 0", [["143"]]),
]


@pytest.mark.parametrize("sql, rows", ROW_ID_READS)
def test_the_row_id_reads_without_invalidating_the_database(lake, sql, rows):
    assert outcome_keeping_the_database(lake, sql) == rows


@pytest.mark.parametrize("sql, error", [
    ("SELECT count(filename) FROM k.main.t", "filename"),
    ("SELECT count(file_index) FROM k.main.t", "file_index"),
    ("SELECT count(file_row_number) FROM k.main.t", "file_row_number"),
    ('SELECT "" FROM k.main.t', ""),
])
def test_a_column_the_scan_does_not_offer_is_refused_normally(lake, sql, error):
    assert_refused_normally(outcome_keeping_the_database(lake, sql), error)
