"""Statements sent whole to the service's statement endpoint while local execution is disabled: the exact text
sent, the rows streamed back in chunks, cancellation, malformed answers, and the operator in the executed plan."""
import json

import pytest

from conftest import DuckDBError

TYPED_ROWS = ("SELECT range::INTEGER AS id, 'row ' || range AS label, range / 4 AS ratio, "
              "DATE '2024-01-01' + range::INTEGER AS day, (range * 1.25)::DECIMAL(10, 2) AS price, "
              "range % 2 = 0 AS even, [range, range + 1] AS pair, {'k': range::INTEGER} AS kv, "
              "TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (range) SECOND AS stamp FROM range(50)")


def wrapped(inner, columns):
    names = ", ".join(f'"_tv_{column}"' for column in range(columns))
    return f'SELECT * FROM (\n{inner}\n) AS "_tv_r"({names})'


def load(simulator, rows, name="t", files=2):
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": name, "rows": rows, "files": files}]}]}]})


def attach(duckdb, simulator):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")


def statements(simulator):
    return simulator.control("GET", "statements")


def texts(simulator):
    return [statement["text"] for statement in statements(simulator)]


@pytest.fixture
def routed(duckdb, simulator):
    """Catalog "lake" attached as k, with local execution disabled; `load` may be called again to add tables."""
    load(simulator, TYPED_ROWS)
    attach(duckdb, simulator)
    duckdb.query("SET tolvane_disable_local_execution = true")
    return duckdb


# (statement as the user writes it, the statement inside the wrapper, result columns)
WHOLE_STATEMENTS = [
    ("SELECT id, label FROM k.main.t WHERE id < 5 ORDER BY id",
     "SELECT id, label FROM lake.main.t WHERE id < 5 ORDER BY id", 2),
    ("SELECT * FROM k.main.t ORDER BY id;;  ", "SELECT * FROM lake.main.t ORDER BY id", 9),
    ("SELECT label FROM k.main.t WHERE even ORDER BY id; -- after the terminator",
     "SELECT label FROM lake.main.t WHERE even ORDER BY id", 1),
    ("WITH c AS (SELECT id, price FROM k.main.t) SELECT max(price), min(id) FROM c",
     "WITH c AS (SELECT id, price FROM lake.main.t) SELECT max(price), min(id) FROM c", 2),
    ("(SELECT day, stamp FROM k.main.t WHERE id = 7)", "(SELECT day, stamp FROM lake.main.t WHERE id = 7)", 2),
    ("SELECT a.id, b.pair, b.kv FROM k.main.t a JOIN k.main.t b ON a.id = b.id + 1 ORDER BY a.id",
     "SELECT a.id, b.pair, b.kv FROM lake.main.t a JOIN lake.main.t b ON a.id = b.id + 1 ORDER BY a.id", 3),
]


@pytest.mark.parametrize("statement, inner, columns", WHOLE_STATEMENTS)
def test_a_select_is_sent_whole_and_answers_the_rows_of_a_local_scan(routed, simulator, statement, inner, columns):
    remote = routed.execute(statement)[-1]
    assert remote["ok"], remote
    assert texts(simulator) == [wrapped(inner, columns)]
    assert not any(key.endswith("/sign-files") for key in simulator.counters())

    routed.query("SET tolvane_disable_local_execution = false")
    local = routed.execute(statement)[-1]
    assert (remote["types"], remote["rows"]) == (local["types"], local["rows"])
    assert remote["columns"] == local["columns"]


def test_each_statement_of_a_query_string_sends_only_its_own_text(routed, simulator):
    answers = routed.execute("SELECT label FROM k.main.t WHERE id = 1; SELECT id FROM k.main.t WHERE id = 2; "
                             "-- after both")
    assert [answer["rows"] for answer in answers] == [[["row 1"]], [["2"]]]
    assert texts(simulator) == [wrapped("SELECT label FROM lake.main.t WHERE id = 1", 1),
                                wrapped(" SELECT id FROM lake.main.t WHERE id = 2", 1)]


def test_a_read_nested_past_the_default_depth_keeps_its_relation_qualifiers(routed, simulator):
    """The text is read under this connection's own parser options: with a raised expression depth limit, the
    qualifier k of k.id still names the table's alias k, not the catalog attached as k."""
    routed.query("SET max_expression_depth = 100000")
    nested = "1"
    for _ in range(1100):
        nested = f"(1 + {nested})"
    statement = "SELECT k.id FROM {}.main.t AS k WHERE id < " + nested
    # The service parses under its own default limit; what it was sent is what counts here.
    routed.execute(statement.format("k"))
    assert texts(simulator) == [wrapped(statement.format("lake"), 1)]


# (rows of the table, rows of the answer); an empty answer comes from a filter its statistics cannot decide
CHUNK_BOUNDARIES = [(10, 0), (1, 1), (2048, 2048), (2049, 2049), (10000, 10000)]


def test_a_text_the_wrapper_pushes_over_the_service_limit_is_refused_and_not_sent(routed, simulator):
    head = "SELECT id FROM k.main.t WHERE label <> '"
    # 99 990 characters once k is written as lake: under the limit alone, over it wrapped.
    statement = head + "x" * (99990 - len(head) - len("lake") + len("k") - 1) + "'"
    length = 99990 + len(wrapped("", 1))
    with pytest.raises(DuckDBError) as refusal:
        routed.query(statement)
    assert refusal.value.message == (
        "tolvane_disable_local_execution is on for this catalog, so the statement must execute on the server -- but "
        f"the statement is {length} characters, over the server's 100000-character limit for /queries/run. Rewrite "
        "the statement, or turn the mode off with SET tolvane_disable_local_execution = false (a catalog whose "
        "storage cannot presign stays in this mode regardless).")
    assert statements(simulator) == []


@pytest.mark.parametrize("rows, answered", CHUNK_BOUNDARIES)
def test_answers_give_exactly_their_rows_across_chunk_boundaries(routed, simulator, rows, answered):
    load(simulator, f"SELECT range AS n FROM range({rows})", name="numbers", files=1)
    where = " WHERE n % 7 = 100" if answered < rows else ""
    answer = routed.query("SELECT n FROM k.main.numbers" + where)
    assert sorted(int(n) for [n] in answer) == list(range(answered))
    assert [(s["rows_sent"], s["completed"]) for s in statements(simulator)] == [(answered, True)]


NESTED_ROWS = ("SELECT range AS n, CASE WHEN range % 5 = 0 THEN NULL ELSE [range, NULL, range * 2] END AS l, "
               "{'id': range, 'tags': CASE WHEN range % 3 = 0 THEN NULL ELSE ['t' || range, repeat('x', range % 50)] "
               "END} AS s, [{'a': range % 7, 'b': NULL}, NULL] AS ls, "
               "CASE range % 4 WHEN 0 THEN NULL WHEN 1 THEN MAP {} "
               "ELSE MAP {'k' || range: range, 'none': NULL} END AS m, "
               "[MAP {range: [range, NULL]}, NULL, MAP {}] AS lm, "
               "{'m': CASE WHEN range % 3 = 0 THEN NULL ELSE MAP {range % 3: 'v' || range} END} AS sm, "
               "MAP {[range, range + 1]: {'x': range}, [range]: NULL} AS mk FROM range(4500)")
# (what the columns hold, the statement's columns over the table above): each routed answer spans three chunks
NESTED_COLUMNS = [
    ("lists and structs", "n, l, s, ls"),
    ("maps, empty, NULL and inside lists and structs", "n, m, lm, sm"),
    ("maps keyed by lists", "n, mk"),
    ("fixed-size arrays", "n, l::BIGINT[3] AS a, "
                          "[l, NULL]::BIGINT[][2] AS al, [s, NULL]::STRUCT(id BIGINT, tags VARCHAR[])[2] AS sa, "
                          "[[n::VARCHAR, NULL]::VARCHAR[2], NULL]::VARCHAR[2][2] AS aa"),
    ("fixed-size arrays in maps and maps in arrays",
     "n, MAP {n: [n, n]::BIGINT[2]} AS ma, [m, NULL]::MAP(VARCHAR, BIGINT)[2] AS am"),
    ("values read exactly only as text", "n, [n::HUGEINT * 9007199254740993, NULL] AS h, "
                                         "{'i': to_microseconds(n), 'u': n::UHUGEINT, 's': s} AS su, "
                                         "MAP {n: [n::HUGEINT]} AS mh"),
]


@pytest.mark.parametrize("holding, columns", NESTED_COLUMNS)
def test_nested_rows_across_chunk_boundaries_equal_the_local_scan(routed, simulator, holding, columns):
    load(simulator, NESTED_ROWS, name="nested", files=1)
    statement = f"SELECT {columns} FROM k.main.nested ORDER BY n"
    remote = routed.execute(statement)[-1]
    assert remote["ok"], remote
    # Sent whole, each column under its generated name.
    names = ", ".join(f'"_tv_{i}"' for i in range(len(remote["types"])))
    assert texts(simulator)[-1].endswith(f') AS "_tv_r"({names})')
    routed.query("SET tolvane_disable_local_execution = false")
    local = routed.execute(statement)[-1]
    assert (remote["types"], remote["rows"]) == (local["types"], local["rows"])


def test_a_table_with_an_empty_data_file_is_still_sent_whole(routed, simulator):
    # One row in two files: the second file holds none, so its record count gives no cardinality estimate.
    load(simulator, "SELECT 1 AS n", name="sparse", files=2)
    assert routed.query("SELECT n FROM k.main.sparse") == [["1"]]
    assert texts(simulator) == [wrapped("SELECT n FROM lake.main.sparse", 1)]
    assert routed.query("SELECT 42") == [["42"]]


# (statement, the single-table queries sent in its place)
NOT_SENT_WHOLE = [("SELECT * FROM k.main.t JOIN loc USING (id)", 1), ("EXPLAIN SELECT id FROM k.main.t", 0),
                  ("CREATE TABLE copied AS SELECT id FROM k.main.t", 1)]


@pytest.mark.parametrize("statement, scans", NOT_SENT_WHOLE)
def test_a_statement_that_cannot_be_sent_whole_has_its_scans_served_one_by_one(routed, simulator, statement, scans):
    routed.query("CREATE TABLE loc AS SELECT 1 AS id")
    answer = routed.execute(statement)[-1]
    assert answer["ok"], answer
    sent = texts(simulator)
    assert len(sent) == scans and all(text.startswith("SELECT id AS \"_tv_0\"") and text.endswith(" FROM lake.main.t")
                                      for text in sent)
    assert routed.query("SELECT count(*) FROM loc") == [["1"]]


def test_a_protected_table_is_read_through_the_service(duckdb, simulator):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "p", "rows": "SELECT 1 AS id", "protected": True}]}]}]})
    attach(duckdb, simulator)
    assert duckdb.query("SELECT id FROM k.main.p") == [["1"]]
    assert texts(simulator) == ['SELECT id AS "_tv_0" FROM lake.main.p']


def test_an_interrupt_stops_a_slow_stream_and_nothing_more_is_sent(routed, simulator):
    simulator.configure(query_row_delay_seconds=0.1)  # the whole answer would take 5 s
    # Interrupted while the stream is under way: once its first row went out.
    streaming = simulator.once(lambda: any(statement["rows_sent"] for statement in statements(simulator)))
    [answer] = routed.execute("SELECT id FROM k.main.t", interrupt_when=streaming)
    assert not answer["ok"] and answer["error_type"] == "INTERRUPT", answer
    # The stream was dropped: the simulator's writer fails on its next row and never completes.
    simulator.once(lambda: statements(simulator)[0]["broken_off"])()
    [statement] = statements(simulator)
    assert statement["broken_off"] and not statement["completed"] and statement["rows_sent"] < 50
    assert simulator.counters().get("POST /queries/run") == 1
    simulator.configure(query_row_delay_seconds=0)
    assert routed.query("SELECT count(*) FROM (SELECT id FROM k.main.t)") == [["50"]]


# (distortion of the answer's last row, the error message); the last row comes after a full chunk of good rows, so
# a reader that skipped a bad line would answer fewer rows instead of failing
MALFORMED_ANSWERS = [
    ("not_json", "Tolvane server-side execution: /queries/run emitted a line that is not valid JSON; treating the "
                 "query as failed"),
    ("array", "Tolvane server-side execution: /queries/run emitted a array where a JSON object keyed by column name "
              "was expected"),
    ("missing_column", 'Tolvane server-side execution: /queries/run result is missing column "_tv_1"'),
    ("extra_column", "Tolvane server-side execution: /queries/run returned 3 result columns, the statement bound 2; "
                     "the local and server plans disagree about this statement"),
    ("float_integers", "Tolvane server-side execution: column bound as UBIGINT but the server sent a floating-point "
                       "value; the local and server plans disagree about this statement's result types"),
    ("truncated_last_line", "Tolvane POST /queries/run: NDJSON stream ended mid-row; treating query as failed"),
]


@pytest.mark.parametrize("distortion, message", MALFORMED_ANSWERS)
def test_a_malformed_answer_fails_the_statement_with_its_message(routed, simulator, distortion, message):
    load(simulator, "SELECT range::UBIGINT AS n, 'x' || range AS label FROM range(3000)", name="wide")
    simulator.configure(query_answer=distortion)
    with pytest.raises(DuckDBError) as failure:
        routed.query("SELECT n, label FROM k.main.wide")
    assert message in failure.value.message
    # The statement fails on the last line, which its stream may still be leaving with.
    simulator.once(lambda: statements(simulator)[0]["completed"] or statements(simulator)[0]["broken_off"])()
    assert statements(simulator)[0]["completed"]


def test_the_executed_plan_shows_the_remote_query_with_its_sql(routed, simulator, tmp_path):
    profile = tmp_path / "profile.json"
    routed.query(f"SET enable_profiling = 'json'; SET profiling_output = '{profile}'")
    routed.query("SELECT label FROM k.main.t WHERE id = 3")
    routed.query("SET enable_profiling = 'no_output'")

    def operators(node):
        yield node
        for child in node.get("children", []):
            yield from operators(child)

    remote = [node for node in operators(json.loads(profile.read_text())) if
              node.get("operator_name") == "TOLVANE_REMOTE_QUERY"]
    # The profile writes a text of several lines as the list of its lines.
    assert ["\n".join(node["extra_info"]["SQL"]) for node in remote] == [
        wrapped("SELECT label FROM lake.main.t WHERE id = 3", 1)]


# (text, schema sent, parameters, status, the answer's error code or its rows)
ENDPOINT_CASES = [
    ("SELECT n FROM u ORDER BY n", None, None, 400, "QUERY_TABLE_CONTEXT_MISSING"),
    ("SELECT n FROM u ORDER BY n LIMIT 2", "other", None, 200, [{"n": 0}, {"n": 1}]),
    ("SELECT n FROM lake.other.nowhere", None, None, 400, "QUERY_FAILED"),
    ("SELECT n FROM other.u WHERE n = $1", None, [{"data_type": {"name": "int64"}, "value": "3"}], 200, [{"n": 3}]),
    ("SELECT $label AS label", None, {"label": {"data_type": {"name": "varchar"}, "value": "x"}}, 200,
     [{"label": "x"}]),
    # The engine writes a billion hours or more as a time part its own cast does not read.
    ("SELECT CAST($1 AS VARCHAR) AS i, CAST($2 AS VARCHAR) AS j", None,
     [{"data_type": {"name": "interval"}, "value": "1 year -3 days 2000000000:00:01.5"},
      {"data_type": {"name": "interval"}, "value": "-2562047788:00:54.775807"}], 200,
     [{"i": "1 year -3 days 2000000000:00:01.5", "j": "-2562047788:00:54.775807"}]),
]


@pytest.mark.parametrize("text, schema, parameters, status, answer", ENDPOINT_CASES)
def test_the_statement_endpoint_names_its_errors_and_binds_parameters(simulator, text, schema, parameters, status,
                                                                      answer):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main"}, {"name": "other", "tables": [{"name": "u", "rows": "SELECT range AS n FROM range(5)"}]}]}]})
    request = {"text": text, "catalog_id": ids["lake"]["id"],
               "schema_id": ids["lake"]["schemas"][schema]["id"] if schema else None}
    if parameters is not None:
        request["parameters"] = parameters
    got_status, _, body = simulator.request("POST", "/queries/run", request)
    assert got_status == status, body
    if status == 200:
        assert [json.loads(line) for line in body.splitlines()] == answer
    else:
        assert json.loads(body)["code"] == answer
