"""The cache's files: a damaged file or a symbolic link is set aside with one warning and a new file made, the folder
must be private, the file and its log stay within the size cap, an interrupt stops a store with nothing kept, and
what a store spills goes to encrypted temporary files."""
import os

import pytest

from conftest import DuckDBSession
from test_result_cache import SUM, WIDE_ROWS, WIDE_TABLE, CachedLake, lake  # noqa: F401 (the fixture)

# The bytes the file and its log may exceed the cap by.
DISK_SLACK = 262144


def fresh_lake(simulator, cache_dir, **options):
    return CachedLake(DuckDBSession(), simulator, cache_dir, **options)


def slot_zero(lake):
    return lake.cache_dir / f"tolvane-qc2-{lake.alias()[13:45]}.db"


def warnings_naming(lake, path):
    return [line for line in lake.duckdb.stderr_text().splitlines() if "WARNING" in line and str(path) in line]


DAMAGE = [
    ("empty", lambda data: b""),
    ("truncated", lambda data: data[:5000]),
    ("header zeroed", lambda data: bytes(12288) + data[12288:]),
    ("foreign", lambda data: b"not a database at all\n" * 400),
]


@pytest.mark.parametrize("damage", [d[1] for d in DAMAGE], ids=[d[0] for d in DAMAGE])
def test_a_damaged_cache_file_is_set_aside_and_replaced(simulator, tmp_path, damage):
    first = fresh_lake(simulator, tmp_path / "cache")
    assert first.duckdb.query(SUM) == [["3", "3"]]
    path = slot_zero(first)
    first.duckdb.close()
    path.write_bytes(damage(path.read_bytes()))

    lake = fresh_lake(simulator, tmp_path / "cache", describe=False)
    try:
        assert lake.duckdb.query(SUM) == [["3", "3"]]
        assert lake.duckdb.query(SUM) == [["3", "3"]]
        assert len(warnings_naming(lake, path)) == 1, lake.duckdb.stderr_text()
        assert slot_zero(lake) == path and len(lake.cache_rows("__qc_meta")) == 1
        assert (tmp_path / "cache" / (path.name + ".damaged")).exists()
    finally:
        lake.duckdb.close()


def test_a_cache_file_planted_as_a_symbolic_link_is_never_opened(simulator, tmp_path):
    first = fresh_lake(simulator, tmp_path / "cache")
    first.duckdb.query(SUM)
    path = slot_zero(first)
    first.duckdb.close()
    for name in os.listdir(tmp_path / "cache"):
        os.remove(tmp_path / "cache" / name)
    outside = tmp_path / "outside.db"
    path.symlink_to(outside)

    lake = fresh_lake(simulator, tmp_path / "cache", describe=False)
    try:
        assert lake.duckdb.query(SUM) == [["3", "3"]]
        assert not outside.exists()
        assert not path.is_symlink() and len(lake.cache_rows("__qc_meta")) == 1
        assert len(warnings_naming(lake, path)) == 1, lake.duckdb.stderr_text()
    finally:
        lake.duckdb.close()


def test_a_log_planted_as_a_symbolic_link_is_set_aside_alone(simulator, tmp_path):
    first = fresh_lake(simulator, tmp_path / "cache")
    first.duckdb.query(SUM)
    path = slot_zero(first)
    first.duckdb.close()
    log = path.parent / (path.name + ".wal")
    outside = tmp_path / "outside.wal"
    log.symlink_to(outside)

    lake = fresh_lake(simulator, tmp_path / "cache", describe=False)
    try:
        assert lake.duckdb.query(SUM) == [["3", "3"]]
        assert not outside.exists() and not log.is_symlink()
        # The healthy file kept its place and what it holds: the warning names the log, not the file.
        assert len(lake.cache_rows("__qc_meta")) == 1
        warnings = warnings_naming(lake, log)
        assert len(warnings) == 1 and str(path) + " " not in warnings[0], lake.duckdb.stderr_text()
        assert not (path.parent / (path.name + ".damaged")).exists()
    finally:
        lake.duckdb.close()


# (case, how the folder is made before the first call, whether the cache may use it)
FOLDERS = [
    ("made by the extension", None, True),
    ("private", 0o700, True),
    ("readable by others", 0o755, False),
    ("writable by the group", 0o770, False),
]


@pytest.mark.parametrize("mode, usable", [f[1:] for f in FOLDERS], ids=[f[0] for f in FOLDERS])
def test_the_cache_folder_must_be_private(lake, mode, usable):
    if mode is not None:
        lake.cache_dir.mkdir()
        lake.cache_dir.chmod(mode)
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert lake.duckdb.query(SUM) == [["3", "3"]]
    assert (lake.cache_dir.stat().st_mode & 0o777) == (mode or 0o700)
    refusals = warnings_naming(lake, lake.cache_dir)
    if usable:
        assert len(lake.cache_rows("__qc_meta")) == 1 and refusals == []
    else:
        assert lake.aliases() == [] and os.listdir(lake.cache_dir) == []
        assert len(refusals) == 1 and "chmod 700" in refusals[0], lake.duckdb.stderr_text()


# (cap, into how many slices the wide table is cut: results of about 78 kB and of 650 kB)
CAPS = [(300_000, 100), (2_000_000, 12)]


@pytest.mark.parametrize("cap, parts", CAPS)
def test_the_file_and_its_log_stay_within_the_cap_on_disk(duckdb, simulator, tmp_path, cap, parts):
    lake = CachedLake(duckdb, simulator, tmp_path / "cache", more_tables=[WIDE_TABLE])
    lake.duckdb.query(f"SET tolvane_cache_max_bytes = {cap}")
    for part in range(12):
        statement = ("SELECT * FROM tolvane_cached('SELECT id, payload FROM lake.main.wide WHERE id %% %d = %d')"
                     % (parts, part))
        assert len(lake.duckdb.query(statement)) == WIDE_ROWS // parts
        on_disk = sum((lake.cache_dir / name).stat().st_size for name in lake.cache_files())
        assert on_disk <= cap + DISK_SLACK, (part, on_disk)
    assert lake.cache_rows("__qc_meta"), "the most recent results stay stored"


def test_an_interrupt_stops_a_store_and_keeps_nothing(duckdb, simulator, tmp_path):
    files = 24
    lake = CachedLake(duckdb, simulator, tmp_path / "cache", more_tables=[
        {"name": "slow", "rows": "SELECT range AS id FROM range(2400)", "files": files}])
    # One file at a time, and the store's first read of a data file held far longer than an interrupt takes.
    lake.duckdb.query("SET threads = 1")
    simulator.add_faults({"method": "OBJECT GET", "path": "*.parquet", "status": None, "delay_seconds": 30})
    statement = "SELECT * FROM tolvane_cached('SELECT sum(id) AS s FROM lake.main.slow')"
    simulator.reset_counters()
    [answer] = lake.duckdb.execute(statement, interrupt_when=simulator.holding("OBJECT GET", "*.parquet"))
    assert (answer["ok"], answer.get("error_type")) == (False, "INTERRUPT"), answer
    read = len(simulator.object_bytes())
    assert read < files / 2, f"the store went on to read {read} of {files} files"
    if lake.aliases():
        assert lake.cache_rows("__qc_meta") == [] and lake.result_tables() == []
    assert lake.duckdb.query(statement) == [[str(sum(range(2400)))]]


HELD_SECONDS = 30


@pytest.mark.parametrize("held", ["/auth/me/identity", "*/snapshot"])
def test_an_interrupt_stops_a_cached_statement_waiting_on_the_service(lake, held):
    lake.simulator.add_faults({"method": "GET", "path": held, "status": None, "delay_seconds": HELD_SECONDS})
    [answer] = lake.duckdb.execute(SUM, interrupt_when=lake.simulator.holding("GET", held))
    assert (answer["ok"], answer.get("error_type")) == (False, "INTERRUPT"), answer
    assert lake.simulator.unanswered("GET", held), "it stopped only once the service answered"


SPILL_MARKER = "tolvane-spill-marker-"


def spilled_bytes(folder):
    return b"".join(path.read_bytes() for path in folder.rglob("*") if path.is_file())


@pytest.mark.parametrize("stored", [False, True], ids=["no store", "after a store"])
def test_what_spills_once_a_store_ran_is_encrypted(lake, tmp_path, stored):
    folder = tmp_path / "spill"
    lake.duckdb.query(f"SET temp_directory = '{folder}'")
    assert lake.duckdb.query("SELECT current_setting('temp_file_encryption')") == [["false"]]
    if stored:
        lake.duckdb.query(SUM)
    # A temporary table beyond the memory limit stays spilled to the temporary folder while it exists.
    lake.duckdb.query(f"SET memory_limit = '64MB'; CREATE TEMP TABLE spilled AS "
                      f"SELECT '{SPILL_MARKER}' || range AS s FROM range(3000000)")
    spilled = spilled_bytes(folder)
    assert len(spilled) > 1_000_000, "the table did not spill, so there was nothing to look at"
    assert (SPILL_MARKER.encode() in spilled) == (not stored)
