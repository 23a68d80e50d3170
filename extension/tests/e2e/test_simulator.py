"""The service simulator itself: TLS with the run's own CA, JSON errors, and its control interface."""
import concurrent.futures
import gzip
import http.client
import json
import socket
import ssl
import struct
import urllib.parse
import urllib.request

import pytest

from test_scan_round_trips import commit_copy_of_a_data_file


def test_unknown_paths_get_a_json_404(simulator):
    status, headers, body = simulator.request("GET", "/federation/nothing")
    assert status == 404
    assert headers["Content-Type"] == "application/json"
    assert json.loads(body)["code"] == "NOT_FOUND"
    assert simulator.counters() == {"GET /federation/nothing": 1}


def test_certificate_is_trusted_only_through_the_runs_ca(simulator):
    with pytest.raises(urllib.error.URLError) as failure:
        urllib.request.urlopen(simulator.endpoint + "/", context=ssl.create_default_context(), timeout=10)
    assert isinstance(failure.value.reason, ssl.SSLCertVerificationError)


def test_faults_answer_in_place_of_the_service_until_used_up(simulator):
    simulator.add_faults({"method": "GET", "path": "/federation/*", "status": 503, "times": 2,
                          "headers": {"Retry-After": "1"}, "body": "busy"})
    answers = [simulator.request("GET", "/federation/nothing") for _ in range(3)]
    assert [status for status, _, _ in answers] == [503, 503, 404]
    assert answers[0][1]["Retry-After"] == "1" and answers[0][2] == b"busy"
    assert simulator.counters() == {"GET /federation/nothing": 3}


def test_the_host_reaches_it_through_httpfs_with_the_runs_ca(duckdb, simulator):
    duckdb.query(f"LOAD httpfs; SET ca_cert_file = '{simulator.ca_file}'")
    with pytest.raises(Exception) as failure:
        duckdb.query(f"SELECT * FROM read_text('{simulator.endpoint}/objects/missing.txt')")
    assert "404" in str(failure.value)
    assert simulator.counters().get("GET /objects/missing.txt", 0) + \
        simulator.counters().get("HEAD /objects/missing.txt", 0) >= 1


def test_a_loaded_table_is_listed_snapshotted_and_signed(simulator):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range AS id, 'x' || range AS label FROM range(10)", "files": 2}]}]}]})
    catalog = ids["lake"]["id"]
    schema = ids["lake"]["schemas"]["main"]["id"]
    table = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"]
    tables = simulator.get_json(f"/federation/catalogs/{catalog}/schemas/{schema}/tables")
    assert [(c["name"], c["data_type"]) for c in tables[0]["columns"]] == [
        ("id", {"name": "int64"}), ("label", {"name": "varchar"})]

    snapshot_path = f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table}/snapshot"
    status, headers, body = simulator.request("GET", snapshot_path)
    snapshot = json.loads(body)
    assert status == 200 and snapshot["row_count_estimate"] == 10 and len(snapshot["data_files"]) == 2
    assert simulator.request("GET", snapshot_path, headers={"If-None-Match": headers["ETag"]})[0] == 304

    paths = [f["path"] for f in snapshot["data_files"]]
    status, _, body = simulator.request(
        "POST", f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{table}/sign-files",
        {"snapshot_id": snapshot["snapshot_id"], "paths": paths})
    signed = json.loads(body)["urls"]
    assert status == 200 and [s["path"] for s in signed] == paths
    with urllib.request.urlopen(urllib.request.Request(signed[0]["url"], headers={"Range": "bytes=0-3"}),
                                context=simulator.tls, timeout=10) as response:
        assert response.status == 206 and response.read() == b"PAR1"
    tampered = signed[0]["url"].replace("X-Amz-Signature=", "X-Amz-Signature=0")
    with pytest.raises(urllib.error.HTTPError) as refusal:
        urllib.request.urlopen(tampered, context=simulator.tls, timeout=10)
    assert refusal.value.code == 403


def test_statements_run_on_a_real_duckdb_over_the_tables(simulator):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range AS id FROM range(5)"}]}]}]})
    run = {"text": "SELECT sum(id) AS total, count(*) AS n FROM lake.main.t", "catalog_id": ids["lake"]["id"],
           "schema_id": None}
    status, headers, body = simulator.request("POST", "/queries/run", run)
    assert status == 200 and headers["Content-Type"] == "application/x-ndjson"
    assert body == b'{"total":10,"n":5}\n'

    update = dict(run, text="DELETE FROM lake.main.t WHERE id < 2")
    assert simulator.request("POST", "/queries/run", update)[2] == b'{"Count":2}\n'
    assert simulator.request("POST", "/queries/run", run)[2] == b'{"total":9,"n":3}\n'


# (statement over lake.main.t, the ids it answers in its order); the answers span several pieces of lines built apart
ANSWER_ORDER_CASES = [
    ("SELECT id FROM lake.main.t ORDER BY id % 1000 DESC, id", sorted(range(7000), key=lambda n: (-(n % 1000), n))),
    ("SELECT id FROM lake.main.t WHERE id % 3 <> 0 ORDER BY id DESC LIMIT 5000 OFFSET 7",
     [n for n in reversed(range(7000)) if n % 3][7:5007]),
]


@pytest.mark.parametrize("statement, ids", ANSWER_ORDER_CASES)
def test_a_long_answer_comes_in_the_statements_order(simulator, statement, ids):
    loaded = load_one_table(simulator, "SELECT range AS id FROM range(7000)", files=3)
    status, rows = run_statement(simulator, loaded, statement)
    assert status == 200 and [row["id"] for row in rows] == ids
    [received] = simulator.control("GET", "statements")
    assert (received["rows_sent"], received["completed"]) == (len(ids), True)


def raw_request(simulator, method, url, data=b"", headers=None):
    """(status, headers, body) of a request whose body is sent as given."""
    request = urllib.request.Request(url, data=data if method != "GET" else None, method=method,
                                     headers=dict({"Authorization": "Bearer sim-token"}, **(headers or {})))
    try:
        with urllib.request.urlopen(request, context=simulator.tls, timeout=30) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


@pytest.fixture
def lake(simulator):
    """The table path of lake.main.t (ten rows in two files) and of the empty lake.main.u, and t's snapshot."""
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range AS id FROM range(10)", "files": 2},
        {"name": "u", "rows": "SELECT range AS id FROM range(0)"}]}]}]})
    schema = ids["lake"]["schemas"]["main"]
    schema_path = f"/federation/catalogs/{ids['lake']['id']}/schemas/{schema['id']}/tables/"
    base = schema_path + str(schema["tables"]["t"]["id"])
    return {"base": base, "other": schema_path + str(schema["tables"]["u"]["id"]),
            "snapshot": simulator.get_json(base + "/snapshot")}


def test_it_refuses_what_the_service_would_refuse(simulator, lake):
    base, snapshot = lake["base"], lake["snapshot"]
    paths = [f["path"] for f in snapshot["data_files"]]
    cases = [
        ("unknown method on a known path", "PUT", base + "/snapshot", b"{}", 405, "METHOD_NOT_ALLOWED"),
        ("body that is not JSON", "POST", base + "/sign-files", b"{not json", 400, "MALFORMED_REQUEST"),
        ("body without its members", "POST", base + "/sign-files", b"{}", 400, "MALFORMED_REQUEST"),
        ("unknown snapshot", "POST", base + "/sign-files",
         json.dumps({"snapshot_id": 10**9, "paths": paths}).encode(), 400, "UNKNOWN_SNAPSHOT"),
        ("path of no snapshot of the table", "POST", base + "/sign-files",
         json.dumps({"snapshot_id": snapshot["snapshot_id"], "paths": ["lake/other.parquet"]}).encode(), 400,
         "PATH_NOT_IN_SNAPSHOT"),
    ]
    for name, method, path, data, status, code in cases:
        answer_status, headers, body = raw_request(simulator, method, simulator.endpoint + path, data)
        assert (answer_status, json.loads(body)["code"]) == (status, code), name
        assert headers["Content-Type"] == "application/json", name


def test_commits_check_the_staging_table_and_the_declared_files(simulator, lake):
    base, snapshot = lake["base"], lake["snapshot"]
    staging = json.loads(simulator.request("POST", base + "/files/staging", {"count": 1, "intent": "APPEND"})[2])
    grant = staging["files"][0]
    parquet = raw_request(simulator, "GET", simulator.presigned_data_urls(simulator.control("GET", "catalogs"))[0])[2]
    # A presigned PUT carries its credentials in the URL only.
    assert raw_request(simulator, "PUT", grant["upload_url"], parquet)[0] == 400
    request = urllib.request.Request(grant["upload_url"], data=parquet, method="PUT")
    with urllib.request.urlopen(request, context=simulator.tls, timeout=30) as response:
        assert response.status == 200
    rows = snapshot["data_files"][0]["record_count"]

    def commit(table_path, size_bytes, row_count):
        status, _, body = simulator.request("POST", table_path + "/commit", {
            "staging_id": staging["staging_id"], "base_snapshot_id": snapshot["snapshot_id"], "intent": "APPEND",
            "files": [{"path": grant["expected_path"], "size_bytes": size_bytes, "row_count": row_count}]})
        return status, json.loads(body).get("code") if body else None

    assert commit(lake["other"], len(parquet), rows) == (400, "UNKNOWN_STAGING")
    assert commit(base, len(parquet) - 1, rows) == (400, "FILE_MISMATCH")
    assert commit(base, len(parquet), rows + 1) == (400, "FILE_MISMATCH")
    assert commit(base, len(parquet), rows) == (200, None)
    assert commit(base, len(parquet), rows) == (409, "STAGING_ALREADY_COMMITTED")


def test_faults_can_answer_after_the_operation_happened(simulator, lake):
    base, snapshot = lake["base"], lake["snapshot"]
    simulator.add_faults({"method": "POST", "path": base + "/files/staging", "status": 503, "after": True})
    assert simulator.request("POST", base + "/files/staging", {"count": 1, "intent": "APPEND"})[0] == 503
    simulator.add_faults({"method": "GET", "path": base + "/snapshot", "status": None, "drop": True})
    with pytest.raises(OSError):
        simulator.request("GET", base + "/snapshot")
    simulator.add_faults({"method": "GET", "path": base + "/snapshot", "status": None, "break_body": 10})
    with pytest.raises(http.client.IncompleteRead):
        simulator.request("GET", base + "/snapshot")
    assert simulator.get_json(base + "/snapshot")["snapshot_id"] == snapshot["snapshot_id"]


def test_it_answers_compressed_only_when_asked_and_chunked_when_configured(simulator, lake):
    url = simulator.endpoint + lake["base"] + "/snapshot"
    simulator.control("POST", "config", {"compress": True})
    assert "Content-Encoding" not in raw_request(simulator, "GET", url)[1]
    status, headers, body = raw_request(simulator, "GET", url, headers={"Accept-Encoding": "gzip"})
    assert headers["Content-Encoding"] == "gzip" and json.loads(gzip.decompress(body)) == lake["snapshot"]
    simulator.control("POST", "config", {"compress": False, "chunked": True, "chunk_bytes": 5})
    status, headers, body = raw_request(simulator, "GET", url)
    assert headers["Transfer-Encoding"] == "chunked" and "Content-Length" not in headers
    assert json.loads(body) == lake["snapshot"]


def ranged_read_counting_syn_resends(simulator, url, header):
    """(status, body, SYNs sent again) of one ranged GET on a connection of its own."""
    address = urllib.parse.urlsplit(url)
    connection = http.client.HTTPSConnection(address.hostname, address.port, context=simulator.tls, timeout=30)
    try:
        connection.connect()
        # struct tcp_info: eight bytes of flags, then 32-bit fields of which tcpi_total_retrans is the 24th. A SYN
        # the server's full accept queue dropped is sent again after a second, and counted there.
        info = connection.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
        resent = struct.unpack_from("<I", info, 100)[0]
        connection.request("GET", address.path + "?" + address.query, headers={"Range": header})
        response = connection.getresponse()
        return response.status, response.read(), resent
    finally:
        connection.close()


def test_it_serves_ranges_and_bursts_of_connections_without_stalling(simulator, lake):
    urls = simulator.presigned_data_urls(simulator.control("GET", "catalogs"))
    with concurrent.futures.ThreadPoolExecutor(64) as pool:
        answers = list(pool.map(lambda _: ranged_read_counting_syn_resends(simulator, urls[0], "bytes=0-3"),
                                range(64)))
    assert [(status, body) for status, body, _ in answers] == [(206, b"PAR1")] * 64
    assert sum(resent for _, _, resent in answers) == 0  # a 5-deep accept queue drops the SYNs of a burst


# (rows of one data file of several row groups, column, the statistics the snapshot must state)
STATISTICS_CASES = [
    ("SELECT range AS n FROM range(50000, 200000)", "n", ("50000", "199999")),
    ("SELECT (range - 150000)::INTEGER AS n FROM range(300000)", "n", ("-150000", "149999")),
    ("SELECT range::VARCHAR AS s FROM range(50000, 200000)", "s", ("100000", "99999")),
    ("SELECT TIMESTAMPTZ '2026-01-01 00:00:00+00' + INTERVAL (range) SECOND AS tz FROM range(250000)", "tz",
     ("2026-01-01 00:00:00+00", "2026-01-03 21:26:39+00")),
]


@pytest.mark.parametrize("rows, column, bounds", STATISTICS_CASES)
def test_file_statistics_take_the_bounds_of_every_row_group_in_the_columns_type(simulator, rows, column, bounds):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": rows, "files": 1}]}]}]})
    lake = ids["lake"]
    snapshot = simulator.get_json(f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables/"
                                  f"{lake['schemas']['main']['tables']['t']['id']}/snapshot")
    stats = snapshot["data_files"][0]["column_stats"][column]
    assert (stats["min"], stats["max"]) == bounds


def run_statement(simulator, ids, text, parameters=None):
    """(status, the answer's rows) of one statement on /queries/run in catalog lake."""
    request = {"text": text, "catalog_id": ids["lake"]["id"], "schema_id": None}
    if parameters is not None:
        request["parameters"] = parameters
    status, _, body = simulator.request("POST", "/queries/run", request)
    return status, [json.loads(line) for line in body.decode().splitlines()] if status == 200 else json.loads(body)


def load_one_table(simulator, rows, **table):
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        dict({"name": "t", "rows": rows}, **table)]}]}]})


# (rows of lake.main.t, a change of its columns, statement, the answer's one row)
DECLARED_TYPE_CASES = [
    ("SELECT 1152921504606846976::HUGEINT AS h", None, "SELECT typeof(h) AS t, h::VARCHAR AS v FROM lake.main.t",
     {"t": "HUGEINT", "v": "1152921504606846976"}),
    ("SELECT 18446744073709551616::UHUGEINT AS h", None, "SELECT typeof(h) AS t, h::VARCHAR AS v FROM lake.main.t",
     {"t": "UHUGEINT", "v": "18446744073709551616"}),
    ("SELECT 1::HUGEINT AS h", None, "SELECT typeof(sum(h)) AS t FROM lake.main.t", {"t": "HUGEINT"}),
    ("SELECT TIMESTAMP_S '2024-01-01 00:00:01' AS s, TIMESTAMP_MS '2024-01-01 00:00:01.5' AS ms", None,
     "SELECT typeof(s) AS s, typeof(ms) AS ms FROM lake.main.t", {"s": "TIMESTAMP_S", "ms": "TIMESTAMP_MS"}),
    ("SELECT 1 AS id, 'a' AS label", {"add_columns": [{"name": "extra", "data_type": {"name": "date"}}]},
     "SELECT *, typeof(extra) AS t FROM lake.main.t", {"id": 1, "label": "a", "extra": None, "t": "DATE"}),
    ("SELECT 1 AS id, 'a' AS label", {"drop_columns": ["label"]}, "SELECT * FROM lake.main.t", {"id": 1}),
    ("SELECT [1, 2]::INTEGER[2] AS a", None, "SELECT a, typeof(a) AS t FROM lake.main.t",
     {"a": "[1, 2]", "t": "VARCHAR"}),
]


@pytest.mark.parametrize("rows, change, statement, answer", DECLARED_TYPE_CASES)
def test_statements_read_each_table_in_its_declared_columns(simulator, rows, change, statement, answer):
    ids = load_one_table(simulator, rows)
    if change:
        lake = ids["lake"]
        simulator.request("PATCH", f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/"
                                   f"tables/{lake['schemas']['main']['tables']['t']['id']}", change)
    assert run_statement(simulator, ids, statement) == (200, [answer])


# (a value, its member in the answer's row)
WIRE_FORM_CASES = [
    ("'nan'::DOUBLE", "NaN"), ("'infinity'::DOUBLE", "Infinity"), ("'-infinity'::FLOAT", "-Infinity"),
    ("[1.5, 'nan'::DOUBLE]", [1.5, "NaN"]), ("0.1::FLOAT", 0.1),
    ("'infinity'::DATE", "infinity"), ("'-infinity'::TIMESTAMP", "-infinity"),
    ("'infinity'::TIMESTAMPTZ", "infinity"), ("['-infinity'::DATE, NULL]", ["-infinity", None]),
    ("DATE '9999-12-31'", "9999-12-31"),
    ("union_value(n := 1)::UNION(n INTEGER, s VARCHAR)", "1"),
    ("[1, 2]::INTEGER[2]", [1, 2]),
    ("MAP {'a': 1, 'b': NULL}", [["a", 1], ["b", None]]),
    ("MAP {[1]: {'x': 'y'}}", [[[1], {"x": "y"}]]),
    ("0.00000000000000000000000000000000000001::DECIMAL(38,38)", ".00000000000000000000000000000000000001"),
    ("170141183460469231731687303715884105727::HUGEINT", 170141183460469231731687303715884105727),
    ("'\\x00\\xff'::BLOB", "AP8="), ("'{\"k\": [1]}'::JSON", "{\"k\": [1]}"),
    ("['{\"k\": [1]}'::JSON]", ["{\"k\": [1]}"]), ("{'j': '[1]'::JSON}", {"j": "[1]"}),
    ("INTERVAL 1 MONTH", "1 month"), ("TIMESTAMPTZ '2024-01-01 12:00:00+02'", "2024-01-01 10:00:00+00"),
    ("{'a': NULL, 'b': [NULL]}", {"a": None, "b": [None]}), ("NULL::STRUCT(a INTEGER)", None),
]


@pytest.mark.parametrize("value, member", WIRE_FORM_CASES)
@pytest.mark.parametrize("statement", ["SELECT {} AS v", "INSERT INTO lake.main.t VALUES (1) RETURNING {} AS v"])
def test_values_leave_in_their_json_wire_form(simulator, statement, value, member):
    ids = load_one_table(simulator, "SELECT 1 AS id")
    status, body = simulator.request("POST", "/queries/run", {
        "text": statement.format(value), "catalog_id": ids["lake"]["id"], "schema_id": None})[::2]
    # The engine names some RETURNING columns after their cast, whatever their alias.
    assert status == 200 and list(json.loads(body).values()) == [member]


def test_a_struct_of_unnamed_fields_leaves_as_the_engine_writes_it(simulator):
    ids = load_one_table(simulator, "SELECT 1 AS id")
    status, body = simulator.request("POST", "/queries/run", {
        "text": "SELECT ROW(id, 1.5::DECIMAL(10,2)) AS v FROM lake.main.t", "catalog_id": ids["lake"]["id"],
        "schema_id": None})[::2]
    assert (status, body) == (200, b'{"v":{"":1,"":"1.50"}}\n')


# (wire data type, value text, the engine type it binds as, its text there)
PARAMETER_CASES = [
    ({"name": "date"}, "2024-01-02", "DATE", "2024-01-02"),
    ({"name": "uuid"}, "0b3c4f1e-6d8e-4b8a-9c2d-1f2e3d4c5b6a", "UUID", "0b3c4f1e-6d8e-4b8a-9c2d-1f2e3d4c5b6a"),
    ({"name": "decimal", "precision": 10, "scale": 2}, "1.50", "DECIMAL(10,2)", "1.50"),
    ({"name": "list", "value_type": {"name": "int32"}}, "[1, 2]", "INTEGER[]", "[1, 2]"),
    ({"name": "blob"}, "\\x00\\x01", "BLOB", "\\x00\\x01"),
    ({"name": "interval"}, "1 month 2 days", "INTERVAL", "1 month 2 days"),
    ({"name": "struct", "keys": {"a": {"name": "int32"}}}, "{'a': 1}", "STRUCT(a INTEGER)", "{'a': 1}"),
    ({"name": "hugeint"}, "1180591620717411303424", "HUGEINT", "1180591620717411303424"),
    ({"name": "boolean"}, "true", "BOOLEAN", "true"),
    ({"name": "timestamptz"}, "2024-01-01 00:00:00+00", "TIMESTAMP WITH TIME ZONE", "2024-01-01 00:00:00+00"),
]


@pytest.mark.parametrize("data_type, text, bound, rendered", PARAMETER_CASES)
def test_parameters_bind_as_their_wire_data_type(simulator, data_type, text, bound, rendered):
    ids = load_one_table(simulator, "SELECT 1 AS id")
    parameter = {"data_type": data_type, "value": text}
    assert run_statement(simulator, ids, "SELECT typeof($1) AS t, $1::VARCHAR AS v", [parameter]) == (
        200, [{"t": bound, "v": rendered}])
    assert run_statement(simulator, ids, "CREATE TABLE lake.main.c AS SELECT $1 AS v", [parameter])[0] == 200
    lake = ids["lake"]
    tables = simulator.get_json(f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables")
    assert next(t for t in tables if t["name"] == "c")["columns"][0]["data_type"] == data_type


def table_listing(simulator, ids, catalog="lake"):
    lake = ids[catalog]
    return simulator.get_json(f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/tables")


# (rows of lake.main.t, a write, the values of t after it, or None when the write is refused and t stays as it was)
STORAGE_CASES = [
    ("SELECT 1::HUGEINT AS v", "INSERT INTO lake.main.t VALUES (9007199254740993)", None),
    ("SELECT 1::UHUGEINT AS v", "INSERT INTO lake.main.t VALUES (340282366920938463463374607431768211455)", None),
    ("SELECT 1::HUGEINT AS v", "UPDATE lake.main.t SET v = 1180591620717411303424",
     [{"v": "1180591620717411303424"}]),
    ("SELECT INTERVAL 1 DAY AS v", "INSERT INTO lake.main.t VALUES (INTERVAL 1 MICROSECOND)", None),
    ("SELECT INTERVAL 1 DAY AS v", "INSERT INTO lake.main.t VALUES (INTERVAL '1 month 2 days 3 seconds')",
     [{"v": "1 day"}, {"v": "1 month 2 days 00:00:03"}]),
    ("SELECT TIMETZ '12:00:00+00' AS v", "INSERT INTO lake.main.t VALUES (TIMETZ '12:00:00+02')", None),
    ("SELECT [1::HUGEINT] AS v", "INSERT INTO lake.main.t VALUES ([9007199254740993])", None),
    ("SELECT 1.5::DECIMAL(38,10) AS v", "INSERT INTO lake.main.t VALUES (12345678901234567890123456.0123456789)",
     [{"v": "1.5000000000"}, {"v": "12345678901234567890123456.0123456789"}]),
]


@pytest.mark.parametrize("rows, write, after", STORAGE_CASES)
def test_writes_store_every_value_exactly_or_are_refused(simulator, rows, write, after):
    ids = load_one_table(simulator, rows)
    snapshot = table_listing(simulator, ids)[0]["current_snapshot_id"]
    read = "SELECT v::VARCHAR AS v FROM lake.main.t ORDER BY 1"
    before = run_statement(simulator, ids, read)
    status, answer = run_statement(simulator, ids, write)
    if after is None:
        assert (status, answer["code"]) == (400, "QUERY_FAILED") and "cannot store exactly" in answer["message"]
        assert table_listing(simulator, ids)[0]["current_snapshot_id"] == snapshot
        assert run_statement(simulator, ids, read) == before
    else:
        assert status == 200 and run_statement(simulator, ids, read) == (200, after)


def test_created_tables_hold_what_they_were_given(simulator):
    ids = load_one_table(simulator, "SELECT 1 AS id")
    assert run_statement(simulator, ids, "CREATE TABLE lake.main.c AS SELECT 9007199254740993::HUGEINT AS h")[0] == 400
    assert [t["name"] for t in table_listing(simulator, ids)] == ["t"]


def two_catalogs(simulator):
    return simulator.load({"catalogs": [
        {"name": "lake", "schemas": [{"name": "main", "tables": [
            {"name": "t", "rows": "SELECT range AS id, 'x' || range AS label FROM range(3)"}],
            "views": [{"name": "v", "sql": "SELECT id * 10 AS tens FROM lake.main.t"}]}]},
        {"name": "other", "schemas": [{"name": "main", "tables": [
            {"name": "o", "rows": "SELECT range AS id FROM range(2)"}]}]}]})


# (statements run one after another, the last one's rows)
CATALOG_CASES = [
    (["SELECT tens FROM lake.main.v ORDER BY 1"], [{"tens": 0}, {"tens": 10}, {"tens": 20}]),
    (["SELECT count(*) AS n FROM lake.main.t JOIN other.main.o USING (id)"], [{"n": 2}]),
    (["INSERT INTO lake.main.t SELECT id + 5, 'o' FROM other.main.o", "SELECT count(*) AS n FROM lake.main.t"],
     [{"n": 5}]),
    (["CREATE OR REPLACE TABLE lake.main.t AS SELECT 1 AS x", "SELECT * FROM lake.main.t"], [{"x": 1}]),
    (["ALTER TABLE lake.main.t ADD COLUMN d DATE", "SELECT * FROM lake.main.t WHERE id = 0"],
     [{"id": 0, "label": "x0", "d": None}]),
    (["DROP TABLE lake.main.t", "SELECT count(*) AS n FROM duckdb_tables() WHERE database_name = 'lake'"],
     [{"n": 0}]),
]


@pytest.mark.parametrize("statements, rows", CATALOG_CASES)
def test_statements_see_the_catalogs_as_the_service_holds_them(simulator, statements, rows):
    ids = two_catalogs(simulator)
    for statement in statements[:-1]:
        assert run_statement(simulator, ids, statement)[0] == 200, statement
    assert run_statement(simulator, ids, statements[-1]) == (200, rows)


def test_tables_keep_the_columns_a_statement_gave_them(simulator):
    ids = two_catalogs(simulator)
    run_statement(simulator, ids, "CREATE OR REPLACE TABLE lake.main.t AS SELECT 1 AS x, DATE '2024-01-01' AS d")
    assert [(c["name"], c["data_type"]) for c in table_listing(simulator, ids)[0]["columns"]] == [
        ("x", {"name": "int32"}), ("d", {"name": "date"})]


def test_views_created_on_the_service_are_known_to_statements(simulator):
    ids = two_catalogs(simulator)
    lake = ids["lake"]
    views = f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}/views"
    assert simulator.request("POST", views, {"name": "w", "sql": "SELECT label FROM lake.main.t WHERE id = 1",
                                             "columns": []})[0] == 201
    assert run_statement(simulator, ids, "SELECT * FROM lake.main.w") == (200, [{"label": "x1"}])


# (method, path below the schema, body, status, code): what the service refuses of impossible DDL
DDL_REFUSALS = [
    ("PATCH", "tables/{t}", {"rename": {"from": "t", "to": "U"}}, 409, "ALREADY_EXISTS"),
    ("PATCH", "tables/{t}", {"rename": {"from": "t", "to": "v"}}, 409, "ALREADY_EXISTS"),
    ("POST", "views", {"name": "T", "sql": "SELECT 1 AS one", "columns": []}, 409, "ALREADY_EXISTS"),
    ("POST", "tables", {"name": "v", "columns": [{"name": "a", "data_type": {"name": "int32"}}]}, 409,
     "ALREADY_EXISTS"),
    ("PATCH", "tables/{t}", {"drop_columns": ["missing"]}, 400, "COLUMN_NOT_FOUND"),
    ("PATCH", "tables/{u}", {"drop_columns": ["id"]}, 400, "LAST_COLUMN"),
]


@pytest.mark.parametrize("method, path, body, status, code", DDL_REFUSALS)
def test_impossible_ddl_is_refused_and_changes_nothing(simulator, method, path, body, status, code):
    ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT 1 AS id, 'a' AS label"}, {"name": "u", "rows": "SELECT 1 AS id"}],
        "views": [{"name": "v", "sql": "SELECT 1 AS one"}]}]}]})
    main = ids["lake"]["schemas"]["main"]
    base = f"/federation/catalogs/{ids['lake']['id']}/schemas/{main['id']}/"
    listed = simulator.get_json(base + "tables"), simulator.get_json(base + "views")
    answer = simulator.request(method, base + path.format(t=main["tables"]["t"]["id"], u=main["tables"]["u"]["id"]),
                               body)
    assert (answer[0], json.loads(answer[2])["code"]) == (status, code)
    assert (simulator.get_json(base + "tables"), simulator.get_json(base + "views")) == listed



def one_table_to_change(simulator):
    """lake.main.t loaded: (the ids, the path of lake.main, the paths of the table and of the query history)."""
    ids = load_one_table(simulator, "SELECT range AS id FROM range(3)")
    lake = ids["lake"]
    base = f"/federation/catalogs/{lake['id']}/schemas/{lake['schemas']['main']['id']}"
    return ids, base, {"table": f"{base}/tables/{lake['schemas']['main']['tables']['t']['id']}",
                       "history": f"/federation/catalogs/{lake['id']}/queries"}


# (what is done to the catalog, given the simulator, the loaded ids and the paths of lake.main.t and of the query
# history; whether the table listing of lake.main changes with it)
LISTING_TAG_CASES = [
    (lambda sim, ids, paths: sim.request("PATCH", paths["table"], {"rename": {"from": "t", "to": "r"}}), True),
    (lambda sim, ids, paths: sim.request("PATCH", paths["table"], {"set_column_comments": {"id": "the key"}}), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "INSERT INTO lake.main.t VALUES (7)"), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "CREATE TABLE lake.main.c AS SELECT 1 AS one"), True),
    (lambda sim, ids, paths: sim.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "n", "rows": "SELECT 1 AS id"}]}]}]}), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "SELECT count(*) FROM lake.main.t"), False),
    (lambda sim, ids, paths: sim.request("POST", paths["history"], {"text": "SELECT 1"}), False),
    (lambda sim, ids, paths: sim.request("GET", paths["table"] + "/snapshot"), False),
]


@pytest.mark.parametrize("change, changes_listing", LISTING_TAG_CASES, ids=[
    "rename", "column comment", "insert", "create table", "load", "select", "history start", "snapshot"])
def test_the_table_listings_tag_follows_every_change_of_its_tables(simulator, change, changes_listing):
    ids, base, paths = one_table_to_change(simulator)
    _, headers, listed = simulator.request("GET", base + "/tables")
    assert simulator.request("GET", base + "/tables", headers={"If-None-Match": headers["ETag"]})[0] == 304
    change(simulator, ids, paths)
    status, changed_headers, body = simulator.request("GET", base + "/tables",
                                                      headers={"If-None-Match": headers["ETag"]})
    if changes_listing:
        assert status == 200 and changed_headers["ETag"] != headers["ETag"] and body != listed
    else:
        assert status == 304
    # What a conditional request is answered from is the listing as it is now.
    assert simulator.request("GET", base + "/tables")[2] == (body if changes_listing else listed)


# (what is done to the catalog, as in LISTING_TAG_CASES; whether the catalog's version changes with it): it follows
# the names, columns and comments of the catalog's schemas, tables and views, not their rows.
CATALOG_VERSION_CASES = [
    (lambda sim, ids, paths: sim.request("PATCH", paths["table"], {"rename": {"from": "t", "to": "r"}}), True),
    (lambda sim, ids, paths: sim.request("PATCH", paths["table"], {"set_column_comments": {"id": "the key"}}), True),
    (lambda sim, ids, paths: sim.request("DELETE", paths["table"]), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "CREATE TABLE lake.main.c AS SELECT 1 AS one"), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "ALTER TABLE lake.main.t ADD COLUMN extra INTEGER"), True),
    (lambda sim, ids, paths: run_statement(sim, ids, "INSERT INTO lake.main.t VALUES (7)"), False),
    (lambda sim, ids, paths: commit_copy_of_a_data_file(sim), False),
    (lambda sim, ids, paths: run_statement(sim, ids, "SELECT count(*) FROM lake.main.t"), False),
]


@pytest.mark.parametrize("change, changes_version", CATALOG_VERSION_CASES, ids=[
    "rename", "column comment", "drop", "create table", "add column", "insert statement", "commit", "select"])
def test_the_catalogs_version_follows_its_names_and_columns_not_its_rows(simulator, change, changes_version):
    ids, _, paths = one_table_to_change(simulator)

    def version():
        [catalog] = [c for c in simulator.get_json("/federation/catalogs") if c["id"] == ids["lake"]["id"]]
        return catalog["catalog_version_etag"]
    before = version()
    assert simulator.get_json(paths["table"] + "/snapshot")["catalog_version_etag"] == before
    change(simulator, ids, paths)
    assert (version() != before) == changes_version
