"""tolvane_cached in a real DuckDB host against the service simulator: stores a result in the owner's encrypted
cache database, answers from it while every tag is current, refreshes after a commit, forgets a dropped table,
keeps to its size cap, and runs uncached when the cache is switched off."""
import fcntl
import json
import urllib.request

import duckdb as host
import pytest

from conftest import DuckDBError, DuckDBSession, is_history_report

CACHE_KEY = "c" * 40
SUM = "SELECT * FROM tolvane_cached('SELECT count(*) AS n, sum(id) AS s FROM lake.main.t')"
SECRET_WORD = "zebra-marmalade-7731"
WIDE_ROWS = 30000
# Twice the 128 bytes a row was once assumed to weigh.
PAYLOAD_BYTES = 256


class CachedLake:
    def __init__(self, session, simulator, cache_dir, describe=True, more_tables=()):
        self.duckdb, self.simulator, self.cache_dir = session, simulator, cache_dir
        if describe:
            simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
                {"name": "t", "rows": "SELECT range::INTEGER AS id FROM range(3)"},
                {"name": "words", "rows": f"SELECT '{SECRET_WORD}' AS word"},
                {"name": "u", "rows": "SELECT 100 AS id"}, *more_tables],
                "views": [{"name": "v", "sql": "SELECT id FROM lake.main.u"}]}]}]})
        session.query(f"SET tolvane_cache_dir = '{cache_dir}'")
        session.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                      f"CA_BUNDLE '{simulator.ca_file}', CACHE_KEY '{CACHE_KEY}')")
        session.query("ATTACH 'tolvane:s' AS lake (TYPE tolvane)")
        simulator.reset_counters()

    def aliases(self):
        return [row[0] for row in self.duckdb.query(
            "SELECT database_name FROM duckdb_databases() WHERE database_name LIKE '__tolvane_qc_%'")]

    def alias(self):
        aliases = self.aliases()
        assert len(aliases) == 1, aliases
        return aliases[0]

    def cache_rows(self, table):
        return self.duckdb.query(f"SELECT * FROM {self.alias()}.{table} ORDER BY ALL")

    def tags(self):
        """The tag rows without what identifies the columns (a hash the service's answers decide)."""
        return [row[:5] for row in self.cache_rows("__qc_tags")]

    def result_tables(self):
        return [row[0] for row in self.duckdb.query(
            f"SELECT table_name FROM duckdb_tables() WHERE database_name = '{self.alias()}' "
            "AND table_name LIKE 'r\\_%' ESCAPE '\\' ORDER BY 1")]

    def table_ids(self, table):
        catalog = self.simulator.control("GET", "catalogs")["lake"]
        schema = catalog["schemas"]["main"]
        entry = schema["tables"][table]
        return catalog["id"], schema["id"], entry["id"], entry["snapshot_id"]

    def view_path(self, view):
        catalog = self.simulator.control("GET", "catalogs")["lake"]
        schema = catalog["schemas"]["main"]
        return "/federation/catalogs/%d/schemas/%d/views/%d" % (catalog["id"], schema["id"],
                                                                 schema["views"][view]["id"])

    def table_path(self, table):
        return "/federation/catalogs/%d/schemas/%d/tables/%d" % self.table_ids(table)[:3]

    def commit_its_first_file_again(self, table):
        """A commit on the service that appends a copy of the table's first data file."""
        path = self.table_path(table)
        snapshot = json.loads(self.simulator.request("GET", path + "/snapshot")[2])
        url = self.simulator.presigned_data_urls(self.simulator.control("GET", "catalogs"), table=table)[0]
        with urllib.request.urlopen(url, context=self.simulator.tls, timeout=30) as response:
            parquet = response.read()
        staging = json.loads(self.simulator.request("POST", path + "/files/staging", {"count": 1})[2])
        grant = staging["files"][0]
        upload = urllib.request.Request(grant["upload_url"], data=parquet, method="PUT")
        urllib.request.urlopen(upload, context=self.simulator.tls, timeout=30).close()
        status, _, _ = self.simulator.request("POST", path + "/commit", {
            "staging_id": staging["staging_id"], "base_snapshot_id": snapshot["snapshot_id"], "intent": "APPEND",
            "files": [{"path": grant["expected_path"], "size_bytes": len(parquet),
                       "row_count": snapshot["data_files"][0]["record_count"]}]})
        assert status == 200

    def service_requests(self):
        """What the service was asked, but the query history's reports: the fixture's statements may still be
        sending theirs."""
        return [(r["method"], r["path"], r["headers"].get("If-None-Match")) for r in self.simulator.requests()
                if not is_history_report(r)]

    def cache_files(self):
        return sorted(path.name for path in self.cache_dir.iterdir())


@pytest.fixture
def lake(duckdb, simulator, tmp_path):
    return CachedLake(duckdb, simulator, tmp_path / "cache")


WIDE_TABLE = {"name": "wide", "rows": "SELECT range AS id, array_to_string([md5((range * 8 + part)::VARCHAR) FOR "
                                      f"part IN range({PAYLOAD_BYTES // 32})], '') AS payload FROM range({WIDE_ROWS})"}


def test_a_stored_result_answers_while_its_table_is_unchanged(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    (key, created, accessed, size), = lake.cache_rows("__qc_meta")
    assert created == accessed and int(size) > 0
    assert lake.tags() == [[key, *map(str, lake.table_ids("t"))]]
    assert lake.result_tables() == ["r_" + key]
    assert lake.cache_rows("r_" + key) == [["3", "3"]]

    lake.simulator.reset_counters()
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    snapshot = lake.table_path("t") + "/snapshot"
    requests = lake.service_requests()
    (asked,) = [r for r in requests if r[1] != "/auth/me/identity"]
    assert asked[:2] == ("GET", snapshot), requests
    assert asked[2], "the snapshot is asked with the cached entity tag"
    assert lake.cache_rows("__qc_meta")[0][0] == key


# (case, what changes in the cache database behind the cache's back): the file decides, whatever the cache remembers
# of the key's tags from its store.
CHANGED_IN_THE_FILE = [
    ("a tag that no longer names the stored snapshot", "UPDATE {alias}.__qc_tags SET snapshot_id = snapshot_id + 1000"),
    ("a meta row whose tags were lost", "DELETE FROM {alias}.__qc_tags"),
    ("tags whose meta row was lost", "DELETE FROM {alias}.__qc_meta"),
]


@pytest.mark.parametrize("change", [c[1] for c in CHANGED_IN_THE_FILE], ids=[c[0] for c in CHANGED_IN_THE_FILE])
def test_a_result_the_file_no_longer_holds_whole_is_stored_anew(lake, change):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    lake.duckdb.query(change.format(alias=lake.alias()))
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    (key, *_), = lake.cache_rows("__qc_meta")
    assert lake.tags() == [[key, *map(str, lake.table_ids("t"))]], "stored anew, in place of what the file held"
    assert lake.result_tables() == ["r_" + key]


def attach_the_cache_again(lake):
    """A call with the cache off detaches its database; the next call attaches it again, remembering nothing."""
    lake.duckdb.query("SET tolvane_enable_query_cache = false")
    lake.duckdb.execute(SUM)
    lake.duckdb.query("SET tolvane_enable_query_cache = true")


def test_a_result_stored_before_its_database_was_attached_again_answers_then_follows_its_table(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    (key, *_), = lake.cache_rows("__qc_meta")
    # Marked, so that an answer from the stored table shows.
    lake.duckdb.query(f"UPDATE {lake.alias()}.r_{key} SET n = 42")
    attach_the_cache_again(lake)
    assert lake.duckdb.query(SUM) == [["42", "3"]]

    lake.commit_its_first_file_again("t")
    attach_the_cache_again(lake)
    assert lake.duckdb.query(SUM) == [["6", "6"]]
    assert lake.tags() == [[key, *map(str, lake.table_ids("t"))]]

    status, _, _ = lake.simulator.request("DELETE", lake.table_path("t"))
    assert status in (200, 204)
    attach_the_cache_again(lake)
    lake.duckdb.execute(SUM)
    assert lake.cache_rows("__qc_meta") == [] and lake.result_tables() == []


JOINED = ("SELECT * FROM tolvane_cached('SELECT count(*) AS n, sum(t.id + u.id) AS s FROM lake.main.t "
          "JOIN lake.main.u ON true')")


def test_a_hit_asks_who_the_caller_is_and_for_every_snapshot_at_once(lake):
    for _ in range(3):  # stored, then hits that leave a kept connection for each request
        assert lake.duckdb.query(JOINED) == [["3", "303"]]
    # The service holds the identity's answer until both snapshots were asked: they come while it is held.
    snapshot_names = ["GET " + lake.table_path(name) + "/snapshot" for name in "tu"]
    lake.simulator.add_faults({"path": "/auth/me/identity", "status": None, "delay_seconds": 30,
                               "until": snapshot_names})
    lake.simulator.reset_counters()
    assert lake.duckdb.query(JOINED) == [["3", "303"]]
    requests = lake.simulator.requests()
    (identity,) = [r for r in requests if r["path"] == "/auth/me/identity"]
    snapshots = [r for r in requests if r["path"].endswith("/snapshot")]
    assert sorted(r["method"] + " " + r["path"] for r in snapshots) == sorted(snapshot_names)
    assert all(r["received"] < identity["answered"] for r in snapshots), requests
    assert len(lake.cache_rows("__qc_meta")) == 1


def test_a_storing_call_asks_for_the_snapshot_of_its_table_once(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    lake.simulator.reset_counters()
    assert lake.duckdb.query("SELECT * FROM tolvane_cached('SELECT max(id) AS m FROM lake.main.t')") == [["2"]]
    asked = [r for r in lake.service_requests() if r[1] == lake.table_path("t") + "/snapshot"]
    assert len(asked) == 1, lake.service_requests()
    assert len(lake.cache_rows("__qc_meta")) == 2


def test_a_hit_writes_its_time_of_use_and_an_outdated_result_is_replaced_or_removed_after_that_write(lake):
    def used_long_ago():
        lake.duckdb.query(f"UPDATE {lake.alias()}.__qc_meta SET last_access_unix = last_access_unix - 100")
        (_, _, accessed, _), = lake.cache_rows("__qc_meta")
        return int(accessed)

    assert lake.duckdb.query(SUM) == [["3", "3"]]
    before = used_long_ago()
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    (key, _, accessed, _), = lake.cache_rows("__qc_meta")
    assert int(accessed) >= before + 100

    used_long_ago()
    lake.commit_its_first_file_again("t")
    assert lake.duckdb.query(SUM) == [["6", "6"]]
    (_, created, accessed, _), = lake.cache_rows("__qc_meta")
    assert created == accessed and lake.cache_rows("r_" + key) == [["6", "6"]], "stored anew"

    used_long_ago()
    status, _, _ = lake.simulator.request("DELETE", lake.table_path("t"))
    assert status in (200, 204)
    lake.duckdb.execute(SUM)
    assert lake.cache_rows("__qc_meta") == [] and lake.result_tables() == []


def test_a_caller_the_service_names_otherwise_since_attach_gets_no_result_stored_for_the_first(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    first = lake.alias()
    lake.simulator.set_tokens({"token": "sim-token", "principal_id": 1, "role_id": 2})
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.alias() != first, "the first identity's database is detached"
    (key, created, accessed, _), = lake.cache_rows("__qc_meta")
    assert created == accessed, "stored anew for the identity the service names now"


def test_a_call_that_would_hit_runs_uncached_when_the_identity_cannot_be_asked(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    lake.simulator.add_faults({"path": "/auth/me/identity", "drop": True, "times": 0})
    lake.commit_its_first_file_again("t")
    assert lake.duckdb.query(SUM) == [["6", "6"]]
    assert lake.aliases() == [], "no owner, so no cache database stays attached"


def test_a_commit_refreshes_and_a_dropped_table_removes_the_result(lake):
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    lake.commit_its_first_file_again("t")
    assert lake.duckdb.query(SUM) == [["6", "6"]]
    (key, *_), = lake.cache_rows("__qc_meta")
    assert lake.tags() == [[key, *map(str, lake.table_ids("t"))]]
    assert lake.cache_rows("r_" + key) == [["6", "6"]]

    status, _, _ = lake.simulator.request("DELETE", lake.table_path("t"))
    assert status in (200, 204)
    lake.duckdb.execute(SUM)
    assert lake.cache_rows("__qc_meta") == [] and lake.cache_rows("__qc_tags") == []
    assert lake.result_tables() == []


def test_a_stored_result_whose_table_went_missing_is_forgotten(lake):
    lake.duckdb.query(SUM)
    (key, *_), = lake.cache_rows("__qc_meta")
    lake.duckdb.query(f"DROP TABLE {lake.alias()}.r_{key}")
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.cache_rows("__qc_meta") == []
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.result_tables() == ["r_" + key]


def test_with_the_cache_off_the_rows_come_uncached_and_nothing_is_attached(lake):
    lake.duckdb.query("SET tolvane_enable_query_cache = false")
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.aliases() == [] and not lake.cache_dir.exists()
    lake.duckdb.query("SET tolvane_enable_query_cache = true")
    lake.duckdb.query(SUM)
    assert len(lake.aliases()) == 1
    lake.duckdb.query("SET tolvane_enable_query_cache = false")
    lake.duckdb.query(SUM)
    assert lake.aliases() == []


def view_hash(sql):
    value = 0xcbf29ce484222325
    for byte in sql.encode():
        value = ((value ^ byte) * 0x100000001b3) % 2 ** 64
    return -(value & 0x3fffffffffffffff) - 2


def test_a_result_read_through_a_view_follows_the_views_definition(lake):
    statement = "SELECT * FROM tolvane_cached('SELECT sum(id) AS s FROM lake.main.v')"
    assert lake.duckdb.query(statement) == [["100"]]
    (key, *_), = lake.cache_rows("__qc_meta")
    catalog_id, schema_id, table_id, snapshot_id = lake.table_ids("u")
    view_id = int(lake.view_path("v").rsplit("/", 1)[1])
    assert sorted(lake.tags()) == sorted([
        [key, str(catalog_id), str(schema_id), str(table_id), str(snapshot_id)],
        [key, str(catalog_id), str(schema_id), str(view_id), str(view_hash("SELECT id FROM lake.main.u"))]])

    status, _, _ = lake.simulator.request("PUT", lake.view_path("v"), {"sql": "SELECT id FROM lake.main.t"})
    assert status == 200
    assert lake.duckdb.query(statement) == [["3"]]
    catalog_id, schema_id, table_id, snapshot_id = lake.table_ids("t")
    assert sorted(lake.tags()) == sorted([
        [key, str(catalog_id), str(schema_id), str(table_id), str(snapshot_id)],
        [key, str(catalog_id), str(schema_id), str(view_id), str(view_hash("SELECT id FROM lake.main.t"))]])
    status, _, _ = lake.simulator.request("DELETE", lake.view_path("v"))
    assert status == 204
    lake.duckdb.execute(statement)
    assert lake.cache_rows("__qc_meta") == [] and lake.result_tables() == []


@pytest.mark.parametrize("call, message", [
    ("tolvane_cached(NULL)", "tolvane_cached requires a SQL string argument"),
    ("tolvane_cached('SELECT id FROM lake.main.t WHERE id = ?1', 1)", "tolvane_cached: the statement uses the "
                                                                      "numbered parameter placeholder '?1'"),
    ("tolvane_cached('SELECT id FROM lake.main.t WHERE id = ?', 1, 2)", "tolvane_cached: the statement has 1 '?'"),
    ("tolvane_cached('SELECT nope FROM lake.main.t')", "tolvane_cached: "),
])
def test_calls_that_cannot_run_are_refused(lake, call, message):
    with pytest.raises(DuckDBError) as refused:
        lake.duckdb.query(f"SELECT * FROM {call}")
    assert refused.value.type == "Invalid Input" and message in refused.value.message, refused.value


def test_a_call_while_the_transaction_holds_inserted_rows_is_refused_and_the_rows_stay(lake):
    # Neither the stored result nor the statement's own connection can see the rows held for COMMIT.
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    lake.duckdb.query("BEGIN")
    lake.duckdb.query("INSERT INTO lake.main.t VALUES (10)")
    with pytest.raises(DuckDBError) as refused:
        lake.duckdb.query(SUM)
    assert refused.value.type == "Binder" and "cannot see the 1 row(s)" in refused.value.message, refused.value
    lake.duckdb.query("COMMIT")
    assert lake.duckdb.query(SUM) == [["4", "13"]]


def test_parameters_are_inlined_and_keyed_by_value(lake):
    statement = "SELECT * FROM tolvane_cached('SELECT id FROM lake.main.t WHERE id = ?', %d)"
    assert lake.duckdb.query(statement % 1) == [["1"]]
    assert lake.duckdb.query(statement % 2) == [["2"]]
    assert len(lake.cache_rows("__qc_meta")) == 2
    # NULLs of two types are two values.
    typed = "SELECT * FROM tolvane_cached('SELECT typeof(?) AS kind, count(*) AS n FROM lake.main.t', NULL::%s)"
    assert [lake.duckdb.query(typed % kind) for kind in ("INTEGER", "INTERVAL")] == [[["INTEGER", "3"]],
                                                                                      [["INTERVAL", "3"]]]
    lake.duckdb.query("PREPARE twice AS " + SUM)
    lake.duckdb.query("EXECUTE twice")
    lake.simulator.reset_counters()
    assert lake.duckdb.query("EXECUTE twice") == [["3", "3"]]
    assert [r[1] for r in lake.service_requests()].count(lake.table_path("t") + "/snapshot") == 1


def test_a_service_that_forbids_the_local_cache_gets_uncached_answers(duckdb, simulator, tmp_path):
    simulator.control("POST", "policy", {"local_execution": "allowed", "local_result_cache": "denied"})
    lake = CachedLake(duckdb, simulator, tmp_path / "cache")
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.aliases() == [] and not lake.cache_dir.exists()


def test_a_local_database_first_on_the_search_path_keeps_the_cache_out(lake):
    lake.duckdb.query("USE memory")
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.aliases() == []
    lake.duckdb.query("USE lake.main")
    lake.duckdb.query(SUM)
    assert len(lake.cache_rows("__qc_meta")) == 1


@pytest.mark.parametrize("statement", ["SELECT 1 AS one", "SELECT count(*) FROM range(3)",
                                       "SELECT now() > TIMESTAMP '2000-01-01', count(*) FROM lake.main.t"])
def test_statements_that_read_no_service_table_alone_are_never_stored(lake, statement):
    rows = lake.duckdb.query(f"SELECT * FROM tolvane_cached('{statement.replace(chr(39), chr(39) * 2)}')")
    assert len(rows) == 1
    if lake.aliases():
        assert lake.cache_rows("__qc_meta") == [] and lake.result_tables() == []


def test_the_cache_file_needs_its_key_and_holds_no_cached_text(lake):
    assert lake.duckdb.query("SELECT * FROM tolvane_cached('SELECT word FROM lake.main.words')") == [[SECRET_WORD]]
    alias = lake.alias()
    for checkpointed in (False, True):
        if checkpointed:
            lake.duckdb.query(f"CHECKPOINT {alias}")
        files = lake.cache_files()
        assert [name for name in files if name.endswith(".db")] == [f"tolvane-qc2-{alias[13:45]}.db"]
        for name in files:
            assert SECRET_WORD.encode() not in (lake.cache_dir / name).read_bytes(), (name, checkpointed)
    lake.duckdb.query(f"DETACH {alias}")
    with pytest.raises(host.Error, match="without a key"):
        host.connect().execute(f"ATTACH '{lake.cache_dir / files[0]}' AS peek")


def test_two_processes_on_one_directory_take_two_slots(lake, simulator):
    lake.duckdb.query(SUM)
    second = DuckDBSession()
    try:
        other = CachedLake(second, simulator, lake.cache_dir, describe=False)
        assert other.duckdb.query(SUM) == [["3", "3"]]
        paths = [row[0] for row in second.query(
            f"SELECT path FROM duckdb_databases() WHERE database_name = '{other.alias()}'")]
        assert paths[0].endswith("-s1.db"), paths
        assert len(other.cache_rows("__qc_meta")) == 1
    finally:
        second.close()


def test_with_every_slot_held_elsewhere_the_statement_runs_uncached(lake, simulator):
    lake.duckdb.query(SUM)
    slot_zero, = [name for name in lake.cache_files() if name.endswith(".db")]
    held = []
    try:
        for slot in range(1, 8):
            # This process holds the spill files as another process would.
            held.append(open(lake.cache_dir / slot_zero.replace(".db", f"-s{slot}.db"), "wb"))
            fcntl.lockf(held[-1], fcntl.LOCK_EX | fcntl.LOCK_NB)
        ninth = DuckDBSession()
        try:
            other = CachedLake(ninth, simulator, lake.cache_dir, describe=False)
            assert other.duckdb.query(SUM) == [["3", "3"]]
            assert other.aliases() == []
        finally:
            ninth.close()
    finally:
        for file in held:
            file.close()


def wide_slice(remainder):
    return ("SELECT * FROM tolvane_cached('SELECT id, payload FROM lake.main.wide WHERE id %% 3 = %d')"
            % remainder)


# (column, expression): values whose weight as text differs from other measures of them: NULLs (no text), a BLOB
# (escaped), nested values with NULLs inside, multi-byte text (bytes, not characters), times in the session's zone.
WEIGHED_COLUMNS = [
    ("id", "id"),
    ("huge", "id::HUGEINT * 100000000000000000000"),
    ("interval", "to_days(id)"),
    ("list with NULL", "[id, NULL]"),
    ("struct", "{'a': id}"),
    ("map", "MAP {id: 'x'}"),
    ("blob", "'ab\\x00'::BLOB"),
    ("NULL integer", "NULL::INTEGER"),
    ("NULL text", "NULL::VARCHAR"),
    ("multi-byte text", "'\u00e4\u20ac\U0001f600' || id"),
    ("timestamp with zone", "TIMESTAMPTZ '2026-01-01 00:00:00+00' + to_days(id)"),
    ("time with zone", "'12:00:00+01'::TIMETZ"),
]


def test_a_stored_result_weighs_the_bytes_of_its_values_as_text(lake):
    lake.duckdb.query("SET TimeZone = 'America/New_York'")
    columns = ", ".join(f'{expression} AS "{name}"' for name, expression in WEIGHED_COLUMNS)
    statement = f"SELECT {columns} FROM lake.main.t"
    lake.duckdb.query("SELECT * FROM tolvane_cached('%s')" % statement.replace("'", "''"))
    (key, _, _, size), = lake.cache_rows("__qc_meta")
    # Measured here instead: the engine's text of each stored value, counted in UTF-8 bytes, NULLs weighing nothing.
    texts = lake.duckdb.query(f"SELECT CAST(COLUMNS(*) AS VARCHAR) FROM {lake.alias()}.r_{key}")
    weights = {name: sum(len(row[column].encode()) for row in texts if row[column] is not None)
               for column, (name, _) in enumerate(WEIGHED_COLUMNS)}
    assert weights["blob"] == 3 * len("ab\\x00") and weights["multi-byte text"] == 3 * (9 + 1), weights
    assert int(size) == sum(weights.values()), weights


def test_eviction_keeps_the_most_recently_used_results_within_the_cap_on_disk(duckdb, simulator, tmp_path):
    lake = CachedLake(duckdb, simulator, tmp_path / "cache", more_tables=[WIDE_TABLE])
    slice_bytes = WIDE_ROWS // 3 * (PAYLOAD_BYTES + len(str(WIDE_ROWS)))
    cap = int(slice_bytes * 2.5)
    lake.duckdb.query(f"SET tolvane_cache_max_bytes = {cap}")

    def stored_keys():
        return {row[0] for row in lake.cache_rows("__qc_meta")}

    lake.duckdb.query(wide_slice(0))
    first = stored_keys()
    lake.duckdb.query(wide_slice(1))
    second = stored_keys() - first
    sizes = [int(row[3]) for row in lake.cache_rows("__qc_meta")]
    assert all(slice_bytes * 0.9 < size < slice_bytes * 1.1 for size in sizes), sizes
    # The access clock counts seconds: age both results, then use the first again.
    lake.duckdb.query(f"UPDATE {lake.alias()}.__qc_meta SET last_access_unix = last_access_unix - 100")
    lake.duckdb.query(wide_slice(0))
    lake.duckdb.query(wide_slice(2))
    kept = stored_keys()
    assert len(kept) == 2 and first <= kept and not second & kept
    assert lake.result_tables() == sorted("r_" + key for key in kept)
    on_disk = sum((lake.cache_dir / name).stat().st_size for name in lake.cache_files())
    assert on_disk <= cap, on_disk
