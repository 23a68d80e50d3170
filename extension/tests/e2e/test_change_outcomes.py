"""What a failed change says, for every kind of request that changes the service: an answer that proves nothing was
applied keeps its plain error, every other answer (a server error after the change was applied, an empty or
unreadable success, no answer at all, an interrupt once the request was sent) says that the outcome is unknown and
what to check, and nothing is ever applied twice."""

import pytest

from conftest import DuckDBError

LAKE = {"catalogs": [{"name": "lake", "schemas": [
    {"name": "main", "tables": [{"name": "t", "rows": "SELECT range::INTEGER AS id, 'row ' || range AS label "
                                                     "FROM range(6)"}],
     "views": [{"name": "v", "sql": "SELECT 42 AS answer"}]},
    {"name": "empty"}]}]}
SERVER_SIDE = "SET tolvane_disable_local_execution = true; "
LOCAL = "SET tolvane_disable_local_execution = false; "


class Lake:
    def __init__(self, duckdb, simulator):
        ids = simulator.load(LAKE)["lake"]
        self.duckdb, self.simulator = duckdb, simulator
        main = ids["schemas"]["main"]
        self.catalog = f"/federation/catalogs/{ids['id']}"
        self.schema = f"{self.catalog}/schemas/{main['id']}"
        self.empty = f"{self.catalog}/schemas/{ids['schemas']['empty']['id']}"
        self.table = f"{self.schema}/tables/{main['tables']['t']['id']}"
        self.view = f"{self.schema}/views/{main['views']['v']['id']}"
        duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                     f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                     f"SET ca_cert_file = '{simulator.ca_file}'")
        # Every set and snapshot is loaded before the statement under test, on a kept connection.
        duckdb.query("SELECT count(*) FROM duckdb_tables() WHERE database_name = 'k'; "
                     "SELECT count(*) FROM duckdb_views() WHERE database_name = 'k'; SELECT sum(id) FROM k.main.t")

    def names(self, path):
        return sorted(entry["name"] for entry in self.simulator.get_json(path))

    def rows(self):
        """The table's rows as the service holds them, read through the service."""
        return self.duckdb.query(SERVER_SIDE + "SELECT id, label FROM k.main.t ORDER BY id")

    def columns(self):
        [table] = [t for t in self.simulator.get_json(self.schema + "/tables") if t["name"] == "t"]
        return [c["name"] for c in table["columns"]]


@pytest.fixture
def lake(duckdb, simulator):
    return Lake(duckdb, simulator)


ROWS = [[str(i), f"row {i}"] for i in range(6)]

# (kind, SQL run first, the statement, the request it sends as (method, path of the lake), whether the service holds
# the change afterwards, whether it holds it as before the statement)
KINDS = [
    ("staged insert's commit", LOCAL, "INSERT INTO k.main.t VALUES (9, 'nine')",
     ("POST", lambda lake: lake.table + "/commit"),
     lambda lake: lake.rows() == ROWS + [["9", "nine"]], lambda lake: lake.rows() == ROWS),
    ("create table as: its create step", LOCAL, "CREATE TABLE k.main.c AS SELECT * FROM k.main.t",
     ("POST", lambda lake: lake.schema + "/tables"),
     lambda lake: lake.names(lake.schema + "/tables") == ["c", "t"], lambda lake: lake.names(lake.schema + "/tables") == ["t"]),
    ("create table", "", "CREATE TABLE k.main.n (a INTEGER)", ("POST", lambda lake: lake.schema + "/tables"),
     lambda lake: lake.names(lake.schema + "/tables") == ["n", "t"], lambda lake: lake.names(lake.schema + "/tables") == ["t"]),
    ("alter table", "", "ALTER TABLE k.main.t ADD COLUMN c DATE", ("PATCH", lambda lake: lake.table),
     lambda lake: lake.columns() == ["id", "label", "c"], lambda lake: lake.columns() == ["id", "label"]),
    ("drop table", "", "DROP TABLE k.main.t", ("DELETE", lambda lake: lake.table),
     lambda lake: lake.names(lake.schema + "/tables") == [], lambda lake: lake.names(lake.schema + "/tables") == ["t"]),
    ("create view", "", "CREATE VIEW k.main.w AS SELECT 1 AS one", ("POST", lambda lake: lake.schema + "/views"),
     lambda lake: lake.names(lake.schema + "/views") == ["v", "w"], lambda lake: lake.names(lake.schema + "/views") == ["v"]),
    ("replace view", "", "CREATE OR REPLACE VIEW k.main.v AS SELECT 7 AS answer", ("PUT", lambda lake: lake.view),
     lambda lake: "7" in lake.simulator.get_json(lake.view)["sql"],
     lambda lake: "42" in lake.simulator.get_json(lake.view)["sql"]),
    ("drop view", "", "DROP VIEW k.main.v", ("DELETE", lambda lake: lake.view),
     lambda lake: lake.names(lake.schema + "/views") == [], lambda lake: lake.names(lake.schema + "/views") == ["v"]),
    ("create schema", "", "CREATE SCHEMA k.fresh", ("POST", lambda lake: lake.catalog + "/schemas"),
     lambda lake: lake.names(lake.catalog + "/schemas") == ["empty", "fresh", "main"],
     lambda lake: lake.names(lake.catalog + "/schemas") == ["empty", "main"]),
    ("drop schema", "", "DROP SCHEMA k.empty", ("DELETE", lambda lake: lake.empty),
     lambda lake: lake.names(lake.catalog + "/schemas") == ["main"],
     lambda lake: lake.names(lake.catalog + "/schemas") == ["empty", "main"]),
    ("routed update", "", "UPDATE k.main.t SET label = 'four' WHERE id = 4", ("POST", lambda lake: "/queries/run"),
     lambda lake: lake.rows() == ROWS[:4] + [["4", "four"], ROWS[5]], lambda lake: lake.rows() == ROWS),
    ("routed delete, server-side", SERVER_SIDE, "DELETE FROM k.main.t WHERE id < 2",
     ("POST", lambda lake: "/queries/run"), lambda lake: lake.rows() == ROWS[2:], lambda lake: lake.rows() == ROWS),
    ("routed merge", "", "MERGE INTO k.main.t USING (SELECT 9 AS id, 'nine' AS label) AS s ON t.id = s.id "
                         "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.label)", ("POST", lambda lake: "/queries/run"),
     lambda lake: lake.rows() == ROWS + [["9", "nine"]], lambda lake: lake.rows() == ROWS),
    ("routed insert, server-side", SERVER_SIDE, "INSERT INTO k.main.t VALUES (9, 'nine')",
     ("POST", lambda lake: "/queries/run"),
     lambda lake: lake.rows() == ROWS + [["9", "nine"]], lambda lake: lake.rows() == ROWS),
]

# Answers given after the service applied the change: none proves that nothing was applied.
APPLIED_THEN = [
    ("500", {"status": 500, "body": '{"code": "INTERNAL", "message": "boom"}'}),
    ("502", {"status": 502, "body": "<html>bad gateway</html>"}),
    ("504", {"status": 504, "body": ""}),
    ("503 without Retry-After", {"status": 503, "body": "busy"}),
    ("200, empty", {"status": 200, "body": ""}),
    ("200, unreadable", {"status": 200, "body": "{not json"}),
    ("no answer", {"drop": True}),
]


def says_outcome_unknown(failure):
    """The error says the change may have been applied, and what to check before running the statement again."""
    message = failure.message.lower()
    return "outcome" in message and " is unknown (" in message and "check" in message and \
        "before running the" in message and "internal" not in failure.type.lower()


def failure_of(lake, sql):
    """The statement's error, or None when it succeeded."""
    try:
        lake.duckdb.query(sql)
    except DuckDBError as error:
        return error
    return None


@pytest.mark.parametrize("answer, fault", APPLIED_THEN, ids=[a[0] for a in APPLIED_THEN])
@pytest.mark.parametrize("kind, before, sql, sent, applied, unchanged", KINDS, ids=[k[0] for k in KINDS])
def test_a_change_applied_then_answered_otherwise_says_its_outcome_is_unknown(lake, kind, before, sql, sent,
                                                                             applied, unchanged, answer, fault):
    method, path = sent[0], sent[1](lake)
    if before:
        lake.duckdb.query(before)
    lake.simulator.reset_counters()
    lake.simulator.add_faults(dict({"method": method, "path": path, "after": True}, **fault))
    failure = failure_of(lake, sql)
    # Either the statement found out that its change went through, or it says it may have: never a plain failure.
    if failure is not None:
        assert says_outcome_unknown(failure), failure.message
    assert applied(lake), (kind, answer, failure)


# Answers that prove nothing was applied: the service refused before acting, or said when to come back.
REFUSED = [
    ("400", {"status": 400, "body": '{"code": "BAD_REQUEST", "message": "no"}'}),
    ("409", {"status": 409, "body": '{"code": "CONFLICT", "message": "no"}'}),
    ("422", {"status": 422, "body": '{"code": "UNPROCESSABLE", "message": "no"}'}),
    ("503 with Retry-After", {"status": 503, "body": "busy", "headers": {"Retry-After": "1"}}),
]


@pytest.mark.parametrize("answer, fault", REFUSED, ids=[a[0] for a in REFUSED])
@pytest.mark.parametrize("kind, before, sql, sent, applied, unchanged", KINDS, ids=[k[0] for k in KINDS])
def test_a_change_refused_before_it_was_applied_keeps_its_plain_error(lake, kind, before, sql, sent, applied,
                                                                      unchanged, answer, fault):
    method, path = sent[0], sent[1](lake)
    if before:
        lake.duckdb.query(before)
    lake.simulator.add_faults(dict({"method": method, "path": path}, **fault))
    failure = failure_of(lake, sql)
    if failure is None:  # a request that may be sent again was, once the service was ready
        assert "Retry-After" in fault["headers"] and applied(lake), kind
        return
    assert f"HTTP {fault['status']}" in failure.message and not says_outcome_unknown(failure), failure.message
    assert unchanged(lake), (kind, failure.message)


# How long the service holds the request that the interrupt cuts short (it applies it afterwards).
HELD_SECONDS = 20


@pytest.mark.parametrize("kind, before, sql, sent, applied, unchanged", KINDS, ids=[k[0] for k in KINDS])
def test_an_interrupt_after_a_change_was_sent_says_its_outcome_is_unknown(lake, kind, before, sql, sent, applied,
                                                                         unchanged):
    method, path = sent[0], sent[1](lake)
    if before:
        lake.duckdb.query(before)
    lake.simulator.add_faults({"method": method, "path": path, "status": None, "delay_seconds": HELD_SECONDS})
    [answer] = lake.duckdb.execute(sql, interrupt_when=lake.simulator.holding(method, path))[-1:]
    assert lake.simulator.unanswered(method, path), f"{kind}: stopped only once the service answered"
    assert not answer["ok"] and answer["error_type"] == "INTERRUPT", answer
    assert answer["error"].startswith("Interrupted! ") and "is unknown (interrupted after it was sent)" in \
        answer["error"], answer["error"]


# (statement, the request it sends, the service's listing and the names it holds once the create went through)
CREATES = [
    ("CREATE TABLE k.main.n (a INTEGER)", lambda lake: lake.schema + "/tables", ["n", "t"]),
    ("CREATE VIEW k.main.w AS SELECT 1 AS one", lambda lake: lake.schema + "/views", ["v", "w"]),
    ("CREATE SCHEMA k.fresh", lambda lake: lake.catalog + "/schemas", ["empty", "fresh", "main"]),
]


@pytest.mark.parametrize("sql, path_of, names", CREATES)
def test_a_create_applied_then_asked_to_come_back_counts_its_own_object_on_the_resend(lake, sql, path_of, names):
    path = path_of(lake)
    lake.simulator.add_faults({"method": "POST", "path": path, "after": True, "status": 429, "body": "slow down",
                               "headers": {"Retry-After": "1"}})
    lake.duckdb.query(sql)
    assert lake.names(path) == names
