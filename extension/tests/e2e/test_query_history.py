"""Statements that touch a service catalog are reported to its query history: one start and one finish per
attachment and statement, outcome and redacted message, the statements left out, and reporting failures that never
reach the statement. Runs of prepared statements are reported one by one."""
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import EXTENSION_FILE, settled_history

ROWS = "SELECT range::INTEGER AS id, 'row ' || range AS label FROM range(10)"


def load(simulator):
    """Catalog "lake" (tables t and u) and catalog "sea" (table t); answers their service ids by name."""
    ids = simulator.load({"catalogs": [
        {"name": "lake", "schemas": [{"name": "main", "tables": [{"name": "t", "rows": ROWS},
                                                                 {"name": "u", "rows": ROWS}]}]},
        {"name": "sea", "schemas": [{"name": "main", "tables": [{"name": "t", "rows": ROWS}]}]}]})
    return {name: ids[name]["id"] for name in ("lake", "sea")}


def attach_sql(simulator, secret_options=""):
    return (f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
            f"CA_BUNDLE '{simulator.ca_file}'{secret_options}); "
            "ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
            "ATTACH 'tolvane:s' AS w (TYPE tolvane, CATALOG 'sea'); "
            f"SET ca_cert_file = '{simulator.ca_file}'")


def history(simulator):
    """The service's records; each text without the line break the session's worker ends the last statement with."""
    return [dict(record, text=record["text"].rstrip("\n")) for record in simulator.control("GET", "history")]


# A statement that is reported; once its finish arrived, every report of the attachment before it has been sent.
MARKER = "SELECT count(*) AS marker FROM k.main.t"


def history_before_marker(duckdb, simulator, finished_before=0):
    duckdb.query(MARKER)
    records = settled_history(simulator, finished_before + 1)
    assert records[-1]["text"] == MARKER
    return records[:-1]


@pytest.fixture
def catalogs(duckdb, simulator):
    """Both catalogs attached (lake as k, sea as w); answers their service ids, the history still empty."""
    ids = load(simulator)
    duckdb.query(attach_sql(simulator))
    assert history(simulator) == []
    return ids


def test_a_local_read_of_two_attachments_reports_one_start_and_one_finish_for_each(duckdb, simulator, catalogs):
    statement = ("SELECT count(*) FROM k.main.t a JOIN k.main.u b ON a.id = b.id JOIN w.main.t c ON c.id = a.id "
                 "WHERE a.id < 4")
    assert duckdb.query(statement) == [["4"]]
    records = sorted(settled_history(simulator, 2), key=lambda record: record["catalog_id"])
    assert [(r["catalog_id"], r["text"], r["status"]) for r in records] == [
        (catalogs["lake"], statement, "success"), (catalogs["sea"], statement, "success")]
    assert all(r["duration_ms"] >= 0 and "message" not in r for r in records)


# (statement, whether it is reported); each binds a scan of k.main.t
REPORTED_OR_NOT = [
    ("SHOW k.main.t", False),
    ("describe k.main.t", False),
    ("Explain SELECT * FROM k.main.t", False),
    ("EXPLAIN ANALYSE SELECT * FROM k.main.t", False),
    ("PREPARE p AS SELECT * FROM k.main.t", False),
    ("explain analyze SELECT * FROM k.main.t", True),
    ("(SELECT * FROM k.main.t)", True),
    ("/* leading comment */ SELECT * FROM k.main.t", True),
]


@pytest.mark.parametrize("statement, reported", REPORTED_OR_NOT)
def test_statements_that_describe_or_prepare_another_are_not_reported(duckdb, simulator, catalogs, statement,
                                                                     reported):
    answer = duckdb.execute(statement)[-1]
    assert answer["ok"], answer
    assert [r["text"] for r in history_before_marker(duckdb, simulator, 1 if reported else 0)] == (
        [statement] if reported else [])


def test_a_failing_statement_is_finished_with_its_redacted_error(duckdb, simulator, catalogs):
    statement = "SELECT id, error('see https://b.example/f?X-Amz-Signature=s3cr3t&n=1') FROM k.main.t"
    answer = duckdb.execute(statement)[-1]
    assert not answer["ok"] and "s3cr3t" in answer["error"]
    [record] = settled_history(simulator, 1)
    assert (record["text"], record["status"]) == (statement, "error")
    assert record["message"] == "Invalid Input Error: see https://b.example/f?X-Amz-Signature=REDACTED&n=1"


def test_a_long_text_and_message_are_cut_before_a_character_that_would_cross_the_limit(duckdb, simulator, catalogs):
    # "é" (two bytes) would start at byte 99,999 of the text and at byte 9,999 of the message.
    text_head = "SELECT count(*) FROM k.main.t WHERE '"
    text_filler = "x" * (99999 - len(text_head))
    assert duckdb.query(f"{text_head}{text_filler}é' <> ''") == [["10"]]
    message_head = "Invalid Input Error: "
    message_filler = "y" * (9999 - len(message_head))
    answer = duckdb.execute(f"SELECT error('{message_filler}é and more') FROM k.main.t")[-1]
    assert not answer["ok"]
    first, second = settled_history(simulator, 2)
    assert first["text"] == text_head + text_filler
    assert second["message"] == message_head + message_filler


def test_a_statement_the_service_runs_whole_is_not_reported(duckdb, simulator, catalogs):
    duckdb.query("SET tolvane_disable_local_execution = true")
    assert duckdb.query("SELECT id FROM k.main.t WHERE id < 2 ORDER BY id") == [["0"], ["1"]]
    duckdb.query("RESET tolvane_disable_local_execution")
    assert simulator.control("GET", "statements") and history_before_marker(duckdb, simulator) == []


def history_path(catalog_id):
    return f"/federation/catalogs/{catalog_id}/queries"


# (fault rule on the history endpoints, given the lake's id; the statuses the service keeps for the statement it
# hits: none without a record of its start, None for a start without a finish)
HISTORY_FAULTS = [
    (lambda c: {"path": history_path(c), "status": 500}, []),
    (lambda c: {"path": history_path(c), "status": 201, "body": "{}"}, []),
    (lambda c: {"path": history_path(c), "status": 201, "body": '{"query_id": "7"}'}, []),
    (lambda c: {"path": history_path(c), "drop": True}, []),
    (lambda c: {"path": history_path(c), "status": None, "hold": "start"}, [None]),
    (lambda c: {"path": history_path(c), "status": None, "delay_seconds": 0.05}, ["success"]),
    (lambda c: {"path": history_path(c) + "/*", "status": 503}, [None]),
    (lambda c: {"path": history_path(c) + "/*", "drop": True}, [None]),
]


@pytest.mark.parametrize("fault, statuses", HISTORY_FAULTS)
def test_history_failures_never_reach_the_statement(duckdb, simulator, fault, statuses):
    ids = load(simulator)
    # The history waits at most the session's time-out: 3 s here, which a start held until the client gave up
    # outlasts and the short delay does not.
    duckdb.query(attach_sql(simulator, ", TIMEOUT_MS '3000'"))
    simulator.add_faults(dict(fault(ids["lake"]), method="POST"))
    assert duckdb.query("SELECT count(*) FROM k.main.t") == [["10"]]
    assert duckdb.query("SELECT count(*) FROM k.main.u") == [["10"]]

    def statuses_of(statement, records):
        return [r.get("status") for r in records if r["text"] == statement]

    # The next statement meets no fault and is reported in full, after the first one's reports.
    records = settled_history(simulator, 1 + statuses.count("success"))
    assert statuses_of("SELECT count(*) FROM k.main.u", records) == ["success"]
    # A start the client gave up on still reaches the service, late.
    simulator.release("start")
    simulator.once(lambda: statuses_of("SELECT count(*) FROM k.main.t", history(simulator)) == statuses, 10)()
    assert statuses_of("SELECT count(*) FROM k.main.t", history(simulator)) == statuses


def test_with_the_setting_off_nothing_is_reported(duckdb, simulator, catalogs):
    duckdb.query("SET tolvane_enable_query_history = false")
    duckdb.query("SELECT count(*) FROM k.main.t; CREATE SCHEMA k.fresh; DROP SCHEMA k.fresh")
    assert history(simulator) == []
    duckdb.query("RESET tolvane_enable_query_history")
    duckdb.query("SELECT count(*) FROM k.main.t")
    duckdb.query("CREATE SCHEMA k.fresh")
    assert [r["text"] for r in settled_history(simulator, 2)] == ["SELECT count(*) FROM k.main.t",
                                                                 "CREATE SCHEMA k.fresh"]


# (PREPARE, the EXECUTE statements, their answers): with placeholders the engine binds each run anew; without, it
# binds the first run after the PREPARE not at all
SQL_EXECUTE_RUNS = [
    ("PREPARE p AS SELECT count(*) FROM k.main.t WHERE id < $1", ["EXECUTE p(3)", "EXECUTE p(5)", "EXECUTE p(8)"],
     [[["3"]], [["5"]], [["8"]]]),
    ("PREPARE p AS SELECT count(*) FROM w.main.t", ["EXECUTE p", "EXECUTE p", "EXECUTE p"], [[["10"]]] * 3),
]


@pytest.mark.parametrize("prepare, executes, answers", SQL_EXECUTE_RUNS)
def test_each_run_of_sql_execute_is_reported(duckdb, simulator, catalogs, prepare, executes, answers):
    duckdb.query(prepare)
    assert [duckdb.query(execute) for execute in executes] == answers
    assert [(r["text"], r["status"]) for r in settled_history(simulator, len(executes))] == [
        (execute, "success") for execute in executes]


PREPARED_RUNS = textwrap.dedent("""
    import json, sys
    import duckdb
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    connection.execute(f"LOAD '{sys.argv[1]}'")
    for statement in connection.extract_statements(sys.argv[2]):
        connection.execute(statement)
    answers = [connection.execute("SELECT count(*) FROM k.main.t WHERE id < ?", [bound]).fetchall()
               for bound in (2, 4, 6)]
    connection.executemany("SELECT count(*) FROM w.main.t WHERE id < 7", [[], [], []])
    answers.append(connection.fetchall())
    connection.close()
    print(json.dumps(answers))
""")


def test_each_run_of_a_prepared_handle_is_reported(simulator):
    ids = load(simulator)
    # The official package runs a statement with parameters, and each set of executemany, on a prepared handle; a
    # handle without placeholders is bound once, for its first run.
    done = subprocess.run([sys.executable, "-c", PREPARED_RUNS, str(EXTENSION_FILE), attach_sql(simulator)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [[[2]], [[4]], [[6]], [[7]]]
    # Each attachment sends its own reports, in order; the two may interleave.
    records = sorted(settled_history(simulator, 6), key=lambda record: record["catalog_id"])
    assert [(r["catalog_id"], r["text"], r["status"]) for r in records] == [
        (ids["lake"], "SELECT count(*) FROM k.main.t WHERE id < ?", "success")] * 3 + [
        (ids["sea"], "SELECT count(*) FROM w.main.t WHERE id < 7", "success")] * 3


def test_a_statement_never_waits_for_its_history_reports(duckdb, simulator, catalogs):
    # The start is held until the statement has returned: a statement that waited for it would return only once the
    # history gave up on it, which then never sends its finish.
    simulator.add_faults({"method": "POST", "path": history_path(catalogs["lake"]), "status": None, "hold": "start"})
    assert duckdb.query("SELECT count(*) FROM k.main.t") == [["10"]]
    assert history(simulator) == []
    simulator.release("start")
    [record] = settled_history(simulator, 1)
    assert (record["text"], record["status"]) == ("SELECT count(*) FROM k.main.t", "success")


def test_warm_statements_with_history_on_open_no_new_connection(duckdb, simulator, catalogs):
    statement = "SELECT count(*) FROM k.main.t"
    # A finish held for a second makes the next statement's own request meet the sender under way: warm means both
    # have a kept connection.
    simulator.add_faults({"method": "POST", "path": history_path(catalogs["lake"]) + "/*", "status": None,
                          "delay_seconds": 1})
    for _ in range(3):
        duckdb.query(statement)
    settled_history(simulator, 3)
    # Warm: the kept connections suffice for what may overlap (a statement's requests and the sender's). How many
    # that takes depends on how the threads met, so rounds run until one opens none; a transport that keeps no
    # connection for a POST never gets there.
    statements = 3
    for _ in range(4):
        simulator.reset_counters()
        for _ in range(5):
            assert duckdb.query(statement) == [["10"]]
        statements += 5
        assert len(settled_history(simulator, statements)) == statements
        if simulator.connections().get("service", 0) == 0:
            break
    assert simulator.connections().get("service", 0) == 0, [(r["method"], r["path"]) for r in simulator.requests()]


CLOSE_RIGHT_AFTER = textwrap.dedent("""
    import sys
    import duckdb
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    connection.execute(f"LOAD '{sys.argv[1]}'")
    for statement in connection.extract_statements(sys.argv[2]):
        connection.execute(statement)
    connection.execute("SELECT count(*) FROM k.main.t").fetchall()
    connection.close()
""")


def test_closing_the_database_sends_the_reports_still_queued(simulator):
    ids = load(simulator)
    # Each report waits 0.1 s at the service, so both are still queued when the database closes.
    simulator.add_faults({"method": "POST", "path": history_path(ids["lake"]) + "*", "status": None,
                          "delay_seconds": 0.1, "times": 0})
    done = subprocess.run([sys.executable, "-c", CLOSE_RIGHT_AFTER, str(EXTENSION_FILE), attach_sql(simulator)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    [record] = history(simulator)
    assert (record["text"], record["status"]) == ("SELECT count(*) FROM k.main.t", "success")
