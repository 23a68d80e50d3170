"""Transactions on a service catalog mean what they mean on a local DuckDB table: the same sequence of statements,
with a second connection writing in between, run on a local copy (the judge) leaves the same rows and reads the same
answers; what the service applies at once runs in the statements' order, and a ROLLBACK that cannot undo it says
so."""
import json

import pytest


ROWS = "SELECT range::INTEGER AS id, 'r' || range AS label FROM range(5)"
MODES = {"local scans": "SET tolvane_disable_local_execution = false",
         "routed": "SET tolvane_disable_local_execution = true"}


@pytest.fixture(params=list(MODES))
def lake(request, duckdb, simulator):
    """Catalog "lake" attached as k and its table t copied into the local database ref; answers the mode."""
    return attach_lake(duckdb, simulator, request.param)


@pytest.fixture(params=[(mode, policy) for mode in MODES for policy in ("no policy", "row-level policy")],
                ids=lambda param: f"{param[0]}, {param[1]}")
def lake_under_policy(request, duckdb, simulator):
    """The same, with t under a row-level policy or not; answers the mode."""
    mode, policy = request.param
    return attach_lake(duckdb, simulator, mode, protected=policy == "row-level policy")


def attach_lake(duckdb, simulator, mode, protected=False):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": ROWS, "protected": protected}],
        "views": [{"name": "v", "sql": "SELECT 1 AS one"}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH ':memory:' AS ref; "
                 f"CREATE TABLE ref.main.t AS {ROWS}; CREATE VIEW ref.main.v AS SELECT 1 AS one")
    for other in (False, True):
        duckdb.query(f"SET ca_cert_file = '{simulator.ca_file}'; {MODES[mode]}", other_connection=other)
    simulator.reset_counters()
    return mode


def run(duckdb, steps, catalog):
    """Each step's answer: ("other", sql) runs on the second connection; an error answers (type, message)."""
    answers = []
    for step in steps:
        other = isinstance(step, tuple)
        sql = (step[1] if other else step).replace("{c}", catalog)
        result = duckdb.execute(sql, other_connection=other)[-1]
        answers.append(result if result["ok"] else (result["error_type"], result["error"]))
    return answers


def rows_of(duckdb, catalog):
    return duckdb.query(f"SELECT * FROM {catalog}.main.t ORDER BY ALL", other_connection=True)


def data_writes(simulator):
    return [r["path"] for r in simulator.requests() if r["method"] in ("POST", "PUT", "PATCH", "DELETE")
            and r["path"].endswith(("/commit", "/tables", "/schemas", "/views", "/queries/run"))
            or r["method"] in ("PATCH", "DELETE")]


def local_only(lake):
    if lake != "local scans":
        pytest.skip("an INSERT the service runs is applied at once, which a ROLLBACK cannot undo")


SEQUENCES = {
    "rolled back": ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "INSERT INTO {c}.main.t VALUES (11, 'b')",
                    "ROLLBACK"],
    "committed": ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", ("other", "SELECT count(*) FROM {c}.main.t"),
                  "INSERT INTO {c}.main.t SELECT id + 20, label FROM {c}.main.v, range(2) r(id)", "COMMIT"],
    "failed later": ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "INSERT INTO {c}.main.t VALUES ('x', 'b')",
                     "COMMIT", "ROLLBACK"],
    "another writer between": ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')",
                               ("other", "INSERT INTO {c}.main.t VALUES (12, 'other')"), "COMMIT"],
}


@pytest.mark.parametrize("sequence", list(SEQUENCES))
def test_a_staged_insert_follows_its_transaction(duckdb, simulator, lake, sequence):
    local_only(lake)
    steps = SEQUENCES[sequence]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert [answer if isinstance(answer, dict) else answer[0] for answer in here] == \
           [answer if isinstance(answer, dict) else answer[0] for answer in judge]
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


def test_a_rolled_back_insert_sends_no_commit(duckdb, simulator, lake):
    local_only(lake)
    run(duckdb, SEQUENCES["rolled back"], "k")
    assert not [path for path in data_writes(simulator) if path.endswith("/commit")]


def commits(simulator):
    return [path for path in data_writes(simulator) if path.endswith("/commit")]


# Reads of a table whose rows the transaction holds: filters, projections, joins and limits go to both the snapshot
# and the held rows.
HELD_READS = ["SELECT count(*), max(id) FROM {c}.main.t", "SELECT label FROM {c}.main.t WHERE id >= 10 ORDER BY ALL",
              "SELECT a.id, b.label FROM {c}.main.t a JOIN {c}.main.t b USING (id) WHERE a.id > 3 ORDER BY ALL",
              "SELECT * FROM {c}.main.t ORDER BY id DESC LIMIT 2 OFFSET 1",
              "SELECT label, count(*) FROM {c}.main.t GROUP BY label ORDER BY ALL"]
# A row id numbers a local table's own rows after its committed ones; the service has no row id.
LOCAL_HELD_READS = ["SELECT rowid, id FROM {c}.main.t ORDER BY id"]


@pytest.mark.parametrize("ending", ["COMMIT", "ROLLBACK"])
def test_a_read_of_a_table_inside_the_transaction_that_inserted_into_it_sees_its_rows(duckdb, simulator, lake,
                                                                                    ending):
    if ending == "ROLLBACK":
        local_only(lake)
    held_reads = HELD_READS + (LOCAL_HELD_READS if lake == "local scans" else [])
    steps = (["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')"] + held_reads +
             ["INSERT INTO {c}.main.t SELECT id + 20, label FROM {c}.main.t"] + held_reads + [ending])
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert reads(here) == reads(judge)
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")
    if lake == "local scans":
        # The reads committed nothing: the rows wait for the transaction's end.
        assert len(commits(simulator)) == (1 if ending == "COMMIT" else 0)


def test_a_transaction_goes_on_reading_and_committing_its_rows_after_another_connection_detached_the_catalog(
        duckdb, simulator, lake):
    local_only(lake)
    steps = ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", ("other", "DETACH {c}")] + HELD_READS + ["COMMIT"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert reads(here) == reads(judge)
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert duckdb.query("SELECT id, label FROM k.main.t WHERE id = 10") == [["10", "a"]]


# DuckDB reads a table that another connection dropped in the snapshot of a transaction that used it before the drop;
# the server keeps no rows of a dropped table, so each read says so instead and the transaction stays open.
DROPPED_MEANWHILE = ('Tolvane table "t" was dropped on the server by another connection after this transaction used '
                     "it, and the server no longer gives its rows: it cannot be read in this transaction's snapshot. "
                     'The transaction stays open; it commits nothing for "t".')


@pytest.mark.parametrize("used", ["INSERT INTO {c}.main.t VALUES (10, 'a')", "SELECT count(*) FROM {c}.main.t"],
                         ids=["holding rows", "having read it"])
def test_a_read_of_a_table_another_connection_dropped_during_the_transaction_says_so_and_it_goes_on(
        duckdb, simulator, lake, used):
    holding = used.startswith("INSERT")
    if holding:
        local_only(lake)
    steps = ["BEGIN", used, ("other", "DROP TABLE {c}.main.t")] + HELD_READS + ["COMMIT",
                                                                                 "SELECT count(*) FROM {c}.main.t"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert reads(here[:3]) == reads(judge[:3])
    assert all(isinstance(answer, dict) for answer in judge[3:-2]), judge
    assert here[3:-2] == [("Catalog", DROPPED_MEANWHILE)] * len(HELD_READS)
    if holding:
        assert here[-2][0] == judge[-2][0] == "TransactionContext", (here, judge)
        assert ('attempting to insert into table "t" but it has been dropped on the server by another client after '
                "this transaction inserted into it; none of its rows were committed") in here[-2][1]
    else:
        assert here[-2] == judge[-2] == {**judge[-2], "ok": True}
    assert commits(simulator) == []
    # Once the transaction ended, the name stands for nothing, as in DuckDB.
    assert here[-1][0] == judge[-1][0] == "Catalog" and "does not exist" in here[-1][1]


def test_a_read_the_service_serves_of_a_table_with_held_rows_is_refused_and_the_transaction_goes_on(
        duckdb, simulator, lake):
    local_only(lake)
    steps = ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "SET tolvane_disable_local_execution = true",
             "SELECT count(*) FROM {c}.main.t", "SELECT one FROM {c}.main.v",
             "SET tolvane_disable_local_execution = false", "SELECT count(*) FROM {c}.main.t", "ROLLBACK"]
    answers = run(duckdb, steps, "k")
    assert answers[3] == ("Binder", 'This statement reads "t" through the Tolvane server, which cannot see the 1 '
                                    "row(s) this transaction inserted into it and holds until COMMIT. COMMIT (or "
                                    "ROLLBACK) first, then read the table."), answers[3]
    assert answers[4]["rows"] == [["1"]] and answers[6]["rows"] == [["6"]], answers
    assert isinstance(answers[7], dict) and commits(simulator) == []
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


# Statements the service applies at once, each beside the INSERT before it in one transaction.
APPLIED_AT_ONCE = [
    "UPDATE {c}.main.t SET label = 'u' WHERE id IN (1, 10)",
    "DELETE FROM {c}.main.t WHERE id IN (1, 10)",
    "MERGE INTO {c}.main.t USING (SELECT 10 AS id) s ON t.id = s.id WHEN MATCHED THEN DELETE",
    "CREATE TABLE {c}.main.n (a INTEGER)",
    "CREATE TABLE {c}.main.n AS SELECT 1 AS a",
    "CREATE VIEW {c}.main.w AS SELECT 2 AS two",
    "DROP VIEW {c}.main.v",
    "ALTER TABLE {c}.main.t ADD COLUMN z INTEGER",
    "COMMENT ON TABLE {c}.main.t IS 'x'",
    "CREATE SCHEMA {c}.s2",
]


def reads(answers):
    return [(a["types"], a["rows"]) if isinstance(a, dict) else a[0] for a in answers]


@pytest.mark.parametrize("inserted", [True, False], ids=["after an insert", "after a read only"])
@pytest.mark.parametrize("sql", APPLIED_AT_ONCE)
def test_what_the_service_applies_at_once_runs_in_a_transaction_in_the_statements_order(duckdb, simulator, lake,
                                                                                        sql, inserted):
    insert = ["INSERT INTO {c}.main.t VALUES (10, 'a')"] if inserted else []
    steps = ["BEGIN", "SELECT count(*) FROM {c}.main.t", *insert, sql, "SELECT * FROM {c}.main.t ORDER BY ALL",
             "COMMIT", "SELECT * FROM {c}.main.t ORDER BY ALL"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert all(isinstance(answer, dict) for answer in here), here
    # The INSERT's row is committed before the statement, which sees it; the reads after it see what it did, also
    # when the transaction read the table before in the columns it had then.
    after = len(steps) - 3
    assert reads(here[1:2] + here[after:]) == reads(judge[1:2] + judge[after:])


def tolvane_warnings(duckdb):
    return [line for line in duckdb.stderr_text().splitlines() if line.startswith("[tolvane] WARNING: ")]


@pytest.mark.parametrize("ending", ["ROLLBACK", "aborted COMMIT"])
@pytest.mark.parametrize("sql", APPLIED_AT_ONCE[:4])
def test_a_rollback_after_what_was_applied_at_once_succeeds_and_warns_naming_each_statement_that_stays(
        duckdb, simulator, lake, sql, ending):
    statement = sql.replace("{c}", "k")
    steps = ["CALL enable_logging(level = 'warning')", "BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", sql,
             "CREATE TABLE {c}.main.n2 (a INTEGER)"]
    steps += ["ROLLBACK"] if ending == "ROLLBACK" else ["SELECT 'x'::INTEGER", "COMMIT"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    # Every statement ends as it does locally, the ROLLBACK too: a client's idea of the transaction stays right.
    assert [a if isinstance(a, dict) else a[0] for a in here] == [a if isinstance(a, dict) else a[0] for a in judge]
    # The INSERT's row went with the statement after it, or, sent to the server itself, was applied on its own.
    inserted = ('"INSERT INTO k.main.t VALUES (10, \'a\')" (' if lake == "routed" else
                f'"{statement}" (the 1 row(s) this transaction inserted into "t"')
    created = '"CREATE TABLE k.main.n2 (a INTEGER)" (table "n2" created)'
    *at_statements, at_rollback = tolvane_warnings(duckdb)
    # Each statement says, as it ends, what of it stays whatever the transaction does.
    assert len(at_statements) == (3 if lake == "routed" else 2), at_statements
    assert at_statements[-1] == ('[tolvane] WARNING: "CREATE TABLE k.main.n2 (a INTEGER)" was applied on the server '
                                 'at once (table "n2" created); it stays applied even if this transaction rolls '
                                 'back.'), at_statements
    assert any(line.startswith(f'[tolvane] WARNING: "{statement}" was applied on the server at once (')
               for line in at_statements), at_statements
    assert at_rollback.startswith("[tolvane] WARNING: ROLLBACK: the server applied these statements of this "
                                  "transaction at once, and they stay applied: "), at_rollback
    assert inserted in at_rollback and f'"{statement}" (' in at_rollback and created in at_rollback, at_rollback
    [[logged]] = duckdb.query("SELECT count(*) FROM duckdb_logs WHERE log_level = 'WARNING' AND "
                              "message LIKE 'tolvane: ROLLBACK: the server applied %'")
    assert logged == "1"
    # What the warning names is what the service keeps; the connection goes on.
    assert duckdb.query("SELECT count(*) FROM duckdb_tables() WHERE database_name = 'k' AND table_name = 'n2'") == \
        [["1"]]
    assert run(duckdb, ["BEGIN", "ROLLBACK"], "k") == run(duckdb, ["BEGIN", "ROLLBACK"], "ref")


UPDATE = "UPDATE k.main.t SET label = 'u' WHERE id = 1"
# (the fault, the UPDATE's error, what the warning of the COMMIT that then rolls back names): the held row is committed before the
# UPDATE either way, and lands.
FAILED_AFTER_THE_HELD_COMMIT = [
    ("the UPDATE refused", lambda commit: {"method": "POST", "path": "/queries/run", "status": 400,
                                           "body": '{"code": "BAD", "message": "no"}'},
     "The Tolvane service refused the UPDATE statement: no (HTTP 400 BAD); nothing was applied",
     "ROLLBACK: the server applied these statements of this transaction at once, and they stay applied: "
     f'"{UPDATE}" (the 1 row(s) this transaction inserted into "t"; then the statement itself failed). Only the rest '
     "of the transaction was rolled back (0 inserted row(s) that waited for COMMIT were dropped)."),
    ("the held commit's answer lost", lambda commit: {"method": "POST", "path": commit, "drop": True, "after": True},
     'Tolvane: this statement was not sent: the 1 row(s) this transaction inserted into "t" went to the server '
     "first, and that commit's outcome is unknown (the connection closed before any answer (the request was not "
     "sent again)); the rows may have landed in the table. Check the table before running the transaction again.",
     "ROLLBACK: the server may have applied these statements of this transaction, whose outcome is unknown: "
     f'"{UPDATE}" (the 1 row(s) this transaction inserted into "t", committed before it); check the tables they '
     "name. Only the rest of the transaction was rolled back (0 inserted row(s) that waited for COMMIT were "
     "dropped)."),
]


@pytest.mark.parametrize("fault, failure, rollback", [case[1:] for case in FAILED_AFTER_THE_HELD_COMMIT],
                         ids=[case[0] for case in FAILED_AFTER_THE_HELD_COMMIT])
def test_a_statement_failing_after_the_held_commit_and_the_commit_after_it_name_what_the_service_holds(
        duckdb, simulator, lake, fault, failure, rollback):
    local_only(lake)
    ids = simulator.control("GET", "catalogs")["lake"]
    schema = ids["schemas"]["main"]
    simulator.add_faults(fault(f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/"
                               f"{schema['tables']['t']['id']}/commit"))
    answers = run(duckdb, ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", UPDATE, "COMMIT"], "k")
    # The engine's own COMMIT of a transaction a statement failed in rolls back in silence, and so does this one;
    # its warning names what stays.
    judge = run(duckdb, ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "SELECT error('no')", "COMMIT"], "ref")
    assert isinstance(judge[-1], dict) and rows_of(duckdb, "ref") == [[str(i), f"r{i}"] for i in range(5)]
    assert answers[2] == ("IO", failure) and isinstance(answers[3], dict), answers
    assert tolvane_warnings(duckdb)[-1] == "[tolvane] WARNING: " + rollback
    assert rows_of(duckdb, "k") == [[str(i), f"r{i}"] for i in range(5)] + [["10", "a"]]


def test_a_lost_answer_of_the_second_tables_held_commit_names_only_its_rows_as_unknown(duckdb, simulator, lake):
    local_only(lake)
    duckdb.query("CREATE TABLE k.main.n (a INTEGER)")
    ids = simulator.control("GET", "catalogs")["lake"]
    schema = ids["schemas"]["main"]
    simulator.add_faults({"method": "POST", "times": 1, "drop": True, "after": True,
                          "path": f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/"
                                  f"{schema['tables']['n']['id']}/commit"})
    answers = run(duckdb, ["BEGIN", "INSERT INTO k.main.t VALUES (10, 'a')", "INSERT INTO k.main.n VALUES (1)",
                           UPDATE, "ROLLBACK"], "k")
    assert 'the rows of "t" were committed; the rows of "n" have an unknown outcome: ' in answers[3][1], answers
    # The first table's rows landed and the second's may have: the warning tells them apart.
    assert tolvane_warnings(duckdb)[-1] == (
        "[tolvane] WARNING: ROLLBACK: the server applied these statements of this transaction at once, and they "
        f'stay applied: "{UPDATE}" (the 1 row(s) this transaction inserted into "t"). Besides, the server may have '
        f'applied these statements of this transaction, whose outcome is unknown: "{UPDATE}" (the 1 row(s) this '
        'transaction inserted into "n", committed before it); check the tables they name. Only the rest of the '
        "transaction was rolled back (0 inserted row(s) that waited for COMMIT were dropped).")
    assert duckdb.query("SELECT count(*) FROM k.main.n") == [["1"]]


NOTHING_APPLIED = ["CREATE SCHEMA IF NOT EXISTS {c}.main", "CREATE TABLE IF NOT EXISTS {c}.main.t (a INTEGER)",
                   "CREATE VIEW IF NOT EXISTS {c}.main.v AS SELECT 1 AS one", "DROP TABLE IF EXISTS {c}.main.gone"]


@pytest.mark.parametrize("sql", NOTHING_APPLIED)
def test_a_transaction_that_applied_nothing_at_once_rolls_back_as_before(duckdb, simulator, lake, sql):
    local_only(lake)
    steps = ["BEGIN", sql, "INSERT INTO {c}.main.t VALUES (10, 'a')", "ROLLBACK"]
    assert [isinstance(a, dict) for a in run(duckdb, steps, "k")] == [isinstance(a, dict) for a in
                                                                      run(duckdb, steps, "ref")]
    assert data_writes(simulator) == []
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


def test_a_transaction_reads_each_table_in_the_snapshot_it_first_read(duckdb, simulator, lake):
    steps = ["BEGIN", "SELECT count(*), max(id) FROM {c}.main.t", "SELECT count(*) FROM {c}.main.t",
             ("other", "INSERT INTO {c}.main.t VALUES (30, 'other')"),
             "SELECT count(*), max(id) FROM {c}.main.t",
             "SELECT (SELECT count(*) FROM {c}.main.t), sum(id) FROM {c}.main.t", "COMMIT",
             "SELECT count(*), max(id) FROM {c}.main.t"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert judge[4]["rows"] == [["5", "4"]] and judge[7]["rows"] == [["6", "30"]]
    if lake == "routed":
        # The service reads only its current state: once it moved, the transaction's answer cannot come from it.
        moved = ("Binder", 'Tolvane table "t" changed on the server after this transaction first read it, and '
                 "the server, which runs this statement, sees only its current state, not the rows this transaction "
                 "read. Nothing was sent, and the transaction stays open: COMMIT or ROLLBACK, then run the statement "
                 "again.")
        assert here[4:6] == [moved, moved]
        here, judge = here[:4] + here[7:], judge[:4] + judge[7:]
    assert [(a["types"], a["rows"]) for a in here] == [(a["types"], a["rows"]) for a in judge]


# Another client's commit to u after the transaction began. (name, steps, the answers that differ from DuckDB's with
# local scans, and routed: a table is read in the snapshot of its first read in the transaction, not of the
# transaction's start; routed, a later read of a table that moved since is refused.)
MOVED = "refused: the table moved since the transaction first read it"
COMMITTED_IN_BETWEEN = [
    ("first read after the commit",
     ["BEGIN", "SELECT count(*) FROM {c}.main.t", ("other", "INSERT INTO {c}.main.u VALUES (10)"),
      "SELECT count(*) FROM {c}.main.u", "SELECT count(*) FROM {c}.main.u", "COMMIT", "SELECT count(*) FROM {c}.main.u"],
     {3: [["11"]], 4: [["11"]]}, {3: [["11"]], 4: [["11"]]}),
    ("first read before the commit",
     ["BEGIN", "SELECT count(*) FROM {c}.main.u", ("other", "INSERT INTO {c}.main.u VALUES (10)"),
      "SELECT count(*) FROM {c}.main.t", "SELECT count(*) FROM {c}.main.u", "COMMIT", "SELECT count(*) FROM {c}.main.u"],
     {}, {4: MOVED}),
]


@pytest.mark.parametrize("name, steps, local_differences, routed_differences", COMMITTED_IN_BETWEEN)
def test_a_table_is_read_in_the_snapshot_of_its_first_read_in_the_transaction(duckdb, simulator, lake, name, steps,
                                                                               local_differences, routed_differences):
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.u AS SELECT range::INTEGER AS id FROM range(10)")
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    differences = local_differences if lake == "local scans" else routed_differences
    expected = [differences.get(index, answer["rows"]) for index, answer in enumerate(judge)]
    answered = [MOVED if isinstance(answer, tuple) and "changed on the server after this transaction first read it"
                in answer[1] else answer["rows"] for answer in here]
    assert answered == expected, here
    assert [a["types"] for a in here if isinstance(a, dict)] == [a["types"] for i, a in enumerate(judge)
                                                                 if differences.get(i) != MOVED]


# Statements refused before anything is sent, for what they mean: each leaves the transaction as it was.
REFUSED_BEFORE_SENDING = [
    "CREATE INDEX i ON {c}.main.t (id)",
    "ALTER TABLE {c}.main.t RENAME COLUMN label TO name",
    "CREATE TABLE {c}.main.n (a INTEGER PRIMARY KEY)",
    "CREATE TABLE {c}.main.n (a INTEGER[3])",
    "UPDATE {c}.main.t SET label = l.label FROM local_t l WHERE t.id = l.id",
    "DELETE FROM {c}.main.t WHERE id = 1 RETURNING *",
]


@pytest.mark.parametrize("refused", REFUSED_BEFORE_SENDING)
def test_a_refusal_leaves_the_transaction_and_its_inserts_as_they_were(duckdb, simulator, lake, refused):
    local_only(lake)
    duckdb.query("CREATE TEMP TABLE local_t AS SELECT 1 AS id, 'l' AS label")
    answers = run(duckdb, ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", refused,
                           "INSERT INTO {c}.main.t VALUES (11, 'b')", "COMMIT"], "k")
    assert answers[2][0] == "Binder", answers[2]
    # What a refusal advises must not lose the transaction's rows.
    assert not any(advice in answers[2][1].lower() for advice in ("drop", "re-add", "rollback first")), answers[2]
    assert all(isinstance(answer, dict) for answer in answers[:2] + answers[3:]), answers
    run(duckdb, ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "INSERT INTO {c}.main.t VALUES (11, 'b')",
                 "COMMIT"], "ref")
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


def test_a_commit_the_service_fails_fails_the_commit_and_says_what_stays(duckdb, simulator, lake):
    local_only(lake)
    duckdb.query("CREATE TABLE k.main.n (a INTEGER)")
    ids = simulator.control("GET", "catalogs")["lake"]
    schema = ids["schemas"]["main"]
    # Refused before acting: nothing of that table's rows was applied.
    simulator.add_faults({"method": "POST", "status": 400, "times": 0, "body": '{"code": "BAD", "message": "no"}',
                          "path": f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/"
                                  f"{schema['tables']['n']['id']}/commit"})
    alone = run(duckdb, ["BEGIN", "INSERT INTO k.main.n VALUES (1)", "COMMIT"], "k")
    assert alone[2][0] != "INTERNAL" and "Tolvane COMMIT" not in alone[2][1]
    both = run(duckdb, ["BEGIN", "INSERT INTO k.main.t VALUES (10, 'a')", "INSERT INTO k.main.n VALUES (1)", "COMMIT"],
               "k")
    assert both[3][1].startswith("Failed to commit: Tolvane COMMIT: the rows of each table are committed on the "
                                 'server on their own: the rows of "t" were committed; the rows of "n" were not '
                                 "committed: "), both[3][1]
    # The first table's commit lost its answer: its outcome is unknown, and the later table's rows were never sent.
    simulator.add_faults({"method": "POST", "times": 1, "drop": True,
                          "path": f"/federation/catalogs/{ids['id']}/schemas/{schema['id']}/tables/"
                                  f"{schema['tables']['t']['id']}/commit"})
    first = run(duckdb, ["BEGIN", "INSERT INTO k.main.t VALUES (11, 'b')", "INSERT INTO k.main.n VALUES (2)",
                         "COMMIT"], "k")
    assert first[3][1].startswith("Failed to commit: Tolvane COMMIT: the rows of each table are committed on the "
                                  'server on their own: the rows of "t" have an unknown outcome: '), first[3][1]
    assert first[3][1].endswith('; the rows of "n" were not committed (not sent).'), first[3][1]
    assert duckdb.query("SELECT count(*) FROM k.main.n") == [["0"]]
    assert duckdb.query("SELECT max(id) FROM k.main.t") == [["10"]]


def test_the_inserts_of_a_transaction_into_a_table_become_one_commit_of_one_file(duckdb, simulator, lake):
    local_only(lake)
    duckdb.query("CREATE TABLE k.main.n (a INTEGER); CREATE TABLE ref.main.n (a INTEGER)")
    steps = (["BEGIN"] + [f"INSERT INTO {{c}}.main.t VALUES ({i}, 'row {i}')" for i in range(10, 30)] +
             ["INSERT INTO {c}.main.n VALUES (1)", "INSERT INTO {c}.main.t VALUES (30, 'last'), (31, 'last')",
              "INSERT INTO {c}.main.n SELECT 2", "COMMIT"])
    simulator.reset_counters()
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert reads(here) == reads(judge)
    commits = [r for r in simulator.requests() if r["path"].endswith("/commit")]
    assert len(commits) == 2 and all(len(json.loads(r["body"])["files"]) == 1 for r in commits), commits
    assert [json.loads(r["body"])["files"][0]["row_count"] for r in commits] == [22, 2]
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")
    assert duckdb.query("SELECT a FROM k.main.n ORDER BY a") == [["1"], ["2"]]


# Rows of 64-character labels: more than a transaction copies from one INSERT into what it holds.
MANY_ROWS = "SELECT range::INTEGER + 100 AS id, md5(range::VARCHAR) || md5((range + 1)::VARCHAR) AS label FROM range({})"
IN_SCAN_ORDER = "SELECT count(*), md5(string_agg(id || label, ',')) FROM {c}.main.t"


def test_a_large_insert_between_small_ones_commits_every_row_in_the_order_inserted(duckdb, simulator, lake):
    local_only(lake)
    duckdb.query("SET threads = 1")
    steps = ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "INSERT INTO {c}.main.t " + MANY_ROWS.format(200000),
             "INSERT INTO {c}.main.t VALUES (11, 'b')",
             "INSERT INTO {c}.main.t " + MANY_ROWS.format(30000) + " RETURNING id, label", IN_SCAN_ORDER, "COMMIT",
             IN_SCAN_ORDER]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert here == judge
    assert here[5]["rows"][0][0] == "230007"
    commits = [json.loads(r["body"]) for r in simulator.requests() if r["path"].endswith("/commit")]
    assert [sum(f["row_count"] for f in commit["files"]) for commit in commits] == [230002]


def test_rows_held_for_commit_fit_the_temporary_space_the_same_local_transaction_fits_in(duckdb, simulator, lake,
                                                                                          tmp_path):
    local_only(lake)
    # Twice the rows' size on disk would pass the limit, once does not. The spill folder is the test's own: another
    # process spilling into the same one would clobber its files.
    duckdb.query(f"SET temp_directory = '{tmp_path}'; SET threads = 2; SET memory_limit = '64MB'; "
                 "SET max_temp_directory_size = '100MB'")
    steps = ["BEGIN", "INSERT INTO {c}.main.t " + MANY_ROWS.format(1000000), "COMMIT",
             "SELECT count(*), sum(id) FROM {c}.main.t"]
    assert run(duckdb, steps, "k") == run(duckdb, steps, "ref")
    assert duckdb.query("SELECT count(*) FROM k.main.t") == [["1000005"]]


# The inserts of the transaction, in their order; the other client changes the columns of t.
INSERTS_BEFORE_A_COLUMN_CHANGE = {"t alone": ["INSERT INTO {c}.main.t VALUES (10, 'a')"],
                                  "u, then t": ["INSERT INTO {c}.main.u VALUES (10)",
                                                "INSERT INTO {c}.main.t VALUES (10, 'a')"],
                                  "t, then u": ["INSERT INTO {c}.main.t VALUES (10, 'a')",
                                                "INSERT INTO {c}.main.u VALUES (10)"]}


@pytest.mark.parametrize("inserts", list(INSERTS_BEFORE_A_COLUMN_CHANGE))
@pytest.mark.parametrize("change", ["ALTER TABLE {c}.main.t ADD COLUMN z INTEGER",
                                    "ALTER TABLE {c}.main.t DROP COLUMN label"])
def test_a_commit_after_another_clients_column_change_fails_and_commits_nothing(duckdb, simulator, lake, change,
                                                                              inserts):
    local_only(lake)
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.u (id INTEGER)")
    simulator.reset_counters()
    inserted = INSERTS_BEFORE_A_COLUMN_CHANGE[inserts]
    steps = ["BEGIN", *inserted, ("other", change), "COMMIT", "SELECT count(*) FROM {c}.main.u"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    changed, committed = len(inserted) + 1, len(inserted) + 2
    assert isinstance(here[changed], dict) and isinstance(judge[changed], dict), (here, judge)
    assert here[committed][0] == judge[committed][0] and "Transaction conflict" in here[committed][1], (here, judge)
    assert "none of its rows were committed" in here[committed][1], here[committed]
    # Known before the first commit request, the conflict keeps every table's rows from the service.
    assert commits(simulator) == []
    assert reads(here[-1:]) == reads(judge[-1:])
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


@pytest.mark.parametrize("fault", [{"status": 500, "body": '{"code": "INTERNAL", "message": "boom"}'},
                                   {"status": 200, "body": "{not json"}], ids=["500", "unreadable"])
def test_a_commit_whose_table_columns_cannot_be_read_fails_before_its_commit_request(duckdb, simulator, lake, fault):
    local_only(lake)
    ids = simulator.control("GET", "catalogs")["lake"]
    schema = ids["schemas"]["main"]
    simulator.add_faults(dict({"method": "GET", "times": 1, "path": f"/federation/catalogs/{ids['id']}/schemas/"
                                                                     f"{schema['id']}/tables/"
                                                                     f"{schema['tables']['t']['id']}/snapshot"},
                              **fault))
    answers = run(duckdb, ["BEGIN", "INSERT INTO {c}.main.t VALUES (10, 'a')", "COMMIT"], "k")
    assert answers[2][0] == "TransactionContext", answers[2]
    assert commits(simulator) == []
    assert rows_of(duckdb, "k") == rows_of(duckdb, "ref")


# A write of the transaction that the service runs over a table another client committed to after the transaction
# first read it: (name, the other client's commit, the statement refused, whether DuckDB goes on with the transaction).
WRITES_OVER_MOVED_ROWS = [
    ("delete", "INSERT INTO {c}.main.t VALUES (30, 'other')", "DELETE FROM {c}.main.t WHERE id >= 0", True),
    ("update", "INSERT INTO {c}.main.t VALUES (30, 'other')", "UPDATE {c}.main.t SET label = 'mine'", True),
    ("merge", "INSERT INTO {c}.main.t VALUES (30, 'other')",
     "MERGE INTO {c}.main.t USING (SELECT range::INTEGER AS id FROM range(100)) s ON t.id = s.id "
     "WHEN MATCHED THEN DELETE", True),
    ("update reading it", "INSERT INTO {c}.main.t VALUES (30, 'other')",
     "UPDATE {c}.main.u SET v = (SELECT count(*) FROM {c}.main.t)", True),
    ("update of a row the other client updated", "UPDATE {c}.main.t SET label = 'other' WHERE id = 1",
     "UPDATE {c}.main.t SET label = 'mine' WHERE id = 1", False),
]


@pytest.mark.parametrize("name, change, write, goes_on", WRITES_OVER_MOVED_ROWS,
                         ids=[case[0] for case in WRITES_OVER_MOVED_ROWS])
def test_a_write_over_rows_the_transaction_never_saw_is_refused_before_anything_is_sent(
        duckdb, simulator, lake_under_policy, name, change, write, goes_on):
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.u AS SELECT 1::BIGINT AS v")
    before = ["BEGIN", "SELECT count(*), max(id) FROM {c}.main.t", ("other", change)]
    after = ["SELECT 42 AS still_open"] if goes_on else []
    ending = ["COMMIT" if goes_on else "ROLLBACK", "SELECT * FROM {c}.main.t ORDER BY ALL",
              "SELECT * FROM {c}.main.u ORDER BY ALL"]
    here = run(duckdb, before, "k")
    simulator.reset_counters()
    here += run(duckdb, [write], "k")
    refused = here[len(before)]
    assert refused[0] == "Binder" and refused[1].startswith(
        'Tolvane table "t" changed on the server after this transaction first read it'), refused
    assert data_writes(simulator) == []
    here += run(duckdb, after + ending, "k")
    # The transaction goes on as the one that never ran the write; where DuckDB fails the write's conflict, it
    # keeps what the other client wrote.
    judge = run(duckdb, before + after + ending if goes_on else before + [write] + ending, "ref")
    if not goes_on:
        assert judge[len(before)][0] == "TransactionContext" and "Conflict" in judge[len(before)][1], judge
        judge = judge[:len(before)] + judge[len(before) + 1:]
    here = here[:len(before)] + here[len(before) + 1:]
    assert reads(here) == reads(judge)


def test_a_write_after_another_clients_commit_to_another_table_runs(duckdb, simulator, lake_under_policy):
    for catalog in ("k", "ref"):
        duckdb.query(f"CREATE TABLE {catalog}.main.u AS SELECT 1::BIGINT AS v")
    steps = ["BEGIN", "SELECT count(*) FROM {c}.main.t", "SELECT count(*) FROM {c}.main.u",
             ("other", "INSERT INTO {c}.main.u VALUES (2)"), "DELETE FROM {c}.main.t WHERE id = 1",
             "UPDATE {c}.main.t SET label = 'x' WHERE id = 2", "COMMIT", "SELECT * FROM {c}.main.t ORDER BY ALL"]
    here, judge = run(duckdb, steps, "k"), run(duckdb, steps, "ref")
    assert reads(here) == reads(judge)
