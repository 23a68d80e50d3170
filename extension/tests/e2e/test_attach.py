"""ATTACH of a service catalog in a real DuckDB host, against the service simulator: the path forms and options,
every refusal with its exact message, the catalog as the engine shows it, lazy loading and secret rotation."""

import pytest

from conftest import DuckDBError

LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main"}, {"name": "sales"}]}]}


def secret_sql(simulator, name="s", token="sim-token", endpoint=None, extra=""):
    endpoint = endpoint or simulator.endpoint
    return (f"CREATE OR REPLACE SECRET {name} (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN '{token}', "
            f"CA_BUNDLE '{simulator.ca_file}'{extra})")


def schemas_of(duckdb, alias="k"):
    return sorted(row[0] for row in duckdb.query(
        f"SELECT schema_name FROM duckdb_schemas() WHERE database_name = '{alias}'"))


def error_of(duckdb, sql):
    with pytest.raises(DuckDBError) as failure:
        duckdb.query(sql)
    return failure.value


@pytest.fixture
def lake(simulator):
    simulator.load(LAKE)
    return simulator


@pytest.mark.parametrize("attach", [
    "ATTACH 'tolvane:s' AS k (TYPE tolvane)",
    "ATTACH 'TOLVANE:s' AS k (TYPE tolvane)",
    "ATTACH 'tolvane:' AS k (TYPE tolvane, SECRET 's')",
    "ATTACH 'x.db' AS k (TYPE tolvane, SECRET 's')",
    "ATTACH 'tolvane:other' AS k (TYPE tolvane, SECRET 's')",
    "ATTACH 'tolvane://127.0.0.1:{port}' AS k (TYPE tolvane)",
    "ATTACH 'tolvane://127.0.0.1:{port}/' AS k (TYPE tolvane)",
    "ATTACH 'tolvane://127.0.0.1:{port}' AS k (TYPE tolvane, SECRET 's')",
    "ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'LAKE')",
])
def test_every_path_form_attaches_the_one_catalog(duckdb, lake, attach):
    duckdb.query(secret_sql(lake))
    duckdb.query(attach.format(port=lake.port))
    path = attach.split("'")[1].format(port=lake.port)
    assert duckdb.query("SELECT path, type, readonly FROM duckdb_databases() WHERE database_name = 'k'") == [
        [path, "tolvane", "false"]]
    assert schemas_of(duckdb) == ["main", "sales"]


def test_url_form_matches_a_secret_endpoint_ignoring_case_and_one_trailing_slash(duckdb, lake):
    duckdb.query(secret_sql(lake, endpoint=f"https://LOCALHOST:{lake.port}/"))
    duckdb.query(secret_sql(lake, name="no_port", endpoint="https://localhost"))
    duckdb.query(f"ATTACH 'tolvane://LocalHost:{lake.port}/' AS k (TYPE tolvane)")
    assert schemas_of(duckdb) == ["main", "sales"]


FOUR_LINE_HELP = (
    "ATTACH tolvane: no secret specified. Use one of:\n"
    "  ATTACH 'tolvane:<secret_name>' AS k (TYPE tolvane)\n"
    "  ATTACH 'tolvane://<host>[:<port>]' AS k (TYPE tolvane)        -- requires a matching SECRET\n"
    "  ATTACH '…' AS k (TYPE tolvane, SECRET '<secret_name>')")


# Never repeats what follows the host: a query or path may carry a token.
URL_FORM_PATH = ("ATTACH tolvane: URL form accepts only `tolvane://host[:port]` (got a path, query or fragment after "
                 "the host). Put the catalog name on the CATALOG attach option, and tokens on a SECRET — never in the "
                 "URL.")


# Never repeats what stands before the @: it is a password as often as a user name.
URL_FORM_USERINFO = ("ATTACH tolvane: URL form must not carry a user name or password (the text before an @ in front "
                     "of the host); tokens go on a SECRET — never in the URL.")


@pytest.mark.parametrize("attach, error_type, message", [
    ("ATTACH 'tolvane://' AS k (TYPE tolvane)", "Invalid Input",
     "ATTACH tolvane: URL form requires a host (got \"tolvane://\")."),
    ("ATTACH 'tolvane:///' AS k (TYPE tolvane)", "Invalid Input",
     "ATTACH tolvane: URL form requires a host (got \"tolvane:///\")."),
    ("ATTACH 'tolvane://h/lake' AS k (TYPE tolvane, SECRET 's')", "Invalid Input", URL_FORM_PATH),
    ("ATTACH 'tolvane://h?c=1' AS k (TYPE tolvane)", "Invalid Input", URL_FORM_PATH),
    ("ATTACH 'tolvane://h#x' AS k (TYPE tolvane)", "Invalid Input", URL_FORM_PATH),
    ("ATTACH 'tolvane://h?token=hunter2-pw' AS k (TYPE tolvane)", "Invalid Input", URL_FORM_PATH),
    ("ATTACH 'tolvane://me:hunter2-pw@127.0.0.1' AS k (TYPE tolvane)", "Invalid Input", URL_FORM_USERINFO),
    ("ATTACH 'tolvane://me:hunter2-pw@h:1/' AS k (TYPE tolvane, SECRET 's')", "Invalid Input", URL_FORM_USERINFO),
    ("ATTACH 'tolvane:nosuch' AS k (TYPE tolvane)", "Invalid Input",
     "ATTACH tolvane: no secret named \"nosuch\" was found."),
    ("ATTACH 'tolvane:s' AS k (TYPE tolvane, SECRET 'gone')", "Invalid Input",
     "ATTACH tolvane: no secret named \"gone\" was found."),
    ("ATTACH 'tolvane://other.test' AS k (TYPE tolvane)", "Invalid Input",
     "ATTACH tolvane: no TYPE tolvane secret matches endpoint \"https://other.test\". Create one with `CREATE SECRET "
     "… (TYPE tolvane, ENDPOINT 'https://other.test', TOKEN '…')` or pass an explicit `SECRET '<name>'` option."),
    ("ATTACH 'tolvane:' AS k (TYPE tolvane)", "Invalid Input", FOUR_LINE_HELP),
    ("ATTACH 'k.db' AS k (TYPE tolvane)", "Invalid Input", FOUR_LINE_HELP),
    ("ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'nope')", "Invalid Input",
     "ATTACH tolvane: Tolvane catalog \"nope\" not found (or not visible to this principal)."),
])
def test_attach_refusals_name_the_cause(duckdb, lake, attach, error_type, message):
    duckdb.query(secret_sql(lake))
    refusal = error_of(duckdb, attach)
    assert (refusal.type, refusal.message) == (error_type, message)
    assert duckdb.query("SELECT count(*) FROM duckdb_databases() WHERE database_name = 'k'") == [["0"]]


def test_several_secrets_for_one_endpoint_are_refused_by_count(duckdb, lake):
    duckdb.query(secret_sql(lake, name="a"))
    duckdb.query(secret_sql(lake, name="b", endpoint=lake.endpoint + "/"))
    refusal = error_of(duckdb, f"ATTACH 'tolvane://127.0.0.1:{lake.port}' AS k (TYPE tolvane)")
    assert refusal.message == (f"ATTACH tolvane: 2 TYPE tolvane secrets match endpoint \"https://127.0.0.1:{lake.port}"
                               "\"; specify which one via the SECRET attach option.")


def test_a_secret_of_another_type_is_refused_when_named(duckdb, lake):
    duckdb.query("LOAD httpfs; CREATE SECRET other (TYPE s3, KEY_ID 'a', SECRET 'b')")
    refusal = error_of(duckdb, "ATTACH 'tolvane:other' AS k (TYPE tolvane)")
    assert refusal.message == "ATTACH tolvane: secret \"other\" has type \"s3\"; expected TYPE tolvane."


def test_attach_needs_external_access(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("SET enable_external_access = false")
    refusal = error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert (refusal.type, refusal.message) == (
        "Permission", "Attaching a tolvane catalog requires external access. SET enable_external_access=true to "
                      "allow it.")
    assert lake.counters() == {}


def insecure_refusal(host):
    return (f"ATTACH tolvane: INSECURE=true against a non-loopback endpoint ({host}) requires also setting "
            "INSECURE_ACCEPT_RISK=true on the secret. This disables TLS verification and exposes the bearer token to "
            "network attackers; only enable it for trusted test fixtures.")


@pytest.mark.parametrize("endpoint, refused_host", [
    ("https://10.0.0.1", "10.0.0.1"),
    ("https://127.attacker.example:8443", "127.attacker.example"),
    ("https://127.0.0.1.nip.io", "127.0.0.1.nip.io"),
    ("https://[::2]:443", "[::2]"),
    ("https://LocalHost.evil", "localhost.evil"),
])
def test_insecure_is_refused_against_hosts_that_are_not_loopback_addresses(duckdb, lake, endpoint, refused_host):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{endpoint}', TOKEN 'sim-token', INSECURE true)")
    assert error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)").message == insecure_refusal(refused_host)
    assert lake.counters() == {}


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", "localhost.", "127.0.0.2", "[::1]"])
def test_insecure_is_accepted_against_loopback_addresses(duckdb, lake, host):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT 'https://{host}:{lake.port}', TOKEN 'sim-token', "
                 "INSECURE true)")
    try:
        duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    except DuckDBError as failure:
        # The simulator listens on 127.0.0.1 only; other loopback addresses get as far as connecting.
        assert "INSECURE" not in failure.message and failure.type == "IO"
        return
    assert schemas_of(duckdb) == ["main", "sales"]


def test_insecure_with_accepted_risk_attaches_anywhere(duckdb, lake):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{lake.endpoint}', TOKEN 'sim-token', INSECURE true, "
                 "INSECURE_ACCEPT_RISK true)")
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert schemas_of(duckdb) == ["main", "sales"]


@pytest.mark.parametrize("catalogs, message", [
    ([], "ATTACH tolvane: this principal has access to zero Tolvane catalogs. Nothing to attach."),
    (["lake", "sea", "pond"], "ATTACH tolvane: this principal has access to 3 Tolvane catalogs; specify which one via "
                              "the CATALOG attach option."),
])
def test_without_catalog_option_exactly_one_catalog_must_be_visible(duckdb, simulator, catalogs, message):
    simulator.load({"catalogs": [{"name": name} for name in catalogs]})
    duckdb.query(secret_sql(simulator))
    assert error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)").message == message


def test_catalog_option_picks_the_first_listed_match_ignoring_case(duckdb, simulator):
    simulator.load({"catalogs": [{"name": "sea", "schemas": [{"name": "fish"}]},
                                 {"name": "Lake", "schemas": [{"name": "first"}]},
                                 {"name": "LAKE", "schemas": [{"name": "second"}]}]})
    duckdb.query(secret_sql(simulator))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane, CATALOG 'lake')")
    assert schemas_of(duckdb) == ["first"]


def test_a_malformed_catalog_listing_fails_the_attach(duckdb, lake):
    duckdb.query(secret_sql(lake))
    lake.add_faults({"method": "GET", "path": "/federation/catalogs", "status": 200, "body": '{"catalogs": []}'})
    refusal = error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert refusal.type == "IO" and "not a JSON array" in refusal.message


@pytest.mark.parametrize("body, expected", [
    ('{"schemas": [{"id": 1, "name": "main"}]}', "not a JSON array"),
    ('[{"id": 1, "name": "main"', "unparseable JSON"),
])
def test_a_malformed_schema_listing_fails_the_statement_instead_of_showing_no_schemas(duckdb, lake, body, expected):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    lake.add_faults({"method": "GET", "path": "/federation/catalogs/*/schemas", "status": 200, "body": body})
    failure = error_of(duckdb, "SELECT schema_name FROM duckdb_schemas() WHERE database_name = 'k'")
    assert expected in failure.message
    assert schemas_of(duckdb) == ["main", "sales"]


def test_the_attached_catalog_behaves_like_any_attached_database(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    duckdb.query("USE k.sales")
    assert duckdb.query("SELECT current_database(), current_schema()") == [["k", "sales"]]
    assert duckdb.query("SHOW ALL TABLES") == []
    duckdb.query("CREATE SCHEMA k.extra")
    assert "extra" in {schema["name"] for schema in lake.get_json(f"/federation/catalogs/{catalog_id(lake)}/schemas")}
    assert schemas_of(duckdb) == ["extra", "main", "sales"]
    duckdb.query("DROP SCHEMA k.extra")
    assert schemas_of(duckdb) == ["main", "sales"]
    assert error_of(duckdb, "DETACH k").type == "Binder"  # the default database
    duckdb.query("USE memory; DETACH k")
    assert duckdb.query("SELECT count(*) FROM duckdb_databases() WHERE database_name = 'k'") == [["0"]]
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert schemas_of(duckdb) == ["main", "sales"]


def catalog_id(simulator, name="lake"):
    return simulator.control("GET", "catalogs")[name]["id"]


def test_two_attachments_of_one_service_catalog_are_independent(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS a (TYPE tolvane); ATTACH 'tolvane:s' AS b (TYPE tolvane)")
    assert schemas_of(duckdb, "a") == schemas_of(duckdb, "b") == ["main", "sales"]
    duckdb.query("CREATE SCHEMA a.extra")
    assert schemas_of(duckdb, "a") == ["extra", "main", "sales"]
    assert schemas_of(duckdb, "b") == ["main", "sales"]  # b lists the service only on a miss
    duckdb.query("USE b.extra; USE memory")  # a miss refreshes b from the service
    assert schemas_of(duckdb, "b") == ["extra", "main", "sales"]
    duckdb.query("DETACH a")
    assert schemas_of(duckdb, "b") == ["extra", "main", "sales"]


def test_read_only_attachment_refuses_schema_changes(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane, READ_ONLY)")
    assert duckdb.query("SELECT readonly FROM duckdb_databases() WHERE database_name = 'k'") == [["true"]]
    assert "read-only" in error_of(duckdb, "CREATE SCHEMA k.extra").message
    assert "POST /federation/catalogs/%d/schemas" % catalog_id(lake) not in lake.counters()


def test_schema_ddl_refusals(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    cases = [
        ("CREATE SCHEMA k.sales", "Catalog", "Schema with name \"sales\" already exists in tolvane catalog \"lake\""),
        ("DROP SCHEMA k.nosuch", "Catalog", "Schema \"nosuch\" not found in tolvane catalog \"lake\""),
        ("CREATE SEQUENCE k.sales.q", "Binder", "CREATE SEQUENCE on a tolvane catalog is not supported."),
    ]
    for sql, error_type, message in cases:
        failure = error_of(duckdb, sql)
        assert (failure.type, failure.message) == (error_type, message), sql
    duckdb.query("CREATE SCHEMA IF NOT EXISTS k.sales; DROP SCHEMA IF EXISTS k.nosuch")
    # Only the query history hears of them.
    assert not any(key.startswith(("POST", "DELETE")) and "/queries" not in key for key in lake.counters())


def drop_on_service(simulator, schema, catalog="lake"):
    """The service drops a schema behind the attached catalog's back."""
    schema_id = simulator.control("GET", "catalogs")[catalog]["schemas"][schema]["id"]
    simulator.request("DELETE", f"/federation/catalogs/{catalog_id(simulator, catalog)}/schemas/{schema_id}")


def test_drop_schema_if_exists_forgets_a_schema_the_service_no_longer_has(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert schemas_of(duckdb) == ["main", "sales"]
    drop_on_service(lake, "sales")
    assert error_of(duckdb, "DROP SCHEMA k.sales").message == "Schema \"sales\" not found on the tolvane server"
    duckdb.query("DROP SCHEMA IF EXISTS k.sales")
    assert schemas_of(duckdb) == ["main"]


# How often a name missed again asks the service (at most once in two seconds) is the catalog set's unit test's, on a
# clock of its own.
def test_schemas_load_lazily_and_a_miss_asks_the_service(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    listing = f"GET /federation/catalogs/{catalog_id(lake)}/schemas"
    counters = lake.counters()
    assert counters.get(listing) is None
    assert counters["GET /federation/catalogs"] == 1
    duckdb.query("USE k.main; USE k.sales; USE k.main")
    assert lake.counters()[listing] == 1
    lake.load({"catalogs": [{"name": "lake", "schemas": [{"name": "later"}]}]})
    duckdb.query("USE k.later")
    assert lake.counters()[listing] == 2
    assert schemas_of(duckdb) == ["later", "main", "sales"]


def test_a_schema_the_service_dropped_is_forgotten_at_the_next_refresh(duckdb, lake):
    duckdb.query(secret_sql(lake))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert schemas_of(duckdb) == ["main", "sales"]
    drop_on_service(lake, "sales")
    error_of(duckdb, "USE k.other")
    assert schemas_of(duckdb) == ["main"]


def authorizations(simulator):
    return [request["headers"].get("Authorization") for request in simulator.requests()]


def test_a_rotated_secret_is_followed_at_the_next_transaction(duckdb, lake):
    duckdb.query(secret_sql(lake, token="token-one"))
    lake.set_tokens({"token": "token-one"}, {"token": "token-two"})
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    before = len(lake.requests())
    lake.set_tokens({"token": "token-two"})
    duckdb.query(secret_sql(lake, token="token-two"))
    assert schemas_of(duckdb) == ["main", "sales"]
    assert set(authorizations(lake)[before:]) == {"Bearer token-two"}


def test_a_dropped_secret_fails_the_next_request_without_showing_the_token(duckdb, lake):
    duckdb.query(secret_sql(lake, token="sim-token"))
    duckdb.query("ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    duckdb.query("DROP SECRET s")
    failure = error_of(duckdb, "SELECT schema_name FROM duckdb_schemas() WHERE database_name = 'k'")
    assert failure.message == ("The secret \"s\" that tolvane catalog \"k\" was attached with no longer exists. Create "
                               "it again, or DETACH k.")
    assert "sim-token" not in failure.message
    duckdb.query(secret_sql(lake, token="sim-token"))
    assert schemas_of(duckdb) == ["main", "sales"]


def test_a_rejected_token_never_shows_in_the_message(duckdb, lake):
    duckdb.query(secret_sql(lake, token="wrong-token-value"))
    failure = error_of(duckdb, "ATTACH 'tolvane:s' AS k (TYPE tolvane)")
    assert failure.type == "Permission"
    assert "wrong-token-value" not in failure.message
