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
    with pytest.raises(Exception):
        simulator.request("GET", base + "/snapshot")
    simulator.add_faults({"method": "GET", "path": base + "/snapshot", "status": None, "break_body": 10})
    with pytest.raises(Exception):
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
