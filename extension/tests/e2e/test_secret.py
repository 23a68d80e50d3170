"""The secret type tolvane in a real DuckDB host: creation, refusal and what the listing shows."""
import pytest

from conftest import DuckDBError


def test_a_created_secret_is_listed_with_token_and_cache_key_redacted(duckdb):
    cache_key = "k" * 40
    duckdb.query("CREATE SECRET lake (TYPE tolvane, ENDPOINT 'https://svc.test', TOKEN 'tok-very-secret', "
                 f"CACHE_KEY '{cache_key}', TIMEOUT_MS 2500)")
    [[name, secret_type, provider, listing]] = duckdb.query(
        "SELECT name, type, provider, secret_string FROM duckdb_secrets()")
    assert (name, secret_type, provider) == ("lake", "tolvane", "config")
    assert "token=redacted" in listing and "cache_key=redacted" in listing
    assert "endpoint=https://svc.test" in listing and "timeout_ms=2500" in listing
    assert "tok-very-secret" not in listing and cache_key not in listing


def test_a_plain_http_endpoint_is_refused_without_both_confirmations(duckdb):
    with pytest.raises(DuckDBError) as refusal:
        duckdb.query("CREATE SECRET lake (TYPE tolvane, ENDPOINT 'http://svc.test', TOKEN 't', INSECURE true)")
    assert refusal.value.type == "Invalid Input"
    assert refusal.value.message == (
        "CREATE SECRET (TYPE tolvane): ENDPOINT must use https:// (got: \"http://…\"). Plaintext HTTP is only "
        "allowed with INSECURE=true AND INSECURE_ACCEPT_RISK=true (dev/test against a local backend).")
    duckdb.query("CREATE SECRET lake (TYPE tolvane, ENDPOINT 'http://svc.test', TOKEN 't', INSECURE true, "
                 "INSECURE_ACCEPT_RISK true)")
    assert duckdb.query("SELECT count(*) FROM duckdb_secrets() WHERE type = 'tolvane'") == [["1"]]
