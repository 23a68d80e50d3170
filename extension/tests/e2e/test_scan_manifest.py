"""Manifest-backed tables in a real DuckDB host: manifests of many entries are decoded once per snapshot, only the
files that pruning keeps are signed, and a broken manifest fails the scan with its error instead of reading as an
empty table."""
import json
import math

import pytest

from conftest import DuckDBError

ROWS = "SELECT range AS id, 'row ' || range AS label FROM range(1000)"


def load(simulator, **table):
    spec = dict({"name": "t", "rows": ROWS, "files": 1, "manifest": True}, **table)
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [spec]}]}]})


def attach(duckdb, simulator):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")


def count_of(simulator, suffix):
    return sum(count for key, count in simulator.counters().items() if key.endswith(suffix))


@pytest.mark.parametrize("entries", [1, 10_000, 200_000])
def test_a_manifest_of_many_entries_is_decoded_once_per_snapshot(duckdb, simulator, entries):
    # One real data file; the other entries are files whose statistics rule them out of every query here.
    load(simulator, manifest_padding=entries - 1)
    attach(duckdb, simulator)
    simulator.reset_counters()
    for _ in range(2):
        assert duckdb.query("SELECT count(*), sum(id) FROM k.main.t WHERE id < 1000") == [["1000", "499500"]]
    assert count_of(simulator, ".json.zst") == 1
    plan = "\n".join(row[1] for row in duckdb.query("EXPLAIN SELECT id FROM k.main.t WHERE id < 1000"))
    assert "Scanning Files:" in plan and f"1/{entries}" in plan, plan


# (table, count): without delete files the entries' row counts answer count(*), padding entries included (files
# never written, one row each), before and after a scan learnt the stored types; with one, the files are read (then
# kept in the engine's file cache).
COUNT_CASES = [
    ({"manifest_padding": 5_000}, 6_000),
    ({"deletes": [{"0": [0, 1, 2]}]}, 997),
]


@pytest.mark.parametrize("table, count", COUNT_CASES)
def test_count_star_reads_no_file_unless_a_delete_file_applies(duckdb, simulator, table, count):
    load(simulator, **table)
    attach(duckdb, simulator)
    reads_files = "deletes" in table
    for learnt in (False, True):
        simulator.reset_counters()
        assert duckdb.query("SELECT count(*) FROM k.main.t") == [[str(count)]]
        objects = sum(1 for r in simulator.requests() if r["method"].startswith("OBJECT ") and
                      not r["path"].endswith(".json.zst"))
        assert objects > 0 if reads_files and not learnt else objects == 0, (learnt, objects)
        if not learnt:
            duckdb.query("SELECT max(label) FROM k.main.t WHERE id < 10")


def test_min_and_max_are_answered_from_the_files_statistics_statement_after_statement(duckdb, simulator):
    # Ten files whose statistics are exact: once a scan learnt the stored types, the engine answers min, max and
    # count(*) from each file's statistics, in every later statement too, without reading a file.
    load(simulator, files=10)
    attach(duckdb, simulator)
    duckdb.query("SELECT max(label) FROM k.main.t WHERE id < 10")
    query = "SELECT min(id), max(id), count(*) FROM {}"
    expected = duckdb.query(query.format(f"({ROWS})"))
    for _ in range(3):
        simulator.reset_counters()
        assert duckdb.query(query.format("k.main.t")) == expected
        assert not [r for r in simulator.requests() if r["method"].startswith("OBJECT ")]
    plan = "\n".join(row[1] for row in duckdb.query("EXPLAIN " + query.format("k.main.t")))
    assert "COLUMN_DATA_SCAN" in plan and "AGGREGATE" not in plan, plan
    assert duckdb.query("SELECT max(id) FROM k.main.t WHERE id < 500") == [["499"]]


# Ten files of disjoint ranges (file k holds the ids 100 k to 100 k + 99). (table, query, answered from
# statistics): the engine answers a scan's count(*), min and max from the files' row counts and ranges once the
# stored types are known, unless one file lacks its count or its range; a filter leaves the aggregate to the scan,
# as the files' statistics never rule out nulls, so no file is wholly inside a filter.
DISJOINT_ROWS = "SELECT (range % 10) * 100 + range // 10 AS id FROM range(1000)"
STATISTICS_CASES = [
    ({}, "SELECT count(*) FROM {}", True),
    ({}, "SELECT min(id), max(id), count(*) FROM {}", True),
    ({"files_without_stats": [7]}, "SELECT count(*) FROM {}", True),
    ({"files_without_stats": [7]}, "SELECT max(id) FROM {}", False),
    ({"files_without_counts": [3]}, "SELECT count(*) FROM {}", False),
    ({"files_without_counts": [3]}, "SELECT min(id), max(id) FROM {}", True),
    ({}, "SELECT count(*), max(id) FROM {} WHERE id < 500", False),
    ({}, "SELECT min(id) FROM {} WHERE id >= 250", False),
]


@pytest.mark.parametrize("table, query, from_statistics", STATISTICS_CASES)
def test_aggregates_are_answered_from_the_files_statistics_when_every_file_has_them(duckdb, simulator, table, query,
                                                                                     from_statistics):
    load(simulator, rows=DISJOINT_ROWS, files=10, **table)
    attach(duckdb, simulator)
    duckdb.query("SELECT max(id) FROM k.main.t WHERE id < 10")
    expected = duckdb.query(query.format(f"({DISJOINT_ROWS})"))
    for _ in range(2):
        assert duckdb.query(query.format("k.main.t")) == expected
    plan = "\n".join(row[1] for row in duckdb.query("EXPLAIN " + query.format("k.main.t")))
    assert ("AGGREGATE" not in plan) == from_statistics, plan


def signed_paths(simulator):
    """The paths of every sign-files request since the counters were reset, one list per request."""
    return [json.loads(r["body"])["paths"] for r in simulator.requests() if r["path"].endswith("/sign-files")]


# (filter, batch size, files kept): ten real files (file k holds the ids k, k + 10, ...) among 2 000 entries that
# pruning rules out, so only the kept files may be signed, in batches: the first batch carries the file whose footer
# tells the stored types, so no second signing pass follows it.
KEPT_CASES = [
    ("id < 1000", 900, 10),
    ("id < 1000", 4, 10),
    ("id < 5", 900, 5),
    ("id IN (2, 7)", 1, 8),
    ("id < 0", 900, 0),
]


@pytest.mark.parametrize("condition, batch, kept", KEPT_CASES)
def test_only_the_files_pruning_keeps_are_signed(duckdb, simulator, condition, batch, kept):
    load(simulator, files=10, manifest_padding=2000)
    attach(duckdb, simulator)
    duckdb.query(f"SET tolvane_sign_files_batch_size = {batch}")
    query = f"SELECT count(*), sum(id) FROM {{}} WHERE {condition}"
    expected = duckdb.query(query.format("(SELECT range AS id FROM range(1000))"))
    simulator.reset_counters()
    assert duckdb.query(query.format("k.main.t")) == expected
    requests = signed_paths(simulator)
    paths = [path for request in requests for path in request]
    assert not any("/padding/" in path for path in paths), requests
    assert len(paths) == len(set(paths)) == max(kept, 1)
    assert len(requests) == math.ceil(max(kept, 1) / batch)
    # Warm: the types and the URLs are the session's now.
    simulator.reset_counters()
    assert duckdb.query(query.format("k.main.t")) == expected
    assert signed_paths(simulator) == []


@pytest.mark.parametrize("threads", [1, 4])
def test_pruning_judges_every_range_of_a_large_manifest_alike_at_any_thread_count(duckdb, simulator, threads):
    # Ten real files, then 10 000 never written whose ids are 10**15 + their place: the statement's threads judge
    # the entries in ranges, and a kept entry in a late range must be kept as one in the first.
    load(simulator, files=10, manifest_padding=10_000)
    attach(duckdb, simulator)
    duckdb.query(f"SET threads = {threads}")
    far = f"id = {10**15 + 6_000} OR id = {10**15 + 9_999}"
    plan = duckdb.query(f"EXPLAIN SELECT count(*) FROM k.main.t WHERE id < 5 OR {far}")[0][1]
    assert "7/10010" in plan, plan
    query = "SELECT count(*), sum(id) FROM {} WHERE id < 5 OR id = 997"
    assert duckdb.query(query.format("k.main.t")) == duckdb.query(query.format("range(1000) AS r(id)"))


SHOWN_URL = "Tolvane manifest https://"
BAD_MANIFESTS = [
    ("empty", " is empty"),
    ("plain_json", " is not a valid zstd frame"),
    ("no_content_size", " zstd frame is missing content size; refusing to stream"),
    ("too_large", " decompressed size 268435457 exceeds 268435456 byte cap"),
    ("truncated", " zstd decode failed: "),
    ("array_root", " root is not a JSON object"),
    ("not_json", "parse error"),
    ("no_data_files", " has no data_files array"),
    ("null_data_files", " has no data_files array"),
    ("object_data_files", " has no data_files array"),
    ("duplicate_data_files", ': the member "data_files" is given twice'),
    ("repeated_path", "] both list the file \"lake/"),
    ("not_utf8", ": not valid JSON at byte "),
    ("empty_arrays", ": data_files[0] is not a file entry but an array"),
]


def peak_resident_bytes(process):
    with open(f"/proc/{process.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM line")


@pytest.mark.parametrize("kind, error", BAD_MANIFESTS)
def test_a_broken_manifest_fails_the_scan_with_its_error(duckdb, simulator, kind, error):
    load(simulator, manifest_body=kind)
    attach(duckdb, simulator)
    peak_before = peak_resident_bytes(duckdb.process)
    with pytest.raises(DuckDBError) as failure:
        duckdb.query("SELECT count(*) FROM k.main.t")
    message = failure.value.message
    assert error in message, message
    assert message.startswith(SHOWN_URL) and "X-Amz-Signature=REDACTED" in message, message
    # Refused as it is read: the host's peak memory grew by far less than the manifest's text.
    assert peak_resident_bytes(duckdb.process) - peak_before < 64 << 20
    duckdb.query("SELECT 1")
