"""Positional delete files in a real DuckDB host: the rows they list are left out of their data files' scans,
matched to the data files by object path."""
import json

import pytest

from conftest import assert_same_answer, outcome_keeping_the_database

ROWS = "SELECT range AS id, 'row ' || range AS label FROM range(1000)"


def load(simulator, **table):
    spec = dict({"name": "t", "rows": ROWS, "files": 4}, **table)
    return simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [spec]}]}]})


def attach(duckdb, simulator):
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")


def table_base(ids):
    catalog, schema = ids["lake"]["id"], ids["lake"]["schemas"]["main"]["id"]
    return f"/federation/catalogs/{catalog}/schemas/{schema}/tables/{ids['lake']['schemas']['main']['tables']['t']['id']}"


def direct_read_without(duckdb, simulator, ids, deleted):
    """The table's rows read straight from its data files (presigned URLs), less the (file index, position) pairs
    in `deleted`: what the scan must answer."""
    base = table_base(ids)
    snapshot = simulator.get_json(base + "/snapshot")
    paths = [f["path"] for f in snapshot["data_files"]]
    _, _, body = simulator.request("POST", base + "/sign-files", {"snapshot_id": snapshot["snapshot_id"],
                                                                  "paths": paths})
    urls = {signed["path"]: signed["url"] for signed in json.loads(body)["urls"]}
    reads = " UNION ALL ".join(
        f"SELECT {index} AS file_index, * FROM read_parquet('{urls[path]}', file_row_number = true)"
        for index, path in enumerate(paths))
    excluded = " OR ".join(f"(file_index = {index} AND file_row_number = {pos})" for index, pos in deleted) or "false"
    return duckdb.query(f"SELECT id, label FROM ({reads}) WHERE NOT ({excluded}) ORDER BY id")


def deleted_pairs(deletes):
    return {(int(index), pos) for delete_file in deletes for index, positions in delete_file.items()
            for pos in positions}


SPREAD = [  # three delete files over four data files; data file 2 loses every one of its 250 rows
    {"0": [0, 1, 2, 249], "1": [10, 20]},
    {"2": list(range(250)), "1": [20, 30]},  # position 20 of file 1 is listed twice
    {"3": [100]},
]


@pytest.mark.parametrize("file_cache", ["false", "true"])
def test_rows_of_several_delete_files_are_left_out_of_every_data_file(duckdb, simulator, file_cache):
    ids = load(simulator, deletes=SPREAD)
    attach(duckdb, simulator)
    duckdb.query(f"SET tolvane_disable_file_cache = {'false' if file_cache == 'true' else 'true'}")
    expected = direct_read_without(duckdb, simulator, ids, deleted_pairs(SPREAD))
    assert len(expected) == 1000 - 4 - 3 - 250 - 1
    assert duckdb.query("SELECT id, label FROM k.main.t ORDER BY id") == expected
    assert duckdb.query("SELECT count(*) FROM k.main.t") == [[str(len(expected))]]
    assert_same_answer(duckdb.answer("SELECT count(*) AS n, sum(id) AS total FROM k.main.t WHERE id % 3 = 0"),
                       duckdb.answer(f"SELECT count(*) AS n, sum(id::BIGINT) AS total FROM ({_values(expected)}) "
                                     "v(id) WHERE id % 3 = 0"))


def _values(rows):
    return "VALUES " + ", ".join(f"({row[0]})" for row in rows)


def test_data_files_of_one_name_in_different_folders_keep_their_own_deletes(duckdb, simulator):
    deletes = [{"0": [0, 1, 2]}, {"1": [5]}]
    ids = load(simulator, files=None, file_names=["a/part-0.parquet", "b/part-0.parquet"], deletes=deletes)
    attach(duckdb, simulator)
    expected = direct_read_without(duckdb, simulator, ids, deleted_pairs(deletes))
    assert len(expected) == 996
    assert duckdb.query("SELECT id, label FROM k.main.t ORDER BY id") == expected


def test_a_delete_row_naming_the_full_object_location_applies_to_the_listed_object_path(duckdb, simulator):
    deletes = [{"1": [0, 7]}]
    ids = load(simulator, files=2, deletes=deletes, delete_path_prefix="s3://lake-bucket/")
    attach(duckdb, simulator)
    expected = direct_read_without(duckdb, simulator, ids, deleted_pairs(deletes))
    assert duckdb.query("SELECT id, label FROM k.main.t ORDER BY id") == expected
    # The simulator's own engine, reading the same files, leaves out the same rows.
    status, _, body = simulator.request("POST", "/queries/run", {
        "catalog_id": ids["lake"]["id"], "text": "SELECT count(*) AS n FROM main.t"})
    assert status == 200 and json.loads(body)["n"] == len(expected) == 998



# (text before the data file's object path in the delete rows' file_path, whether the rows apply)
DELETE_LOCATIONS = [
    ("", True),
    ("s3://lake-bucket/", True),
    ("s3://bucket/warehouse/", True),
    ("s3://bucket/warehouse", False),  # ends with the object path, but not at a folder boundary
]


@pytest.mark.parametrize("prefix, applies", DELETE_LOCATIONS)
def test_a_delete_row_applies_to_the_data_file_its_location_ends_with(duckdb_session, simulator, prefix, applies):
    deletes = [{"0": [0, 7], "1": [3]}]
    ids = load(simulator, files=2, deletes=deletes, delete_path_prefix=prefix)
    duckdb = duckdb_session()
    attach(duckdb, simulator)
    expected = direct_read_without(duckdb, simulator, ids, deleted_pairs(deletes) if applies else set())
    assert outcome_keeping_the_database(duckdb, "SELECT id, label FROM k.main.t ORDER BY id") == expected
    warnings = [line for line in duckdb.stderr_text().splitlines() if line.startswith("[tolvane] WARNING: ")]
    if applies:
        assert warnings == []
    else:
        assert len(warnings) == 1 and "/deletes/" in warnings[0] and "is no data file" in warnings[0], warnings


# Writes after which every row keeps the rowid DuckDB gives it: rows taken out leave their positions in the files.
KEPT_ROW_IDS = [
    ["DELETE FROM {t} WHERE id = 1"],
    ["DELETE FROM {t} WHERE id IN (0, 4)", "DELETE FROM {t} WHERE id = 2"],
    ["DELETE FROM {t} WHERE id = 1", "INSERT INTO {t} VALUES (7, 'seven')", "DELETE FROM {t} WHERE id = 3"],
    ["INSERT INTO {t} SELECT id + 10, label FROM {t} WHERE id > 2", "DELETE FROM {t} WHERE id < 2"],
]


@pytest.mark.parametrize("writes_routed", [False, True])
@pytest.mark.parametrize("writes", KEPT_ROW_IDS)
def test_a_row_keeps_its_rowid_across_deletes_as_in_duckdb(duckdb, simulator, writes, writes_routed):
    load(simulator, rows="SELECT range::INTEGER AS id, 'row ' || range AS label FROM range(5)", files=1)
    attach(duckdb, simulator)
    duckdb.query("CREATE TABLE memory.main.t AS FROM k.main.t ORDER BY id")
    for write in writes:
        duckdb.query(f"SET tolvane_disable_local_execution = {str(writes_routed).lower()}")
        for table in ("k.main.t", "memory.main.t"):
            duckdb.query(write.format(t=table))
    duckdb.query("SET tolvane_disable_local_execution = false")
    for read in ("SELECT rowid, id, label FROM {t} ORDER BY rowid", "SELECT id FROM {t} WHERE rowid = 3",
                 "SELECT max(rowid) AS last FROM {t}"):
        assert_same_answer(duckdb.answer(read.format(t="k.main.t")), duckdb.answer(read.format(t="memory.main.t")))
