"""The extension's front door: the file itself, its functions and its settings, in a real DuckDB host."""
import ctypes
import ctypes.util
import os
import subprocess

import pytest

from conftest import EXTENSION_FILE, DuckDBError

SETTINGS = [
    ("tolvane_enable_query_history", "BOOLEAN", "true",
     "Report queries touching a tolvane catalog to the Tolvane server's query history (best-effort). Set to false "
     "to opt out."),
    ("tolvane_enable_query_cache", "BOOLEAN", "true",
     "Enable the tolvane_cached() query-result cache (encrypted, snapshot-tag invalidated). On by default; set "
     "false to make tolvane_cached() run without caching."),
    ("tolvane_cache_dir", "VARCHAR", "",
     "Directory for the tolvane query-cache database(s). Empty uses the platform cache directory + '/tolvane'."),
    ("tolvane_cache_max_bytes", "BIGINT", "5368709120",
     "Approximate size cap (bytes) for the tolvane query cache; least-recently-used cached results are evicted "
     "above it."),
    ("tolvane_cache_application", "VARCHAR", "",
     "Name this application so it gets its own query-cache database, instead of sharing one with every other "
     "tolvane process under the same token. DuckDB write-locks a database file, so only one process can hold a "
     "given cache; the losers fall back to a spill database. Empty (the default) keeps the single shared cache. "
     "Partitions WITHIN a token+endpoint only -- it never widens what a token can read. Note the size cap applies "
     "per database: N applications may use N times tolvane_cache_max_bytes, and each of those may occupy up to 8 "
     "spill databases if that many processes ever contended for it at once, so the worst case is N x 8 x "
     "tolvane_cache_max_bytes."),
    ("tolvane_disable_file_cache", "BOOLEAN", "false",
     "Disable tolvane's cross-query file-cache reuse: hand parquet_scan the raw presigned URL and sign every scan "
     "instead of a stable tolvanefs: identity. Off by default (the cache is on); set true only to explicitly turn "
     "it off."),
    ("tolvane_signed_url_reuse_margin_seconds", "BIGINT", "120",
     "Minimum remaining lifetime (seconds) a cached presigned URL must have to be reused."),
    ("tolvane_signed_url_open_margin_seconds", "BIGINT", "60",
     "Re-sign a cached presigned URL when it is within this many seconds of expiry at the moment its file is "
     "opened. Smaller than the reuse margin."),
    ("tolvane_sign_files_batch_size", "BIGINT", "900",
     "Maximum number of file paths per POST /sign-files request. A scan touching more files than this signs them "
     "in several requests of this size."),
    ("tolvane_disable_local_execution", "BOOLEAN", "false",
     "Execute statements touching a tolvane catalog on the server (POST /queries/run) instead of scanning object "
     "storage locally. Off by default. Forced on for a catalog whose storage cannot presign."),
]

EXTERNAL_ACCESS_REFUSAL = ("tolvane_default_ca_bundle() probes the filesystem and requires external access. "
                           "SET enable_external_access=true to allow it.")


def test_metadata_section_ends_the_file():
    section = EXTENSION_FILE.read_bytes()[-534:]
    assert section[:22] == b"\x00\x93\x04\x10duckdb_signature\x80\x04"
    fields = [section[22 + 32 * i:22 + 32 * (i + 1)] for i in range(8)]
    expected = [b"", b"", b"", b"CPP", b"v0.0.25", b"v1.5.5", b"linux_amd64", b"4"]
    assert fields == [value.ljust(32, b"\0") for value in expected]
    assert section[278:] == bytes(256)


def dynamic_symbols(*options):
    lines = subprocess.run(["nm", "-D", *options, str(EXTENSION_FILE)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    return [line.split()[-1] for line in lines]


def test_only_the_entry_point_is_exported():
    assert dynamic_symbols("--defined-only") == ["tolvane_duckdb_cpp_init"]


def test_the_engine_is_carried_inside_so_no_host_must_export_it():
    # What remains for the loader comes from libc, libstdc++, libcurl, OpenSSL and zlib.
    undefined = dynamic_symbols("--undefined-only", "--demangle")
    assert undefined and [name for name in undefined if name.startswith("duckdb::")] == []


def test_version_is_constant_over_many_rows(duckdb):
    assert duckdb.query("SELECT count(*), count(DISTINCT v), min(v) FROM "
                        "(SELECT tolvane_version() AS v FROM range(10000))") == [["10000", "1", "0.1.0-dev"]]


def test_openssl_version_is_the_linked_librarys():
    libcrypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
    libcrypto.OpenSSL_version.restype = ctypes.c_char_p
    linked = libcrypto.OpenSSL_version(0).decode()
    from conftest import DuckDBSession
    session = DuckDBSession()
    try:
        assert session.query("SELECT tolvane_openssl_version()") == [[linked]]
    finally:
        session.close()


def test_settings_are_listed_with_defaults_and_descriptions(duckdb):
    rows = duckdb.query("SELECT name, input_type, value, description FROM duckdb_settings() "
                        "WHERE name LIKE 'tolvane_%' ORDER BY name")
    assert rows == sorted([list(setting) for setting in SETTINGS])
    assert duckdb.query("SELECT current_setting('tolvane_cache_max_bytes')") == [["5368709120"]]


@pytest.mark.parametrize("name, value, shown", [
    ("tolvane_sign_files_batch_size", "-1", "-1"),
    ("tolvane_cache_dir", "'/nowhere'", "/nowhere"),
    ("tolvane_disable_local_execution", "true", "true"),
])
def test_settings_take_any_value_of_their_type(duckdb, name, value, shown):
    assert duckdb.query(f"SET {name} = {value}; SELECT current_setting('{name}')") == [[shown]]


def test_default_ca_bundle_candidates(duckdb_session, tmp_path):
    bundle = tmp_path / "bundle.pem"
    bundle.write_text("not checked here")
    (tmp_path / "folder").mkdir()
    (tmp_path / "relative.pem").write_text("x")
    duckdb = duckdb_session(cwd=tmp_path)
    cases = [
        (f"'/nonexistent', '{bundle}'", str(bundle)),
        (f"'{tmp_path}/folder', '{bundle}'", str(bundle)),
        ("'relative.pem'", "relative.pem"),
        ("'/nonexistent'", ""),
        ("NULL", None),
        ("'/x', NULL", None),
        (f"'{bundle}', NULL", None),
    ]
    for arguments, expected in cases:
        assert duckdb.query(f"SELECT tolvane_default_ca_bundle({arguments})") == [[expected]], arguments


def test_default_ca_bundle_varies_per_row(duckdb, tmp_path):
    bundle = tmp_path / "bundle.pem"
    bundle.write_text("x")
    rows = duckdb.query(f"SELECT tolvane_default_ca_bundle(c) FROM (VALUES ('/nonexistent'), (NULL), ('{bundle}')) "
                        "t(c)")
    assert rows == [[""], [None], [str(bundle)]]


@pytest.mark.parametrize("ssl_cert_file, expected", [
    ("{bundle}", "{bundle}"),
    ("", "{system}"),
    ("{folder}", "{system}"),
])
def test_default_ca_bundle_reads_ssl_cert_file(duckdb_session, tmp_path, ssl_cert_file, expected):
    bundle = tmp_path / "bundle.pem"
    bundle.write_text("x")
    system = next((path for path in ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                     "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
                                     "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"]
                   if os.path.isfile(path)), "")
    names = {"bundle": bundle, "folder": tmp_path, "system": system}
    duckdb = duckdb_session(env={"SSL_CERT_FILE": ssl_cert_file.format(**names)})
    assert duckdb.query("SELECT tolvane_default_ca_bundle()") == [[expected.format(**names)]]


@pytest.mark.parametrize("call", ["tolvane_default_ca_bundle()", "tolvane_default_ca_bundle('/etc/ssl/cert.pem')"])
def test_default_ca_bundle_needs_external_access(duckdb, call):
    duckdb.query("SET enable_external_access = false")
    with pytest.raises(DuckDBError) as refusal:
        duckdb.query(f"SELECT {call}")
    assert (refusal.value.type, refusal.value.message) == ("Permission", EXTERNAL_ACCESS_REFUSAL)
    assert duckdb.query("SELECT tolvane_version(), tolvane_openssl_version() IS NOT NULL") == [["0.1.0-dev", "true"]]
