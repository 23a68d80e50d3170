"""The secret and ATTACH under hostile input, in a real DuckDB host against the service simulator: endpoints judged
as libcurl reads them, no control character in a value that goes into a header or a URL, no token or password in
any text, and inputs that are not what they claim to be refused with a message that names them."""
import uuid

import pytest

from conftest import DEFAULT_TOKEN, settled_history
from test_attach import error_of, lake  # noqa: F401 (lake is a fixture)
from test_query_history import catalogs  # noqa: F401 (a fixture)

PREFIX = "CREATE SECRET (TYPE tolvane): "
CONTROL_TAIL = " holds a control character (a line break, a NUL or another byte below 0x20); the value is not shown here."
USERINFO = ("ENDPOINT must not carry a user name or password (the text before an @ in front of the host); the token "
            "goes on TOKEN.")

QUERY = ("ENDPOINT must not carry a query or fragment (a ? or # and what follows it); give the service's address only, "
         "and the token on TOKEN.")


@pytest.mark.parametrize("options, message", [
    ("ENDPOINT 'https://127.0.0.1:x@10.0.0.1:9', TOKEN 't', INSECURE true", PREFIX + USERINFO),
    ("ENDPOINT 'https://me:hunter2-pw@svc.test', TOKEN 't'", PREFIX + USERINFO),
    ("ENDPOINT 'https://svc.test/?token=hunter2', TOKEN 't'", PREFIX + QUERY),
    ("ENDPOINT 'https://svc.test#hunter2', TOKEN 't'", PREFIX + QUERY),
    ("ENDPOINT 'https://', TOKEN 't'", PREFIX + "ENDPOINT has no host (got \"https://\")."),
    ("ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(13) || chr(10) || 'X-Injected: yes'",
     PREFIX + "TOKEN" + CONTROL_TAIL),
    ("ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(0) || 'tail'", PREFIX + "TOKEN" + CONTROL_TAIL),
    ("ENDPOINT 'https://svc.test' || chr(10) || 'X-Injected: yes', TOKEN 't'", PREFIX + "ENDPOINT" + CONTROL_TAIL),
    ("ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS 'abc'",
     PREFIX + "TIMEOUT_MS must be a positive whole number of milliseconds, at most 2147483647 (got \"abc\")."),
    ("ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '-1'",
     PREFIX + "TIMEOUT_MS must be a positive whole number of milliseconds, at most 2147483647 (got \"-1\")."),
    ("ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '1e3'",
     PREFIX + "TIMEOUT_MS must be a positive whole number of milliseconds, at most 2147483647 (got \"1e3\")."),
    ("ENDPOINT 'https://' || repeat('a', 3000000) || ':x', TOKEN 't'",
     PREFIX + "ENDPOINT is not a URL that can be sent to (Port number was not a decimal number between 0 and 65535): "
              "\"https://…\"."),
    # A slash in the password ends the authority where libcurl looks for the host: only the form is said.
    ("ENDPOINT 'https://u:hunter2/pw@127.0.0.1:9', TOKEN 't'",
     PREFIX + "ENDPOINT is not a URL that can be sent to (Port number was not a decimal number between 0 and 65535): "
              "\"https://…\"."),
    ("ENDPOINT 'ftp://u:hunter2/pw@127.0.0.1', TOKEN 't'",
     PREFIX + "ENDPOINT must use https:// (got: \"ftp://…\"). Plaintext HTTP is only allowed with INSECURE=true AND "
              "INSECURE_ACCEPT_RISK=true (dev/test against a local backend)."),
    ("ENDPOINT 'u:hunter2@svc.test', TOKEN 't'",
     PREFIX + "ENDPOINT must use https:// (got: \"…\"). Plaintext HTTP is only allowed with INSECURE=true AND "
              "INSECURE_ACCEPT_RISK=true (dev/test against a local backend)."),
])
def test_create_secret_refuses_what_would_send_elsewhere_or_inject(duckdb, options, message):
    refusal = error_of(duckdb, f"CREATE SECRET s (TYPE tolvane, {options})")
    assert (refusal.type, refusal.message) == ("Invalid Input", message)
    assert "hunter2" not in refusal.message and "X-Injected" not in refusal.message
    assert duckdb.query("SELECT count(*) FROM duckdb_secrets()") == [["0"]]


@pytest.mark.parametrize("host, attaches", [
    ("127.0.0.1", True),
    ("localhost", True),
    # libcurl reads these as 127.0.0.1, and connects there.
    ("127.1", True),
    ("0x7f.1", True),
    ("10.0.0.1", False),
    ("127.0.0.1.example.test", False),
])
def test_insecure_alone_attaches_only_where_libcurl_connects_to_loopback(duckdb, lake, host, attaches):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT 'https://{host}:{lake.port}', TOKEN '{DEFAULT_TOKEN}', "
                 "INSECURE true)")
    if attaches:
        duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
        assert duckdb.query("SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'k'") != [["0"]]
        return
    refusal = error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert refusal.message.startswith(f"ATTACH tolvane: INSECURE=true against a non-loopback endpoint ({host}) ")
    assert lake.requests() == []


@pytest.mark.parametrize("options, unknown", [
    (", CATALOGUE 'lake'", 'option "catalogue"'),
    (", SECRETS 's', TOKEN 'x'", 'options "secrets", "token"'),
])
def test_attach_refuses_options_it_does_not_know_naming_them(duckdb, lake, options, unknown):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{lake.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{lake.ca_file}')")
    refusal = error_of(duckdb, f"ATTACH 'tolvane:s' AS k (TYPE tolvane{options})")
    assert (refusal.type, refusal.message) == (
        "Invalid Input", f"ATTACH tolvane: unrecognized {unknown}. TYPE tolvane takes SECRET and CATALOG besides the "
                         "engine's own (READ_ONLY and the like).")
    assert lake.requests() == []
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane, READ_ONLY, CATALOG 'lake')")


@pytest.mark.parametrize("listed, listing, reason", [
    ("catalogs", '[{"id": "7", "name": "lake"}]', 'record 1 cannot be read: it has no integer "id"'),
    ("catalogs", '[{"id": 1.5, "name": "a"}, {"name": "b"}, {"id": 3}, 4, {"id": null, "name": "e"}]',
     'record 1 cannot be read: it has no integer "id"'),
    ("catalogs", '[{"id": 1, "name": "lake"}, {"id": 2, "name": "sea", "type": 7}]',
     'record 2 cannot be read: its "type" has the wrong JSON type'),
    ("schemas", '[{"id": 1, "name": "main"}, {"id": 2}]', 'record 2 cannot be read: it has no "name"'),
])
def test_a_catalog_or_schema_listing_with_a_malformed_record_is_refused_naming_it(duckdb, lake, listed, listing,
                                                                                 reason):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{lake.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{lake.ca_file}')")
    path = "/federation/catalogs"
    if listed == "schemas":
        path += f"/{lake.control('GET', 'catalogs')['lake']['id']}/schemas"
    lake.add_faults({"method": "GET", "path": path, "status": 200, "body": listing, "times": 0,
                     "headers": {"Content-Type": "application/json"}})
    refusal = f"Tolvane GET {path} returned a listing whose {reason}"
    if listed == "catalogs":
        assert error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)").message == refusal
        return
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert error_of(duckdb, "SELECT schema_name FROM duckdb_schemas() WHERE database_name = 'k'").message == refusal


def test_the_held_token_never_leaves_in_an_answer_that_echoes_it(duckdb, lake):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{lake.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{lake.ca_file}')")
    echo = (f'{{"error": "bad request from Bearer {DEFAULT_TOKEN}", "token": "{DEFAULT_TOKEN}", '
            f'"seen": "{DEFAULT_TOKEN}:{DEFAULT_TOKEN}", "endpoint": "https://me:hunter2-pw@svc.test/x"}}')
    lake.add_faults({"method": "GET", "path": "/federation/catalogs", "status": 500, "body": echo})
    refusal = error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert refusal.message.startswith("Tolvane GET /federation/catalogs failed for ")
    assert DEFAULT_TOKEN not in refusal.message and "hunter2" not in refusal.message
    assert '"token": "REDACTED"' in refusal.message and "https://REDACTED@svc.test/x" in refusal.message


def test_the_history_message_of_a_failed_statement_holds_no_token_or_password(duckdb, simulator, catalogs):
    answer = duckdb.execute(f"SELECT id, error('sent {DEFAULT_TOKEN} to https://me:hunter2@h.test/x') FROM k.main.t")
    assert not answer[-1]["ok"]
    [record] = settled_history(simulator, 1)
    assert record["message"] == "Invalid Input Error: sent REDACTED to https://REDACTED@h.test/x"


def bearer_texts_in_memory(pid, token):
    """How many texts "Bearer <token>" the readable memory of process `pid` holds. Only the token is looked for, and
    the bytes before each copy compared: this search makes no such text of its own."""
    wanted, scheme, count = token.encode(), b"Bearer ", 0
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as memory:
        for line in maps:
            addresses, permissions = line.split()[:2]
            if not permissions.startswith("r"):
                continue
            start, end = (int(address, 16) for address in addresses.split("-"))
            try:
                memory.seek(start)
                region = memory.read(end - start)
            except (OSError, OverflowError, ValueError):
                continue
            found = region.find(wanted)
            while found != -1:
                count += region[max(0, found - len(scheme)):found] == scheme
                found = region.find(wanted, found + 1)
    return count


@pytest.mark.parametrize("statements", [
    ["SELECT count(*) FROM k.main.t"],
    # A rotation's 401 and the resend with the new token, then a write through the service.
    ["SELECT count(*) FROM k.main.t", "CREATE OR REPLACE SECRET s (TYPE tolvane, ENDPOINT '{endpoint}', "
     "TOKEN '{token}-2', CA_BUNDLE '{ca_file}')", "INSERT INTO k.main.t SELECT * FROM k.main.t LIMIT 1"],
])
def test_no_authorization_header_text_is_left_in_memory_after_detach_and_drop_secret(duckdb, simulator, statements):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
        {"name": "t", "rows": "SELECT range AS id FROM range(3)"}]}]}]})
    token = "tok-" + uuid.uuid4().hex
    simulator.set_tokens({"token": token}, {"token": token + "-2"})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN '{token}', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")
    for statement in statements:
        duckdb.query(statement.format(endpoint=simulator.endpoint, token=token, ca_file=simulator.ca_file))
    duckdb.query("DETACH k; DROP SECRET s")
    assert (bearer_texts_in_memory(duckdb.process.pid, token),
            bearer_texts_in_memory(duckdb.process.pid, token + "-2")) == (0, 0)
