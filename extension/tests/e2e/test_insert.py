"""INSERT and CREATE TABLE AS into service tables, against the simulator: the rows staged as Parquet files, uploaded
and committed on the table's current snapshot (retried while other writers move it on), the exact requests, the
rows read back, and the temporary file kept private and removed however the insert ends."""
import concurrent.futures
import fcntl
import json
import os
import signal
import stat
import threading
from urllib.parse import unquote

import pytest

from conftest import DuckDBError
from test_scan_round_trips import commit_copy_of_a_data_file

ROWS = "SELECT range::INTEGER AS id, 'r' || range AS name FROM range(3)"
BEFORE = [["0", "r0"], ["1", "r1"], ["2", "r2"]]
OCC_FAILURE = ("Tolvane INSERT: commit failed after 5 OCC retries (concurrent writer kept advancing the "
               "snapshot)")
TABLE_GONE = ("Tolvane INSERT: target table was dropped or replaced on the server (TABLE_NOT_FOUND); the catalog "
              "cache has been refreshed -- re-run the statement.")


def load(simulator, **table):
    described = dict({"name": "t", "rows": ROWS}, **table)
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [described]}]}]})["lake"]
    schema = ids["schemas"]["main"]
    return f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/{schema['tables']['t']['id']}"


def attach(session, simulator):
    session.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                  f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                  f"SET ca_cert_file = '{simulator.ca_file}'")
    return session


class Lake:
    """A session whose temporary root is a directory of the test's own, attached to catalog "lake" as k; table t
    (id INTEGER, name VARCHAR) holds three rows, and its snapshot is cached by a first read."""

    def __init__(self, duckdb_session, simulator, temp_root):
        self.simulator, self.temp_root = simulator, temp_root
        self.table_path = load(simulator)
        self.duckdb = attach(duckdb_session(env={"TMPDIR": str(temp_root)}), simulator)
        assert self.rows() == BEFORE
        self.snapshot_id = simulator.get_json(self.table_path + "/snapshot")["snapshot_id"]
        simulator.reset_counters()

    def rows(self, table="t"):
        return self.duckdb.query(f"SELECT id, name FROM k.main.{table} ORDER BY id")

    def failure(self, sql):
        with pytest.raises(DuckDBError) as failure:
            self.duckdb.query(sql)
        return failure.value

    def leftovers(self):
        return [name for name in os.listdir(self.temp_root) if name.startswith("tolvane_insert_")]

    def requests(self, *kinds):
        """(kind, body) of the staging, upload, snapshot and commit requests, in order."""
        result = []
        for request in self.simulator.requests():
            kind = request_kind(request)
            if kind in kinds:
                result.append((kind, request))
        return result


def request_kind(request):
    path = request["path"]
    if request["method"] == "OBJECT PUT":
        return "put"
    for ending, kind in (("/files/staging", "staging"), ("/commit", "commit"), ("/snapshot", "snapshot")):
        if path.endswith(ending):
            return kind
    return None


def body(request):
    return json.loads(request["body"])


WRITE_KINDS = ("staging", "put", "snapshot", "commit")


@pytest.fixture
def lake(duckdb_session, simulator, tmp_path):
    return Lake(duckdb_session, simulator, tmp_path)


INSERT_CASES = [
    ("INSERT INTO k.main.t VALUES (10, 'a'), (11, 'b')", [["2"]], [["10", "a"], ["11", "b"]]),
    ("INSERT INTO k.main.t SELECT id + 20, name || '!' FROM k.main.t", [["3"]],
     [["20", "r0!"], ["21", "r1!"], ["22", "r2!"]]),
    ("INSERT INTO k.main.t (name, id) VALUES ('swapped', 30)", [["1"]], [["30", "swapped"]]),
    ("INSERT INTO k.main.t (id) VALUES (40), (41)", [["2"]], [["40", None], ["41", None]]),
    ("INSERT INTO k.main.t BY NAME SELECT 'by name' AS name, 50 AS id", [["1"]], [["50", "by name"]]),
    ("INSERT INTO k.main.t VALUES (60, 'returned') RETURNING name, id", [["returned", "60"]], [["60", "returned"]]),
    ("INSERT INTO k.main.t (name) VALUES ('only a name') RETURNING *", [[None, "only a name"]],
     [[None, "only a name"]]),
    ("INSERT INTO k.main.t SELECT range::INTEGER + 100, NULL FROM range(5000)", [["5000"]],
     [[str(100 + i), None] for i in range(5000)]),
]


@pytest.mark.parametrize("sql, answer, added", INSERT_CASES)
def test_an_insert_stores_each_value_in_its_column_and_reads_back(lake, sql, answer, added):
    assert lake.duckdb.query(sql) == answer
    expected = sorted(BEFORE + added, key=lambda row: (row[0] is None, int(row[0] or 0)))
    assert lake.rows() == expected
    assert [kind for kind, _ in lake.requests("staging", "put", "commit")] == ["staging", "put", "commit"]
    assert lake.leftovers() == []


# Types the engine's Parquet writer keeps as text: a table of the service cannot declare them.
TYPES_KEPT_AS_TEXT = [("BIT", "'101'::BIT"), ("BIGNUM", "12345678901234567890123456789::BIGNUM"),
                      ("UNION(a INTEGER, b VARCHAR)", "'hi'::UNION(a INTEGER, b VARCHAR)")]


@pytest.mark.parametrize("column_type, value", TYPES_KEPT_AS_TEXT)
def test_a_type_the_file_keeps_only_as_text_is_refused_before_anything_is_written(lake, column_type, value):
    with pytest.raises(DuckDBError) as refused:
        lake.duckdb.query(f"CREATE TABLE k.main.v (v {column_type})")
    assert refused.value.message.startswith(f'CREATE TABLE "v": column "v" has type {column_type}, which a tolvane '
                                            "catalog cannot hold exactly")
    assert lake.requests(*WRITE_KINDS) == []
    lake.duckdb.query(f"CREATE TABLE memory.main.v (v {column_type}); INSERT INTO memory.main.v VALUES ({value})")


def test_the_staging_upload_and_commit_requests_are_exact(lake):
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (7, 'seven'), (8, 'eight')") == [["2"]]
    (_, staging), (_, put), (_, commit) = lake.requests(*WRITE_KINDS)
    assert staging["path"] == lake.table_path + "/files/staging"
    assert body(staging) == {"count": 1, "intent": "APPEND"}
    assert put["headers"].get("Content-Type") == "application/vnd.apache.parquet"
    assert "Authorization" not in put["headers"]
    assert commit["path"] == lake.table_path + "/commit"
    sent = body(commit)
    # The table was read before, so the cached snapshot is the base: no snapshot request went out.
    assert list(sent) == ["staging_id", "base_snapshot_id", "intent", "files"]
    assert sent["staging_id"].startswith("stg-") and sent["base_snapshot_id"] == lake.snapshot_id
    assert sent["intent"] == "APPEND"
    [file] = sent["files"]
    assert list(file) == ["path", "size_bytes", "row_count"]
    assert unquote(put["path"]).lstrip("/") == file["path"]
    assert file["size_bytes"] == int(put["headers"]["Content-Length"]) and file["row_count"] == 2


def sent_for_statements(simulator):
    """The requests of the statements: the query history's records go in the background, and are no part of them."""
    return [r for r in simulator.requests() if "/queries" not in r["path"] or r["path"].endswith("/queries/run")]


def test_a_single_row_insert_makes_only_the_staging_upload_and_commit_requests_and_checks_its_name_beside_them(lake):
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (7, 'seven')") == [["1"]]
    sent = sent_for_statements(lake.simulator)
    # The listing's check goes with the staging request (how far they overlap, test_ddl_meaning counts): the
    # catalog's version, unchanged, tells that no name changed, and no listing is sent.
    assert sorted(request_kind(r) or r["path"].rsplit("/", 1)[-1] for r in sent[:2]) == ["catalogs", "staging"], sent
    assert [request_kind(r) for r in sent[2:]] == ["put", "commit"], sent


# How a client sends its rows one auto-commit INSERT a row: single-row INSERTs, or the package's executemany (each
# row a statement of its own, outside any transaction).
ROW_RUNS = [
    lambda session, rows: [session.query(f"INSERT INTO k.main.t VALUES ({i}, '{name}')") for i, name in rows],
    lambda session, rows: [session.answer("INSERT INTO k.main.t VALUES (?, ?)", values_sql=f"SELECT {i}, '{name}'")
                           for i, name in rows],
]


@pytest.mark.parametrize("run", ROW_RUNS, ids=["single-row INSERTs", "bound values"])
def test_each_insert_of_a_run_after_the_first_sends_only_its_staging_upload_and_commit(lake, run):
    rows = [(10 + i, f"n{i}") for i in range(3)]
    run(lake.duckdb, rows)
    sent = sent_for_statements(lake.simulator)
    kinds = [request_kind(r) or r["path"].rsplit("/", 1)[-1] for r in sent]
    # The first checks its name beside its staging; the others take the commit before for both the check and the
    # snapshot their commit builds on, which that commit's answer named: a wrong base would have been refused as
    # stale, and the snapshot asked.
    assert sorted(kinds[:2]) == ["catalogs", "staging"] and kinds[2:] == ["put", "commit"] + [
        "staging", "put", "commit"] * 2, kinds
    assert lake.rows() == BEFORE + [[str(i), name] for i, name in rows]


def test_without_a_cached_snapshot_the_first_commit_asks_for_the_current_one(duckdb_session, simulator, tmp_path):
    table_path = load(simulator)
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    current = simulator.get_json(table_path + "/snapshot")["snapshot_id"]
    simulator.reset_counters()
    assert session.query("INSERT INTO k.main.t VALUES (9, 'nine')") == [["1"]]
    kinds = [(request_kind(r), r) for r in simulator.requests() if request_kind(r)]
    assert [kind for kind, _ in kinds] == ["staging", "put", "snapshot", "commit"]
    assert kinds[2][1]["headers"].get("If-None-Match") is None
    assert body(kinds[3][1])["base_snapshot_id"] == current


@pytest.mark.parametrize("rows, writes", [(4, ["tables", "staging", "put", "commit"]), (0, ["tables"])])
def test_create_table_as_creates_the_table_when_it_runs_then_commits_its_rows(lake, rows, writes):
    lake.duckdb.query("EXPLAIN CREATE TABLE k.main.n AS SELECT 1 AS id")
    assert lake.duckdb.query("CREATE TABLE k.main.n AS SELECT range::INTEGER AS id, 'n' || range AS name "
                             f"FROM range({rows})") == [[str(rows)]]
    sent = [request_kind(r) or r["path"].rsplit("/", 1)[-1] for r in lake.simulator.requests()
            if r["method"] in ("POST", "OBJECT PUT") and "/queries" not in r["path"]]
    assert sent == writes
    assert lake.rows("n") == [[str(i), f"n{i}"] for i in range(rows)]


@pytest.mark.parametrize("sql, answer", [
    ("INSERT INTO k.main.t SELECT * FROM k.main.t WHERE id < 0", [["0"]]),
    ("INSERT INTO k.main.t SELECT * FROM k.main.t WHERE id < 0 RETURNING id", []),
])
def test_an_empty_source_sends_nothing_and_writes_no_file(lake, sql, answer):
    assert lake.duckdb.query(sql) == answer
    assert lake.requests("staging", "put", "commit") == []
    assert lake.leftovers() == []
    assert lake.rows() == BEFORE


def test_stale_commits_are_retried_on_a_fresh_snapshot_with_the_same_staging(lake):
    lake.duckdb.query("INSERT INTO k.main.t VALUES (4, 'four')")
    assert lake.rows() == BEFORE + [["4", "four"]]  # the new snapshot cached again, as before the first insert
    lake.simulator.reset_counters()
    lake.simulator.configure(stale_commits=4)
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (5, 'five')") == [["1"]]
    # Each stale commit costs one snapshot read and one commit more (below), and nothing else than the query history's
    # reports and the check of the table's name before the insert: the insert itself is not redone.
    assert [r["path"].rsplit("/", 1)[-1] for r in lake.simulator.requests()
            if not request_kind(r) and "/queries" not in r["path"]] == ["catalogs"]
    sequence = lake.requests(*WRITE_KINDS)
    kinds = [kind for kind, _ in sequence]
    assert kinds == ["staging", "put", "commit"] + ["snapshot", "commit"] * 4
    commits = [body(request) for kind, request in sequence if kind == "commit"]
    assert len({commit["staging_id"] for commit in commits}) == 1
    bases = [commit["base_snapshot_id"] for commit in commits]
    assert bases == sorted(set(bases))
    assert lake.rows() == BEFORE + [["4", "four"], ["5", "five"]]


def test_five_stale_commits_fail_and_change_nothing(lake):
    lake.simulator.configure(stale_commits=5)
    failure = lake.failure("INSERT INTO k.main.t VALUES (5, 'five')")
    assert failure.message.endswith(OCC_FAILURE)
    assert [kind for kind, _ in lake.requests("commit")] == ["commit"] * 5
    assert lake.leftovers() == []
    assert lake.rows() == BEFORE


@pytest.mark.parametrize("lifetimes, stagings", [([59], 2), ([120], 1), ([None], 1)])
def test_a_slot_expiring_within_a_minute_is_asked_for_again(lake, lifetimes, stagings):
    lake.simulator.configure(staging_grant_lifetimes=lifetimes)
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (3, 'three')") == [["1"]]
    assert [kind for kind, _ in lake.requests("staging", "put", "commit")] == ["staging"] * stagings + [
        "put", "commit"]
    assert lake.rows() == BEFORE + [["3", "three"]]


def commit_fault(lake, **rule):
    return dict({"method": "POST", "path": lake.table_path + "/commit"}, **rule)


FAILURE_CASES = [
    # (name, SQL run first, simulator settings, fault rule, message part, commits sent, rows landed)
    ("no external access", "SET enable_external_access = false", {}, None,
     'Tolvane table "t" cannot be written: its rows go through a Parquet file in the temporary folder before they are '
     "sent, which enable_external_access = false forbids; nothing was sent", 0, False),
    ("no upload slot", "", {"staging_without_slots": 1}, None, "upload slots", 0, False),
    ("upload refused", "", {}, lambda lake: {"method": "OBJECT PUT", "path": "/lake/*", "status": 500},
     "HTTP 500", 0, False),
    ("commit refused", "", {}, lambda lake: commit_fault(lake, status=500, body="broken"), "HTTP 500", 1, False),
    ("commit applied, answer lost", "", {}, lambda lake: commit_fault(lake, drop=True, after=True),
     "the commit's outcome is unknown", 1, True),
    ("commit lost unapplied", "", {}, lambda lake: commit_fault(lake, drop=True),
     "the commit's outcome is unknown", 1, False),
]


@pytest.mark.parametrize("name, before, settings, fault, message, commits, landed", FAILURE_CASES,
                         ids=[case[0] for case in FAILURE_CASES])
def test_a_failed_insert_reports_why_and_leaves_no_file(lake, name, before, settings, fault, message, commits,
                                                        landed):
    if before:
        lake.duckdb.query(before)
    if settings:
        lake.simulator.configure(**settings)
    if fault:
        lake.simulator.add_faults(fault(lake))
    failure = lake.failure("INSERT INTO k.main.t VALUES (4, 'four')")
    assert message in failure.message and "internal" not in failure.type.lower()
    assert len(lake.requests("commit")) == commits
    assert lake.leftovers() == []
    # A commit that went through despite the error landed exactly once.
    snapshot = lake.simulator.get_json(lake.table_path + "/snapshot")
    assert sum(f["record_count"] for f in snapshot["data_files"]) == len(BEFORE) + (1 if landed else 0)


def test_a_source_failing_after_rows_were_written_sends_nothing_and_leaves_no_file(lake):
    # More rows than a row group come through before the failure, so part of the file was on disk already.
    failure = lake.failure("INSERT INTO k.main.t SELECT range::INTEGER + 10, CASE WHEN range < 300000 THEN 'r' "
                           "ELSE error('boom') END FROM range(400000)")
    assert "boom" in failure.message
    assert lake.requests(*WRITE_KINDS) == []
    assert lake.leftovers() == []
    assert lake.rows() == BEFORE


# 1.5 million rows of about 100 bytes: more than the memory limit holds, with nowhere to spill to.
LARGE_ROWS = "SELECT range::INTEGER AS id, repeat('x', 90) || range AS name FROM range(1500000)"
UNDER_A_MEMORY_LIMIT = "SET threads = 2; SET memory_limit = '100MB'; SET max_temp_directory_size = '0KiB'"


def test_an_insert_larger_than_the_memory_limit_is_staged_as_a_local_copy_writes_it(lake, tmp_path):
    lake.duckdb.query(UNDER_A_MEMORY_LIMIT)
    lake.duckdb.query(f"COPY ({LARGE_ROWS}) TO '{tmp_path / 'local.parquet'}' (FORMAT 'parquet')")
    assert lake.duckdb.query(f"INSERT INTO k.main.t {LARGE_ROWS}") == [["1500000"]]
    assert lake.duckdb.query("SELECT count(*), sum(id), max(length(name)) FROM k.main.t WHERE id >= 3") == [
        ["1499997", str(1500000 * 1499999 // 2 - 3), "97"]]
    assert [kind for kind, _ in lake.requests("staging", "put", "commit")] == ["staging", "put", "commit"]


def test_a_dropped_target_marks_the_schema_stale(lake):
    lake.simulator.configure(stale_commits=1)
    lake.simulator.add_faults({"method": "GET", "path": lake.table_path + "/snapshot", "status": 404,
                               "body": json.dumps({"code": "TABLE_NOT_FOUND", "message": "no such table"})})
    assert lake.failure("INSERT INTO k.main.t VALUES (4, 'four')").message == TABLE_GONE
    assert lake.leftovers() == []
    lake.simulator.reset_counters()
    assert lake.rows() == BEFORE
    assert any(r["path"].endswith("/tables") and r["method"] == "GET" for r in lake.simulator.requests())


def test_a_commit_applied_before_its_answer_was_lost_and_resent_counts_as_applied(lake):
    lake.simulator.add_faults(commit_fault(lake, status=503, after=True, headers={"Retry-After": "0"}))
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (6, 'six')") == [["1"]]
    assert len(lake.requests("commit")) == 2
    assert lake.rows() == BEFORE + [["6", "six"]]


@pytest.mark.parametrize("where", ["staging", "commit"])
def test_a_protected_table_takes_its_rows_through_the_server(lake, where):
    refusal = {"status": 403, "body": json.dumps({"code": "RELATION_PROTECTED_BY_POLICY", "message": "policy"})}
    path = lake.table_path + ("/files/staging" if where == "staging" else "/commit")
    lake.simulator.add_faults(dict({"method": "POST", "path": path}, **refusal))
    assert lake.duckdb.query("INSERT INTO k.main.t VALUES (7, 'x')") == [["1"]]
    assert len(lake.requests("put")) == (0 if where == "staging" else 1)
    assert lake.leftovers() == []
    assert [s["text"] for s in lake.simulator.control("GET", "statements")][-1:] == [
        'INSERT INTO lake.main.t (id, "name") VALUES ($1, $2)']
    assert lake.rows() == BEFORE + [["7", "x"]]


PROTECTED = {"status": 403, "body": json.dumps({"code": "RELATION_PROTECTED_BY_POLICY", "message": "policy"})}
TOO_MANY_FOR_ONE_STATEMENT = ('Tolvane INSERT into "t": a row-level policy protects this table for your active role, '
                              "so the rows must be sent to the server as one SQL statement -- and these rows do not "
                              "fit in the server's 100000-character limit for one. Insert them in smaller batches.")


@pytest.mark.parametrize("rows", [20001, 300000])
def test_a_protected_table_refuses_more_rows_than_one_statement_holds(lake, rows):
    lake.simulator.add_faults(dict({"method": "POST", "path": lake.table_path + "/files/staging"}, **PROTECTED))
    failure = lake.failure(f"INSERT INTO k.main.t SELECT range::INTEGER, NULL FROM range({rows})")
    assert failure.message.endswith(TOO_MANY_FOR_ONE_STATEMENT)
    assert lake.simulator.control("GET", "statements") == []
    assert lake.leftovers() == []
    assert lake.rows() == BEFORE


def test_a_protected_table_leaves_a_value_its_files_would_not_keep_to_the_service(duckdb_session, simulator, tmp_path):
    # The refusal of such a value is for the staged file only; the service writes this table itself, and refuses
    # what its own files cannot keep.
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "w", "rows": "SELECT 1::HUGEINT AS h", "protected": True}]}]}]})
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    assert session.query("INSERT INTO k.main.w VALUES (9223372036854775808)") == [["1"]]
    failure = session.execute("INSERT INTO k.main.w VALUES (9223372036854775809)")[-1]
    # The service's reason and what was asked, without its address or the text sent.
    assert (failure["ok"], failure["error"]) == (
        False, 'The Tolvane service refused the INSERT INTO statement: column "h" (HUGEINT) of table w is given a '
               'value that its Parquet files cannot store exactly; nothing was written (HTTP 400 QUERY_FAILED); '
               'nothing was applied')
    assert [s["text"] for s in simulator.control("GET", "statements")] == [
        "INSERT INTO lake.main.w (h) VALUES ($1)"] * 2
    assert session.query("SELECT h FROM k.main.w ORDER BY h") == [["1"], ["9223372036854775808"]]
    assert [name for name in os.listdir(tmp_path) if name.startswith("tolvane_insert_")] == []


def test_rows_sunk_on_several_threads_reach_a_protected_table_in_one_statement(duckdb_session, simulator, tmp_path):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range::INTEGER AS id, 'w' AS name FROM range(0)"},
        {"name": "source", "rows": "SELECT range::INTEGER AS id FROM range(3000)", "files": 8}]}]}]})["lake"]
    schema = ids["schemas"]["main"]
    table_path = f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/{schema['tables']['t']['id']}"
    simulator.add_faults(dict({"method": "POST", "path": table_path + "/files/staging"}, **PROTECTED))
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    session.query("SET threads = 4")
    assert session.query("INSERT INTO k.main.t SELECT id, NULL FROM k.main.source") == [["3000"]]
    assert len(simulator.control("GET", "statements")) == 1
    assert session.query("SELECT count(*), count(DISTINCT id), sum(id), count(name) FROM k.main.t") == [
        ["3000", "3000", str(2999 * 3000 // 2), "0"]]


def test_returning_hands_out_every_row_of_an_insert_too_large_for_one_statement(lake):
    returned = lake.duckdb.query("INSERT INTO k.main.t SELECT range::INTEGER + 10, 'many' FROM range(30000) "
                                 "RETURNING id")
    assert sorted(int(row[0]) for row in returned) == list(range(10, 30010))
    assert lake.duckdb.query("SELECT count(*) FROM k.main.t") == [["30003"]]


def test_a_prepared_insert_is_refused_while_statements_must_run_on_the_server(lake):
    lake.duckdb.query("SET tolvane_disable_local_execution = true")
    # The engine plans the insert when it is prepared, and the text routing would send is the PREPARE.
    failure = lake.failure("PREPARE p AS INSERT INTO k.main.t VALUES (1, 'x')")
    assert "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)" in failure.message
    assert lake.requests("staging") == []


def insert_entries(directory):
    """The tolvane_insert_ entries of a directory, with the mode and owner of each and the names inside."""
    seen = {}
    for name in os.listdir(directory):
        if name.startswith("tolvane_insert_"):
            status = os.lstat(os.path.join(directory, name))
            inside = os.listdir(os.path.join(directory, name)) if stat.S_ISDIR(status.st_mode) else None
            seen[name] = (stat.S_IMODE(status.st_mode), status.st_uid, inside)
    return seen


@pytest.mark.parametrize("env, chosen", [
    ({"TMPDIR": "{a}", "TEMP": "{b}", "TMP": "{c}"}, "a"),
    ({"TMPDIR": "", "TEMP": "", "TMP": "{c}"}, "c"),
    ({"TMPDIR": "", "TEMP": "{b}", "TMP": "{c}"}, "b"),
])
def test_the_file_lives_in_a_private_directory_under_the_chosen_root(duckdb_session, simulator, tmp_path, env,
                                                                      chosen):
    roots = {key: tmp_path / key for key in "abc"}
    for root in roots.values():
        root.mkdir()
    load(simulator)
    session = attach(duckdb_session(env={k: v.format(**roots) for k, v in env.items()}), simulator)
    # The upload is held while the file waits on it.
    simulator.add_faults({"method": "OBJECT PUT", "path": "/lake/*", "status": None, "hold": "upload"})
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        inserted = pool.submit(session.query, "INSERT INTO k.main.t VALUES (1, 'x')")
        assert simulator.wait_for("OBJECT PUT /lake/*")
        seen = insert_entries(roots[chosen])
        simulator.release("upload")
        assert inserted.result() == [["1"]]
    assert len(seen) == 1, seen
    [(mode, owner, inside)] = seen.values()
    assert (mode, owner) == (0o700, os.getuid())
    assert len(inside) == 1 and inside[0].startswith("tolvane_insert_") and inside[0].endswith(".parquet")
    for root in roots.values():
        assert os.listdir(root) == []


def private_directory(path, files):
    path.mkdir(mode=0o700)
    for name in files:
        (path / name).write_bytes(b"PAR1")
    return path


def test_the_next_insert_removes_what_a_killed_insert_left_and_only_that(duckdb_session, simulator, tmp_path):
    load(simulator)
    killed = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    simulator.add_faults({"method": "OBJECT PUT", "path": "/lake/*", "status": None, "hold": "upload"})
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        inserted = pool.submit(killed.query, "INSERT INTO k.main.t VALUES (1, 'x')")
        assert simulator.wait_for("OBJECT PUT /lake/*")
        killed.process.send_signal(signal.SIGKILL)
        with pytest.raises(RuntimeError):
            inserted.result()
    simulator.release("upload")
    [(left, (_, _, inside))] = insert_entries(tmp_path).items()
    assert inside[0].endswith(".parquet")
    # A directory a live process holds, and a link to a directory of the same look elsewhere.
    live = private_directory(tmp_path / "tolvane_insert_live00", ["tolvane_insert_1.parquet"])
    held = os.open(live, os.O_RDONLY)
    elsewhere = private_directory(tmp_path / "elsewhere", ["kept.parquet"])
    (tmp_path / "tolvane_insert_link00").symlink_to(elsewhere)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
        assert session.query("INSERT INTO k.main.t VALUES (2, 'y')") == [["1"]]
    finally:
        os.close(held)
    assert sorted(insert_entries(tmp_path)) == ["tolvane_insert_link00", "tolvane_insert_live00"]
    assert os.listdir(live) == ["tolvane_insert_1.parquet"] and os.listdir(elsewhere) == ["kept.parquet"]


def test_rows_sunk_on_several_threads_are_all_committed_and_counted_once(duckdb_session, simulator, tmp_path):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range::INTEGER AS id, 'w' AS name FROM range(0)"},
        {"name": "source", "rows": "SELECT range::INTEGER AS id, 'r' || range AS name FROM range(200000)",
         "files": 8}]}]}]})
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    session.query("SET threads = 4")
    assert session.query("INSERT INTO k.main.t SELECT * FROM k.main.source") == [["200000"]]
    assert session.query("SELECT count(*), count(DISTINCT id), sum(id) FROM k.main.t") == [
        ["200000", "200000", str(199999 * 200000 // 2)]]


def test_two_sessions_inserting_at_once_land_every_row_exactly_once(duckdb_session, simulator, tmp_path):
    load(simulator, rows="SELECT range::INTEGER AS id, 'seed' AS name FROM range(0)")
    sessions = [attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator) for _ in range(2)]
    errors = []

    def insert(session, first):
        try:
            for batch in range(6):
                start = first + batch * 10
                session.query(f"INSERT INTO k.main.t SELECT range::INTEGER, 'w' FROM range({start}, {start + 10})")
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=insert, args=(session, index * 1000)) for index, session in
               enumerate(sessions)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    ids = [int(row[0]) for row in sessions[0].query("SELECT id FROM k.main.t ORDER BY id")]
    assert ids == list(range(60)) + list(range(1000, 1060))
    assert [name for name in os.listdir(tmp_path) if name.startswith("tolvane_insert_")] == []


# About 110 MiB of Parquet in eight files: more than one staged file holds, so the insert is split, and the first
# six files alone fill a staged file.
SPLIT_ROWS = 3200000
SPLIT_SOURCE_ROWS = f"SELECT range AS id, md5(range::VARCHAR) AS name FROM range({SPLIT_ROWS})"
SPLIT_SOURCE_FILES = [f"{letter}.parquet" for letter in "abcdefgh"]


def split_lake(duckdb_session, simulator, tmp_path):
    """(session, the source's object folder, the target's service path): an empty table t and the eight files of
    table source, attached in a session that reads with one thread, so that the files are read in order."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range AS id, 'w' AS name FROM range(0)"},
        {"name": "source", "rows": SPLIT_SOURCE_ROWS, "file_names": SPLIT_SOURCE_FILES}]}]}]})["lake"]
    schema = ids["schemas"]["main"]
    source = f"lake/{ids['id']}/{schema['id']}/{schema['tables']['source']['id']}"
    target = f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/{schema['tables']['t']['id']}/"
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    session.query("SET threads = 1")
    return session, source, target


@pytest.mark.parametrize("grant_lifetimes, early", [([], True), ([30], False)], ids=["fresh slots", "slots expiring"])
def test_a_large_insert_is_split_and_its_first_file_uploaded_while_the_rest_is_written(
        duckdb_session, simulator, tmp_path, grant_lifetimes, early):
    session, source, target = split_lake(duckdb_session, simulator, tmp_path)
    simulator.configure(staging_grant_lifetimes=grant_lifetimes)
    last = f"/{source}/{SPLIT_SOURCE_FILES[-1]}"
    if early:
        # The next file is opened while one is read; the last is held until an upload has begun.
        simulator.add_faults({"method": "OBJECT GET", "path": last, "status": None, "delay_seconds": 120,
                              "until": ["OBJECT PUT /lake/*"], "times": 0})
    simulator.reset_counters()
    assert session.query("INSERT INTO k.main.t SELECT * FROM k.main.source") == [[str(SPLIT_ROWS)]]

    requests = simulator.requests()
    kinds = [request_kind(request) for request in requests if request_kind(request) in WRITE_KINDS and (
        request["path"].startswith(target) or request["method"] == "OBJECT PUT")]
    puts = [request for request in requests if request["method"] == "OBJECT PUT"]
    [commit] = [body(request) for request in requests if request_kind(request) == "commit"]
    assert len(puts) == len(commit["files"]) > 1
    assert sum(file["row_count"] for file in commit["files"]) == SPLIT_ROWS
    held = [request for request in requests if request["path"] == last]
    if early:
        assert kinds[:2] == ["staging", "put"] and kinds.count("staging") == 1
        assert all(puts[0]["received"] < request["answered"] for request in held)
    else:
        # A slot about to expire takes no early upload: every file goes at the end, with slots asked afresh.
        assert kinds[:2] == ["staging", "staging"]
    assert session.query("SELECT count(*), count(DISTINCT id), sum(id), count(DISTINCT name) FROM k.main.t") == [
        [str(SPLIT_ROWS), str(SPLIT_ROWS), str((SPLIT_ROWS - 1) * SPLIT_ROWS // 2), str(SPLIT_ROWS)]]
    assert [name for name in os.listdir(tmp_path) if name.startswith("tolvane_insert_")] == []


def test_an_interrupt_during_an_early_upload_stops_the_insert_and_commits_nothing(duckdb_session, simulator, tmp_path):
    session, _, target = split_lake(duckdb_session, simulator, tmp_path)
    simulator.add_faults({"method": "OBJECT PUT", "path": "/lake/*", "status": None, "delay_seconds": 60})
    [answer] = session.execute("INSERT INTO k.main.t SELECT * FROM k.main.source",
                               interrupt_when=simulator.holding("OBJECT PUT", "/lake/*"))
    assert (answer["ok"], answer.get("error_type"), answer.get("error")) == (False, "INTERRUPT", "Interrupted!")
    assert not any(request["path"].startswith(target) and request["path"].endswith("/commit")
                   for request in simulator.requests())
    assert session.query("SELECT count(*) FROM k.main.t") == [["0"]]
    assert [name for name in os.listdir(tmp_path) if name.startswith("tolvane_insert_")] == []


@pytest.mark.parametrize("transaction", [False, True], ids=["auto-commit", "rows held until COMMIT"])
@pytest.mark.parametrize("slot_limit", [1, 2])
def test_a_service_granting_fewer_slots_than_asked_gets_fewer_larger_files(duckdb_session, simulator, tmp_path,
                                                                          slot_limit, transaction):
    session, _, target = split_lake(duckdb_session, simulator, tmp_path)
    simulator.configure(staging_slot_limit=slot_limit)
    simulator.reset_counters()
    if transaction:
        session.query("BEGIN")
    assert session.query("INSERT INTO k.main.t SELECT * FROM k.main.source") == [[str(SPLIT_ROWS)]]
    if transaction:
        assert not [request for request in simulator.requests() if request_kind(request) == "staging"]
        session.query("COMMIT")
    requests = simulator.requests()
    stagings = [request for request in requests if request_kind(request) == "staging"]
    puts = [request for request in requests if request["method"] == "OBJECT PUT"]
    [commit] = [body(request) for request in requests if request_kind(request) == "commit"]
    assert len(stagings) == 1 and len(puts) == len(commit["files"]) == slot_limit
    assert sum(file["row_count"] for file in commit["files"]) == SPLIT_ROWS
    assert session.query("SELECT count(*), count(DISTINCT id), sum(id) FROM k.main.t") == [
        [str(SPLIT_ROWS), str(SPLIT_ROWS), str((SPLIT_ROWS - 1) * SPLIT_ROWS // 2)]]
    assert [name for name in os.listdir(tmp_path) if name.startswith("tolvane_insert_")] == []


def test_an_insert_split_into_files_keeps_its_sources_order_across_them(duckdb_session, simulator, tmp_path):
    session, _, target = split_lake(duckdb_session, simulator, tmp_path)
    # The source's eight files read on several threads, as the ordered insert takes them by their batch indexes.
    session.query("SET threads = 4")
    simulator.reset_counters()
    assert session.query("INSERT INTO k.main.t SELECT * FROM k.main.source") == [[str(SPLIT_ROWS)]]
    # One commit, of however many files: how the waiting batches fall into files depends on the threads' pace.
    assert [request_kind(request) for request in simulator.requests()].count("commit") == 1
    # Local tables number their rows in the order they took them: the source's as the engine reads it, the copy's as
    # its files hand it out.
    session.query("SET threads = 1; ATTACH ':memory:' AS ref; CREATE TABLE ref.main.source AS SELECT id FROM "
                  "k.main.source; CREATE TABLE ref.main.copy AS SELECT id FROM k.main.t")
    assert session.query("SELECT count(*), count(*) FILTER (WHERE c.id <> s.id) FROM ref.main.copy c "
                         "JOIN ref.main.source s ON c.rowid = s.rowid") == [[str(SPLIT_ROWS), "0"]]


# Sources whose read on several threads hands the rows over out of their order: (rows, files).
ORDERED_SOURCES = {
    "six one-row files": ("SELECT range::INTEGER AS id, 'r' || range AS name FROM range(6)", 6),
    "600 000 rows in eight files": ("SELECT range::INTEGER AS id, 'r' || range AS name FROM range(600000)", 8),
}
ORDERED_WRITES = [
    "CREATE TABLE {c}.main.copy AS SELECT * FROM {c}.main.source",
    "CREATE TABLE {c}.main.copy AS SELECT * FROM {c}.main.source ORDER BY id DESC",
    "INSERT INTO {c}.main.copy SELECT * FROM {c}.main.source",
    "BEGIN; INSERT INTO {c}.main.copy SELECT * FROM {c}.main.source WHERE id % 2 = 0; "
    "INSERT INTO {c}.main.copy SELECT * FROM {c}.main.source WHERE id % 2 = 1; COMMIT",
]


@pytest.mark.parametrize("sql", ORDERED_WRITES)
@pytest.mark.parametrize("source", list(ORDERED_SOURCES))
def test_rows_read_on_several_threads_are_stored_in_their_sources_order_as_here(duckdb_session, simulator, tmp_path,
                                                                                source, sql):
    rows, files = ORDERED_SOURCES[source]
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "source", "rows": rows, "files": files}]}]}]})
    session = attach(duckdb_session(env={"TMPDIR": str(tmp_path)}), simulator)
    session.query("SET threads = 8; ATTACH ':memory:' AS ref; CREATE TABLE ref.main.source AS FROM k.main.source")
    for catalog in ("k", "ref"):
        if "INSERT" in sql:
            session.query(f"CREATE TABLE {catalog}.main.copy (id INTEGER, name VARCHAR)")
        session.query(sql.format(c=catalog))
    # Read back in the order stored, as the engine hands out a table's rows.
    here, judge = (session.answer(f"SELECT * FROM {catalog}.main.copy") for catalog in ("k", "ref"))
    assert here.rows == judge.rows


def test_a_run_of_inserts_builds_on_another_clients_commit_between_two_of_them(lake):
    lake.duckdb.query("INSERT INTO k.main.t VALUES (10, 'a')")
    commit_copy_of_a_data_file(lake.simulator)
    lake.simulator.reset_counters()
    lake.duckdb.query("INSERT INTO k.main.t VALUES (11, 'b')")
    # The commit on the snapshot its run made is refused as stale, and goes again on the service's.
    assert [kind for kind, _ in lake.requests(*WRITE_KINDS)] == ["staging", "put", "commit", "snapshot", "commit"]
    assert lake.rows() == sorted(BEFORE * 2 + [["10", "a"], ["11", "b"]], key=lambda row: int(row[0]))


def test_a_table_another_client_replaced_between_two_inserts_of_a_run_fails_the_next_and_takes_the_one_after(lake):
    lake.duckdb.query("INSERT INTO k.main.t VALUES (10, 'a')")
    assert lake.simulator.request("DELETE", lake.table_path)[0] == 204
    load(lake.simulator, rows="SELECT 5::INTEGER AS id, 'new' AS name")
    # The run's next insert goes to the table its name stood for, which the service no longer has: nothing applied.
    failure = lake.failure("INSERT INTO k.main.t VALUES (11, 'b')")
    assert failure.type == "IO" and "HTTP 404" in failure.message and "/files/staging" in failure.message
    # The failure ended the run: the next one checks the name, and finds the new table.
    lake.duckdb.query("INSERT INTO k.main.t VALUES (12, 'c')")
    assert lake.rows() == [["5", "new"], ["12", "c"]]
