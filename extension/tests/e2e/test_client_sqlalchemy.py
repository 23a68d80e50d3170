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
    """Each side's answer to the flow, the two processes run side by side."""
    processes = {}
    for side, settings in sides.items():
        errors = tempfile.TemporaryFile(mode="w+")
        processes[side] = (start_client_program(FLOWS, [flow, json.dumps(settings)], dict(os.environ), None,
                                                errors), errors)
    answers = {}
    for side, (process, errors) in processes.items():
        output = process.stdout.read()
        process.stdout.close()
        with errors:
            status = process.wait(timeout=300)
            errors.seek(0)
            assert status == 0, f"{side}: {errors.read()[-6000:]}"
        answers[side] = json.loads(output)
    return answers


@pytest.mark.parametrize("flow", list(CASES))
def test_a_client_flow_does_what_it_does_on_a_local_file(duckdb, simulator, sides, flow):
    tables, commits = CASES[flow]
    answers = run_flow(flow, sides)
    assert answers["service"] == answers["local"]
    assert sum(r["method"] == "POST" and r["path"].endswith("/commit") for r in simulator.requests()) == commits
    duckdb.query(f"ATTACH '{sides['local']['local_file']}' AS ref (READ_ONLY)")
    for table in tables:
        sql = "SELECT * FROM {c}.main." + table + " ORDER BY ALL"
        assert_same_answer(duckdb.answer(sql.format(c="k")), duckdb.answer(sql.format(c="ref")))
