"""The service simulator itself: TLS with the run's own CA, JSON errors, and its control interface."""
import json
import ssl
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
    answers = [simulator.request("GET", "/federation/catalogs") for _ in range(3)]
    assert [status for status, _, _ in answers] == [503, 503, 404]
    assert answers[0][1]["Retry-After"] == "1" and answers[0][2] == b"busy"
    assert simulator.counters() == {"GET /federation/catalogs": 3}


def test_the_host_reaches_it_through_httpfs_with_the_runs_ca(duckdb, simulator):
    duckdb.query(f"LOAD httpfs; SET ca_cert_file = '{simulator.ca_file}'")
    with pytest.raises(Exception) as failure:
        duckdb.query(f"SELECT * FROM read_text('{simulator.endpoint}/objects/missing.txt')")
    assert "404" in str(failure.value)
    assert simulator.counters().get("GET /objects/missing.txt", 0) + \
        simulator.counters().get("HEAD /objects/missing.txt", 0) >= 1
