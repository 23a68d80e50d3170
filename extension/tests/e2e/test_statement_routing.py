"""How statements on a catalog in server-side execution mode are routed: writes sent whole as their own text,
values of prepared INSERT ... VALUES carried as parameters or written in as literals, the refusals of writes that
cannot be sent, statements naming local objects kept from being sent whole, and what the query history hears."""
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import EXTENSION_FILE, DuckDBError, assert_same_answer, settled_history
from test_remote_query import statements, texts, wrapped
from test_single_scan import REFUSAL, assert_sent_at_the_limit_and_refused_over_it

ROWS = "SELECT range::INTEGER AS id, 'row ' || range AS label, DATE '2024-01-01' + range::INTEGER AS day FROM range(5)"
PARAMETER_SUFFIX = "; write the values into the statement as literals and run it directly instead"


def load(simulator):
    """Catalog "lake" (table t, and p behind a row-level policy) and catalog "sea" (table u); answers their service
    ids by name."""
    ids = simulator.load({"catalogs": [
        {"name": "lake", "schemas": [{"name": "main", "tables": [{"name": "t", "rows": ROWS},
                                                                 {"name": "p", "rows": ROWS, "protected": True}]}]},
        {"name": "sea", "schemas": [{"name": "main", "tables": [{"name": "u", "rows": ROWS}]}]}]})
    return {name: ids[name]["id"] for name in ("lake", "sea")}


def attach_sql(simulator):
    return (f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
            f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake'); "
            f"SET ca_cert_file = '{simulator.ca_file}'")


@pytest.fixture
def routed(duckdb, simulator):
    """Catalog "lake" attached as k beside a local table loc, with local execution disabled."""
    duckdb.ids = load(simulator)
    duckdb.query(attach_sql(simulator))
    duckdb.query("CREATE TABLE loc AS SELECT range::INTEGER AS id, 'local' AS tag FROM range(3); "
                 "SET tolvane_disable_local_execution = true")
    return duckdb


def rows_of(duckdb, statement):
    answer = duckdb.execute(statement)[-1]
    assert answer["ok"], answer
    return answer["rows"]


# (statement, the text the service receives, the statement's answer, a read of the written table afterwards and
# its rows)
WRITES = [
    ("INSERT INTO k.main.t VALUES (10, 'ten', DATE '2024-02-01');",
     "INSERT INTO lake.main.t VALUES (10, 'ten', DATE '2024-02-01')", [["1"]],
     "SELECT id, label FROM k.main.t WHERE id >= 10", [["10", "ten"]]),
    ("INSERT INTO k.main.t SELECT id + 20, label, day FROM k.main.t WHERE id < 2",
     "INSERT INTO lake.main.t SELECT id + 20, label, day FROM lake.main.t WHERE id < 2", [["2"]],
     "SELECT id FROM k.main.t WHERE id >= 10 ORDER BY id", [["20"], ["21"]]),
    ("INSERT INTO k.main.t (label, id) VALUES ('late', 30) RETURNING id, label, day",
     "INSERT INTO lake.main.t (label, id) VALUES ('late', 30) RETURNING id, label, day", [["30", "late", None]],
     "SELECT count(*) FROM k.main.t", [["6"]]),
    ("CREATE TABLE k.main.c AS SELECT id, upper(label) AS shout FROM k.main.t WHERE id < 3",
     "CREATE TABLE lake.main.c AS SELECT id, upper(label) AS shout FROM lake.main.t WHERE id < 3", [["3"]],
     "SELECT shout FROM k.main.c ORDER BY id", [["ROW 0"], ["ROW 1"], ["ROW 2"]]),
]


@pytest.mark.parametrize("statement, sent, answer, check, rows", WRITES)
def test_a_write_runs_on_the_service_as_its_own_text(routed, simulator, statement, sent, answer, check, rows):
    assert rows_of(routed, statement) == answer
    assert texts(simulator) == [sent]
    # The write is seen by the next read: the snapshot cache was cleared, and a created table is listed.
    assert rows_of(routed, check) == rows


def test_a_write_into_a_view_standing_in_for_a_table_is_refused_before_anything_is_sent(duckdb, simulator):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": ROWS}], "views": [{"name": "pv", "sql": "SELECT id FROM lake.main.t",
                                                 "protected": True}]}]}]})
    duckdb.query(attach_sql(simulator) + "; SET tolvane_disable_local_execution = true")
    with pytest.raises(DuckDBError) as refusal:
        duckdb.query("INSERT INTO k.main.pv VALUES (1)")
    assert (refusal.value.type, refusal.value.message) == ("Binder", '"pv" is a view, and a view cannot be written to')
    assert statements(simulator) == []


def test_a_write_into_a_catalog_that_allows_local_execution_never_reaches_the_statement_endpoint(routed, simulator):
    routed.query("SET tolvane_disable_local_execution = false")
    routed.execute("INSERT INTO k.main.t VALUES (10, 'ten', NULL)")
    routed.execute("CREATE TABLE k.main.c AS SELECT id FROM k.main.t")
    assert statements(simulator) == []


# (statement, the reason inside the refusal); none reaches the service
WRITE_REFUSALS = [
    ("INSERT INTO k.main.t SELECT id, tag, NULL FROM loc",
     'its source rows come from outside this tolvane catalog ("memory"."main"."loc", which the server does not '
     "have), and inlining them into the statement text is bounded by the server's 100,000-character limit"),
    ("CREATE TABLE k.main.c AS SELECT range AS id FROM read_csv('{csv}')",
     "its source rows come from outside this tolvane catalog (read_csv(), which the server does not have), and "
     "inlining them into the statement text is bounded by the server's 100,000-character limit"),
    ("INSERT INTO k.main.t SELECT id, tolvane_version(), day FROM k.main.t",
     "it calls a tolvane_* function that only exists in this plugin, not on the server"),
    ("INSERT INTO k.main.t SELECT id, label, day FROM w.main.u",
     'catalogs "k" and "w" are on different Tolvane servers, or were attached with different tokens, so one '
     'statement cannot read both'),
    ("INSERT INTO k.main.t VALUES (1, 'a', NULL) RETURNING id::HUGEINT",
     "one of its RETURNING columns cannot cross the wire: HUGEINT is wider than a JSON number this client can parse "
     "exactly"),
    ("PREPARE p AS INSERT INTO k.main.t VALUES ($1, 'a', NULL)",
     "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)"),
    ("PREPARE p AS INSERT INTO k.main.t VALUES (1, 'a', NULL)",
     "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)"),
]


@pytest.mark.parametrize("statement, reason", WRITE_REFUSALS)
def test_a_write_that_cannot_be_sent_is_refused_with_its_reason(routed, simulator, tmp_path, statement, reason):
    simulator.set_tokens({"token": "sim-token"}, {"token": "other-token"})
    csv = tmp_path / "rows.csv"
    csv.write_text("range\n1\n")
    routed.query("CREATE SECRET o (TYPE tolvane, ENDPOINT '{}', TOKEN 'other-token', CA_BUNDLE '{}'); "
                 "ATTACH 'tolvane:o' AS w (TYPE tolvane, CATALOG 'sea')".format(simulator.endpoint,
                                                                                simulator.ca_file))
    with pytest.raises(DuckDBError) as refusal:
        routed.query(statement.format(csv=csv))
    assert (refusal.value.type, refusal.value.message) == ("Binder", REFUSAL.format(reason))
    assert statements(simulator) == []


# (statement, the service's refusal, what the user reads): the service's reason and what was asked, never its
# address nor the text sent, which names the service's catalog where the user named the attachment.
SERVICE_REFUSALS = [
    ("CREATE OR REPLACE TABLE k.main.t AS SELECT 1 AS id", {"code": "TABLE_LOCKED", "message": "t is being compacted"},
     "The Tolvane service refused the CREATE OR REPLACE TABLE statement: t is being compacted (HTTP 400 "
     "TABLE_LOCKED); nothing was applied"),
    ("UPDATE k.main.t SET label = 'x' WHERE id = 1", {"code": "WRITE_QUOTA", "message": "the catalog is read-only"},
     "The Tolvane service refused the UPDATE statement: the catalog is read-only (HTTP 400 WRITE_QUOTA); nothing was "
     "applied"),
    ("SELECT max(label) FROM k.main.t", {"code": "QUERY_BUDGET", "message": "this role may not run queries now"},
     "The Tolvane service refused the SELECT statement: this role may not run queries now (HTTP 400 QUERY_BUDGET)"),
]


@pytest.mark.parametrize("statement, answer, message", SERVICE_REFUSALS)
def test_a_statement_the_service_refuses_says_its_reason_and_what_was_asked(routed, simulator, statement, answer,
                                                                            message):
    simulator.add_faults({"method": "POST", "path": "/queries/run", "status": 400, "body": json.dumps(answer),
                          "headers": {"Content-Type": "application/json"}})
    with pytest.raises(DuckDBError) as refusal:
        routed.query(statement)
    assert (refusal.value.type, refusal.value.message) == ("IO", message)
    assert rows_of(routed, "SELECT id, label FROM k.main.t WHERE id = 1") == [["1", "row 1"]]


def test_a_read_prepared_for_local_execution_is_planned_again_once_it_must_run_on_the_service(routed, simulator):
    routed.query("SET tolvane_disable_local_execution = false; PREPARE p AS SELECT label FROM k.main.t WHERE id = 1")
    assert routed.query("EXECUTE p") == [["row 1"]]
    assert statements(simulator) == []
    routed.query("SET tolvane_disable_local_execution = true")
    # The text run is EXECUTE, which the service cannot run: the scan is served on its own.
    assert routed.query("EXECUTE p") == [["row 1"]]
    assert texts(simulator) == ['SELECT id AS "_tv_0", "label" AS "_tv_1" FROM lake.main.t WHERE (id = 1)']


# (whether local execution is disabled, a write into a local table, the single-table query sent for its source,
# a read of the written table that counts the row written)
LOCAL_WRITES = [
    (True, "INSERT INTO loc SELECT id, label FROM k.main.t WHERE id = 4",
     'SELECT id AS "_tv_0", "label" AS "_tv_1" FROM lake.main.t WHERE (id = 4)',
     "SELECT count(*) FROM loc WHERE id = 4"),
    (False, "INSERT INTO loc SELECT id, label FROM k.main.p WHERE id = 4",
     'SELECT id AS "_tv_0", "label" AS "_tv_1" FROM lake.main.p WHERE (id = 4)',
     "SELECT count(*) FROM loc WHERE id = 4"),
    (True, "CREATE TABLE copy AS SELECT label FROM k.main.t WHERE id = 4",
     'SELECT id AS "_tv_0", "label" AS "_tv_1" FROM lake.main.t WHERE (id = 4)', "SELECT count(*) FROM copy"),
]


@pytest.mark.parametrize("disabled, statement, sent, check", LOCAL_WRITES)
def test_a_write_into_a_local_table_stays_local_with_its_source_scans_served_by_the_service(routed, simulator,
                                                                                           disabled, statement, sent,
                                                                                           check):
    routed.query(f"SET tolvane_disable_local_execution = {disabled}")
    assert rows_of(routed, statement) == [["1"]]
    assert texts(simulator) == [sent]
    assert rows_of(routed, check) == [["1"]]


@pytest.mark.parametrize("length, sent", [(100000, True), (100001, False)])
def test_a_write_of_the_service_limit_is_sent_and_one_character_more_is_refused(routed, simulator, length, sent):
    # The limit holds for the text sent, after k became lake.
    assert_sent_at_the_limit_and_refused_over_it(
        routed, simulator, length, sent, ("INSERT INTO lake.main.t VALUES (1, '", "', NULL)"),
        lambda value: f"INSERT INTO k.main.t VALUES (1, '{value}', NULL)", [["1"]],
        "the statement is 100001 characters, over the server's 100000-character limit for /queries/run")


# Runs in a process of its own with the official package: argv[1] the extension, argv[2] the set-up statements,
# then the body's own arguments. `early` is a connection opened before the extension was loaded.
SCRIPT_PREAMBLE = textwrap.dedent("""
    import json, sys
    import duckdb
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true"})
    early = connection.cursor()
    connection.execute(f"LOAD '{sys.argv[1]}'")
    for statement in connection.extract_statements(sys.argv[2]):
        connection.execute(statement)
""")


def run_script(setup, body, *arguments):
    """What the body prints, read as JSON."""
    done = subprocess.run([sys.executable, "-c", SCRIPT_PREAMBLE + textwrap.dedent(body), str(EXTENSION_FILE), setup,
                           *arguments], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


EARLY_CONNECTION = """
    answers = []
    for _ in range(2):
        try:
            answers.append(early.execute("INSERT INTO k.main.t VALUES (8, 'eight', NULL)").fetchall()[0][0])
        except duckdb.Error as error:
            answers.append(str(error).split(": ", 1)[1])
    print(json.dumps(answers))
"""


def test_a_write_on_a_connection_opened_before_loading_is_refused_once_then_routed(simulator):
    load(simulator)
    answers = run_script(attach_sql(simulator) + "; SET GLOBAL tolvane_disable_local_execution = true",
                         EARLY_CONNECTION)
    assert answers == [REFUSAL.format(
        "the text of the statement being planned is not available here (this connection was opened before the "
        "tolvane extension was loaded; open a new one)"), 1]
    assert texts(simulator) == ["INSERT INTO lake.main.t VALUES (8, 'eight', NULL)"]


EARLY_CONNECTION_LOCAL_FIRST = """
    answers = [early.execute("SELECT 42").fetchall()[0][0], early.execute("SELECT ?", [43]).fetchall()[0][0]]
    answers.append(early.execute("INSERT INTO k.main.t VALUES (8, 'eight', NULL)").fetchall()[0][0])
    print(json.dumps(answers))
"""


# The local statements, which the routing hooks otherwise pass by, give the connection what tells the write's text.
def test_a_connection_opened_before_loading_routes_a_write_after_a_local_statement(simulator):
    load(simulator)
    answers = run_script(attach_sql(simulator) + "; SET GLOBAL tolvane_disable_local_execution = true",
                         EARLY_CONNECTION_LOCAL_FIRST)
    assert answers == [42, 43, 1]
    assert texts(simulator) == ["INSERT INTO lake.main.t VALUES (8, 'eight', NULL)"]


RUN_WITH_PARAMETERS = """
    try:
        rows = connection.execute(sys.argv[3], json.loads(sys.argv[4])).fetchall()
        print(json.dumps({"ok": True, "rows": [[str(value) for value in row] for row in rows]}))
    except duckdb.Error as error:
        print(json.dumps({"ok": False, "type": type(error).__name__, "message": str(error).split(": ", 1)[1]}))
"""


def run_with_parameters(simulator, statement, parameters):
    """Runs the statement with bound values on a prepared handle of the official package (how it runs every
    statement with parameters), local execution disabled."""
    return run_script(attach_sql(simulator) + "; SET tolvane_disable_local_execution = true", RUN_WITH_PARAMETERS,
                      statement, json.dumps(parameters))


def int_parameter(value):
    return {"data_type": {"name": "int32"}, "value": str(value)}


# (statement, values, the text the service receives, its parameters); the service offers bound parameters
BOUND = [
    ("INSERT INTO k.main.t VALUES (?, ?, NULL)", [40, "forty"], "INSERT INTO lake.main.t VALUES ($1, $2, NULL)",
     [int_parameter(40), {"data_type": {"name": "varchar"}, "value": "forty"}]),
    ("INSERT INTO k.main.t SELECT id + ?, label, day FROM k.main.t WHERE id = ?", [50, 1],
     "INSERT INTO lake.main.t SELECT id + $1, label, day FROM lake.main.t WHERE id = $2",
     [int_parameter(50), int_parameter(1)]),
]


@pytest.mark.parametrize("statement, values, sent, parameters", BOUND)
def test_a_prepared_write_is_planned_again_and_sent_with_bound_parameters(simulator, statement, values, sent,
                                                                          parameters):
    load(simulator)
    answer = run_with_parameters(simulator, statement, values)
    assert answer == {"ok": True, "rows": [["1"]]}
    [received] = statements(simulator)
    assert (received["text"], received["parameters"]) == (sent, parameters)


# (statement, values, the text the service receives or the message of the refusal); the service takes no parameters
INLINED = [
    ("INSERT INTO k.main.t VALUES (?, ?, NULL), (?, ?, NULL)", [1, "a", 2, "b"],
     "INSERT INTO lake.main.t VALUES (1, 'a', NULL), (2, 'b', NULL)"),
    ("INSERT INTO k.main.t VALUES (?, 'it''s ?', ?::DATE)", [3, "2024-01-31"],
     # The value is the cell's, already a DATE, so its literal carries a cast of its own.
     "INSERT INTO lake.main.t VALUES (3, 'it''s ?', '2024-01-31'::DATE::DATE)"),
    ("INSERT INTO k.main.t (id, label) VALUES (?, ?)", [None, "o'k"],
     "INSERT INTO lake.main.t (id, label) VALUES (NULL, 'o''k')"),
    ("INSERT INTO k.main.t VALUES (? + 1, 'a', NULL)", [1], REFUSAL.format(
        "it carries a parameter placeholder inside an expression in the VALUES list, and only a bare ? (or ?::TYPE) "
        "can be inlined" + PARAMETER_SUFFIX)),
    ("INSERT INTO k.main.t VALUES (1, lower(?), NULL)", ["A"], REFUSAL.format(
        "it carries a parameter placeholder inside an expression in the VALUES list, and only a bare ? (or ?::TYPE) "
        "can be inlined" + PARAMETER_SUFFIX)),
    ("INSERT INTO k.main.t SELECT ?, 'a', NULL", [1], REFUSAL.format(
        "it carries parameter placeholders and is not an INSERT ... VALUES, so their values cannot be recovered "
        "here" + PARAMETER_SUFFIX)),
    ("WITH c AS (SELECT ? AS v) INSERT INTO k.main.t VALUES (?, 'a', NULL)", [1, 2], REFUSAL.format(
        "it carries a parameter placeholder outside the VALUES list, whose value cannot be recovered here"
        + PARAMETER_SUFFIX)),
    ("INSERT INTO k.main.t VALUES ($a, $b, NULL)", {"a": 1, "b": "x"}, REFUSAL.format(
        "it uses named parameter placeholders ($name), which cannot be inlined; use positional ? placeholders"
        + PARAMETER_SUFFIX)),
    # The one value met in both cells, NULL both times, counts once; then only the bare '?' form is written in.
    ("INSERT INTO k.main.t VALUES ($1, 'a', NULL), ($1, 'b', NULL)", [None],
     "the statement has 0 '?' parameter placeholder(s) but 1 parameter value(s) were provided (only the bare '?' "
     "form is substituted; '?1', '$1' and '$name' are not)"),
    ("INSERT INTO k.main.t VALUES ($1, $2, NULL)", [1, "x"],
     "the statement has 0 '?' parameter placeholder(s) but 2 parameter value(s) were provided (only the bare '?' "
     "form is substituted; '?1', '$1' and '$name' are not)"),
]


@pytest.mark.parametrize("statement, values, outcome", INLINED)
def test_values_of_an_insert_are_written_into_its_text_for_a_service_without_parameters(simulator, statement, values,
                                                                                        outcome):
    load(simulator)
    simulator.control("POST", "policy", {"local_execution": "allowed", "local_result_cache": "allowed",
                                         "policy_version": "sim-2", "capabilities": []})
    answer = run_with_parameters(simulator, statement, values)
    if outcome.startswith("INSERT"):
        assert answer == {"ok": True, "rows": [["1" if values.count(None) or len(values) < 4 else "2"]]}
        assert [(s["text"], s["parameters"]) for s in statements(simulator)] == [(outcome, None)]
        return
    assert answer == {"ok": False, "type": "BinderException", "message": outcome}
    assert statements(simulator) == []


def test_doubles_written_into_the_text_for_a_service_without_parameters_keep_their_every_bit(simulator):
    """The shortest digits of most doubles, read as a DECIMAL and converted, miss the value by its last bit."""
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "d", "rows": "SELECT 0.5::DOUBLE AS v"}]}]}]})
    simulator.control("POST", "policy", {"local_execution": "allowed", "local_result_cache": "allowed",
                                         "policy_version": "sim-2", "capabilities": []})
    values = [0.9377384024680091, 0.9086840169884375, 0.1 + 0.2]
    assert run_with_parameters(simulator, "INSERT INTO k.main.d VALUES (?), (?), (?)", values) == {
        "ok": True, "rows": [["3"]]}
    assert run_with_parameters(simulator, "SELECT v FROM k.main.d WHERE v <> 0.5 ORDER BY v", []) == {
        "ok": True, "rows": [[str(value)] for value in sorted(values)]}


# (objects defined on this connection, a statement whose text names one of them)
LOCAL_OBJECTS = [
    ("CREATE TEMP VIEW tv AS SELECT id, label FROM k.main.t", "SELECT label FROM tv WHERE id < 3 ORDER BY id"),
    ("CREATE VIEW memory.main.lv AS SELECT id, label FROM k.main.t", "SELECT label FROM lv WHERE id = 1"),
    ("CREATE MACRO twice(x) AS x * 2", "SELECT twice(id) FROM k.main.t ORDER BY 1"),
    ("CREATE MACRO recent() AS TABLE SELECT id FROM k.main.t WHERE id > 2", "SELECT * FROM recent() ORDER BY 1"),
    ("SET VARIABLE below = 2", "SELECT id FROM k.main.t WHERE id < getvariable('below') ORDER BY 1"),
    ("CREATE TEMP VIEW tv AS SELECT id FROM k.main.t",
     "SELECT id FROM k.main.t WHERE id IN (SELECT id + 1 FROM tv) ORDER BY 1"),
]


@pytest.mark.parametrize("definition, statement", LOCAL_OBJECTS)
def test_a_statement_naming_a_local_object_is_served_scan_by_scan(routed, simulator, definition, statement):
    routed.query("USE memory; " + definition)
    served = routed.answer(statement)
    sent = texts(simulator)
    assert sent and all(text.startswith("SELECT ") and "\"_tv_0\"" in text and " FROM lake.main.t" in text
                        for text in sent), sent
    routed.query("SET tolvane_disable_local_execution = false")
    assert_same_answer(routed.answer(statement), served)


def test_a_write_naming_a_local_view_is_not_sent_as_its_text(routed, simulator):
    routed.query("CREATE TEMP VIEW tv AS SELECT * FROM k.main.t")
    routed.execute("INSERT INTO k.main.t SELECT * FROM tv")
    assert not any(" tv" in text for text in texts(simulator))


def test_a_common_table_expression_does_not_keep_a_statement_from_being_sent_whole(routed, simulator):
    statement = "WITH tv AS (SELECT id FROM k.main.t) SELECT max(id) FROM tv"
    assert rows_of(routed, statement) == [["4"]]
    assert texts(simulator) == [wrapped("WITH tv AS (SELECT id FROM lake.main.t) SELECT max(id) FROM tv", 1)]


# (statement, the number of history reports per catalog); statements the service runs whole it records itself
HISTORY = [
    ("SELECT max(id) FROM k.main.t", {}),
    ("INSERT INTO k.main.t VALUES (9, 'nine', NULL)", {}),
    ("SELECT count(*) FROM k.main.t JOIN loc USING (id)", {"lake": 1}),
    ("SELECT count(*) FROM k.main.t JOIN w.main.u USING (id) JOIN loc USING (id)", {"lake": 1, "sea": 1}),
]


# Reported once for lake; after its finish nothing of lake's before it is still on its way.
HISTORY_MARKER = "SELECT count(*) AS marker FROM k.main.t JOIN loc USING (id)"


@pytest.mark.parametrize("statement, reports", HISTORY)
def test_the_history_hears_of_statements_served_scan_by_scan_once_per_catalog(routed, simulator, statement, reports):
    routed.query("ATTACH 'tolvane:s' AS w (TYPE tolvane, CATALOG 'sea')")
    before = len(settled_history(simulator, 0))
    rows_of(routed, statement)
    rows_of(routed, HISTORY_MARKER)
    records = [r for r in settled_history(simulator, before + sum(reports.values()) + 1)[before:]
               if r["text"] != HISTORY_MARKER]
    names = {identifier: name for name, identifier in routed.ids.items()}
    counted = {}
    for record in records:
        assert (record["text"], record["status"]) == (statement, "success")
        counted[names[record["catalog_id"]]] = counted.get(names[record["catalog_id"]], 0) + 1
    assert counted == reports


PREPARED_SCAN_RUNS = """
    connection.executemany("SELECT id, label FROM k.main.t", [[], [], []])
    print(json.dumps(len(connection.fetchall())))
    connection.close()
"""


def test_each_run_of_a_prepared_handle_served_by_one_scan_query_is_reported(simulator):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "t", "rows": ROWS}]}, {"name": "other"}]}]})
    # A null order other than the service's keeps the read from being sent whole: it is served by one scan query.
    setup = (attach_sql(simulator) + "; SET default_null_order = 'nulls_first'; "
             "SET tolvane_disable_local_execution = true")
    assert run_script(setup, PREPARED_SCAN_RUNS) == 5
    assert texts(simulator) == ['SELECT id AS "_tv_0", "label" AS "_tv_1" FROM lake.main.t'] * 3
    assert [(r["catalog_id"], r["text"]) for r in settled_history(simulator, 3)] == [
        (ids["lake"]["id"], "SELECT id, label FROM k.main.t")] * 3
