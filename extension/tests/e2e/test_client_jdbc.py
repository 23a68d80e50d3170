"""The DuckDB JDBC driver with auto-commit off, on a service catalog beside a local DuckDB file: an UPDATE, which
the service applies at once, then rollback() and more work on the same connection. Every step ends as it does
locally, so the driver's idea of the transaction stays right; only the UPDATE stays, which standard error says.

The driver comes from the local Maven repository (`mvn dependency:get -Dartifact=org.duckdb:duckdb_jdbc:1.5.5.0`);
without it, or without java, the test is skipped."""
import pathlib
import shutil
import subprocess

import pytest

from conftest import EXTENSION_FILE
from test_client_dbt import extension_directory_with_httpfs
from tolvane_service_auth import DEFAULT_TOKEN

JAR = pathlib.Path.home() / ".m2/repository/org/duckdb/duckdb_jdbc/1.5.5.0/duckdb_jdbc-1.5.5.0.jar"
FLOW = pathlib.Path(__file__).resolve().parent / "jdbc" / "RollbackFlow.java"
EXISTING = "SELECT range::INTEGER AS id, 'r' || range AS label FROM range(4)"


@pytest.fixture
def sides(duckdb, duckdb_session, simulator, tmp_path):
    if not JAR.exists() or not shutil.which("java"):
        pytest.skip(f"the DuckDB JDBC driver 1.5.5.0 ({JAR}) or java is not on this machine")
    simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "existing", "rows": EXISTING}]}]}]})
    local_file = tmp_path / "lake.duckdb"
    duckdb_session().query(f"ATTACH '{local_file}' AS ref; CREATE TABLE ref.main.existing AS {EXISTING}; DETACH ref")
    return {"local": ["local", str(local_file)],
            "service": ["service", str(EXTENSION_FILE), simulator.endpoint, DEFAULT_TOKEN, simulator.ca_file,
                        str(extension_directory_with_httpfs(duckdb, tmp_path))]}


def run_flow(arguments):
    done = subprocess.run(["java", "-cp", str(JAR), str(FLOW), *arguments], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-6000:]
    return done.stdout.splitlines(), done.stderr


def test_a_rollback_after_an_update_leaves_the_connection_as_a_local_one(sides):
    (here, warnings), (judge, _) = run_flow(sides["service"]), run_flow(sides["local"])
    steps = [line for line in judge if not line.startswith("row: ")]
    assert all(line.endswith(": ok") for line in steps), judge
    # Every step as locally; the UPDATE the service applied at once is the one difference in the rows.
    assert here == [line.replace("row: 1 r1", "row: 1 changed") for line in judge]
    update = '"UPDATE lake.main.existing SET label = \'changed\' WHERE id = 1"'
    assert f"[tolvane] WARNING: {update} was applied on the server at once (" in warnings, warnings
    assert ("[tolvane] WARNING: ROLLBACK: the server applied these statements of this transaction at once, and "
            f"they stay applied: {update} (") in warnings, warnings
