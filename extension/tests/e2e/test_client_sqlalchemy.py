"""SQLAlchemy with duckdb-engine, pandas and the DB-API of the duckdb package work on a service catalog as on a local
DuckDB file: each flow (client_flows.py) runs on both, in processes of their own; what the client read back (names,
dtypes, values) is the same, and so are the tables it left (names, types, values)."""
import json
import os
import pathlib
import tempfile

import pytest

from conftest import EXTENSION_FILE, assert_same_answer, start_client_program
from tolvane_service_auth import DEFAULT_TOKEN

FLOWS = pathlib.Path(__file__).resolve().parent / "client_flows.py"
EXISTING = "SELECT range::INTEGER AS id, 'r' || range AS label FROM range(4)"
# Each flow, with the tables whose contents it must leave as the local file has them and the number of commits of
# staged inserts it sends: a transaction's inserts into one table are committed once, at its COMMIT.
CASES = {
    "to_sql_new_table": (["sales", "existing"], 1),
    "to_sql_new_table_in_chunks": (["sales"], 1),
    "to_sql_existing_table": (["existing"], 1),
    "read_sql_with_parameters": (["existing"], 0),
    "executemany_in_a_transaction": (["existing"], 1),
    "core_writes_in_a_transaction": (["existing"], 1),
    "orm_session": (["existing"], 1),
    "inspector_listing": ([], 0),
    "dbapi_executemany": (["existing"], 20),
    "dbapi_executemany_committed": (["existing"], 1),
    "dbapi_executemany_rolled_back": (["existing"], 0),
}


@pytest.fixture
def sides(duckdb, simulator, tmp_path):
    """Table main.existing on the service (catalog lake, attached as k) and in a local file; answers each side's
    settings for client_flows.py."""
    simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "existing", "rows": EXISTING}]}]}]})
    local_file = tmp_path / "lake.duckdb"
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'; ATTACH '{local_file}' AS ref; "
                 f"CREATE TABLE ref.main.existing AS {EXISTING}; DETACH ref")
    simulator.reset_counters()
    return {"service": {"side": "service", "extension": str(EXTENSION_FILE), "endpoint": simulator.endpoint,
                        "token": DEFAULT_TOKEN, "ca_file": simulator.ca_file},
            "local": {"side": "local", "local_file": str(local_file)}}


def run_flow(flow, sides):
    """Each side's answer to the flow, the two processes run side by side, and what each wrote to standard
    error."""
    processes = {}
    for side, settings in sides.items():
        errors = tempfile.TemporaryFile(mode="w+")
        processes[side] = (start_client_program(FLOWS, [flow, json.dumps(settings)], dict(os.environ), None,
                                                errors), errors)
    answers, error_texts = {}, {}
    for side, (process, errors) in processes.items():
        output = process.stdout.read()
        process.stdout.close()
        with errors:
            status = process.wait(timeout=300)
            errors.seek(0)
            error_texts[side] = errors.read()
            assert status == 0, f"{side}: {error_texts[side][-6000:]}"
        answers[side] = json.loads(output)
    return answers, error_texts


@pytest.mark.parametrize("flow", list(CASES))
def test_a_client_flow_does_what_it_does_on_a_local_file(duckdb, simulator, sides, flow):
    tables, commits = CASES[flow]
    answers, _ = run_flow(flow, sides)
    assert answers["service"] == answers["local"]
    assert sum(r["method"] == "POST" and r["path"].endswith("/commit") for r in simulator.requests()) == commits
    duckdb.query(f"ATTACH '{sides['local']['local_file']}' AS ref (READ_ONLY)")
    for table in tables:
        sql = "SELECT * FROM {c}.main." + table + " ORDER BY ALL"
        assert_same_answer(duckdb.answer(sql.format(c="k")), duckdb.answer(sql.format(c="ref")))


def test_the_users_own_exception_comes_out_of_a_block_whose_rollback_cannot_undo_an_update(sides):
    answers, errors = run_flow("raising_blocks", sides)
    service, local = answers["service"], answers["local"]
    # The user's own exceptions, not the rollback's; and the engine goes on.
    assert service["raised"] == local["raised"] == [["LookupError", "the user's own error in engine.begin()"],
                                                   ["LookupError", "the user's own error in a session"]]
    # Only the UPDATEs, which the service applied at once, stay; standard error said so at each and at its rollback.
    changed = {1: "core", 2: "orm"}
    assert service["after"]["rows"] == [[id, changed.get(id, label)] for id, label in local["after"]["rows"]]
    warnings = [line for line in errors["service"].splitlines() if line.startswith("[tolvane] WARNING: ")]
    assert len(warnings) == 4, warnings
    for at_update, at_rollback in (warnings[0:2], warnings[2:4]):
        assert at_update.startswith('[tolvane] WARNING: "UPDATE existing SET label') and at_update.endswith(
            " was applied on the server at once (1 row(s) changed); it stays applied even if this transaction rolls "
            "back."), at_update
        assert at_rollback.startswith("[tolvane] WARNING: ROLLBACK: the server applied these statements of this "
                                      'transaction at once, and they stay applied: "UPDATE existing SET label'), \
            at_rollback
        assert at_rollback.endswith("(1 inserted row(s) that waited for COMMIT were dropped)."), at_rollback
