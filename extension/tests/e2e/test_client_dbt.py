"""dbt-duckdb builds a small project (a source, a seed, a view, a table, an incremental model, a snapshot and data
tests) on a service catalog as it does on a local DuckDB file: a build, a second build over changed sources, then its
docs. Every node ends alike, the docs catalog describes the same columns, and each relation holds the same names,
types and values. The project carries the macros, hooks and strategy the README gives for a service catalog."""
import json
import os
import pathlib
import shutil

import pytest

from conftest import EXTENSION_FILE, REPO_DIR, assert_same_answer, start_client_program
from tolvane_service_auth import DEFAULT_TOKEN

PROJECT = pathlib.Path(__file__).resolve().parent / "dbt_project"
INVOKE = pathlib.Path(__file__).resolve().parent / "dbt_invoke.py"
ORDERS = ("SELECT range::INTEGER AS id, ['ada', 'bo', 'cy'][range % 3 + 1] AS customer, "
          "(range * 12.5 + 3.25)::DECIMAL(10, 2) AS amount, "
          "TIMESTAMP '2025-01-01 08:00:00' + INTERVAL (range) HOUR AS ordered_at FROM range(6)")
# The latest order changes and two more come at its time: the incremental model takes them in again by time and
# replaces its own copies by id; the snapshot closes the changed row's version.
SOURCE_CHANGES = ("UPDATE lake.raw.orders SET amount = amount + 1 WHERE id = 5; "
                  "INSERT INTO lake.raw.orders VALUES (6, 'bo', 7.50, TIMESTAMP '2025-01-01 13:00:00'), "
                  "(7, 'cy', 0.05, TIMESTAMP '2025-01-01 13:00:00')")
RELATIONS = {
    "customers": "SELECT * FROM lake.analytics.customers ORDER BY ALL",
    "stg_orders": "SELECT * FROM lake.analytics.stg_orders ORDER BY ALL",
    "customer_totals": "SELECT * FROM lake.analytics.customer_totals ORDER BY ALL",
    "orders_latest": "SELECT * FROM lake.analytics.orders_latest ORDER BY ALL",
    # Its validity times are each side's clock.
    "orders_snapshot": "SELECT id, customer, amount, ordered_at, dbt_valid_to IS NULL AS current, "
                       "coalesce(dbt_valid_from < dbt_valid_to, true) AS ordered FROM lake.analytics.orders_snapshot ORDER BY ALL",
    "relations": "SELECT table_schema, table_name, table_type FROM information_schema.tables "
                 "WHERE table_catalog = 'lake' ORDER BY ALL",
}
TARGETS = ("service", "local")


@pytest.fixture
def lake(duckdb, duckdb_session, simulator, tmp_path):
    """The source on the service and in a local DuckDB file, each attached as lake in a host of its own (views name
    their catalog): the local file only while the test reads or changes it. Answers the hosts and the environment each
    target's dbt runs with."""
    simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "raw", "tables": [{"name": "orders", "rows": ORDERS}]}]}]})
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS lake (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")
    local_file = tmp_path / "lake.duckdb"
    local = duckdb_session()
    local.query(f"ATTACH '{local_file}' AS lake; CREATE SCHEMA lake.raw; CREATE TABLE lake.raw.orders AS {ORDERS}; "
                "DETACH lake")
    dbt_env = {"DBT_SEND_ANONYMOUS_USAGE_STATS": "false", "DO_NOT_TRACK": "1", "DBT_VERSION_CHECK": "false"}
    return {
        "service": dict(dbt_env, TOLVANE_EXTENSION=str(EXTENSION_FILE), TOLVANE_ENDPOINT=simulator.endpoint,
                        TOLVANE_TOKEN=DEFAULT_TOKEN, TEST_CA_FILE=simulator.ca_file,
                        TEST_EXTENSION_DIRECTORY=str(extension_directory_with_httpfs(duckdb, tmp_path))),
        "local": dict(dbt_env, TEST_LOCAL_FILE=str(local_file)),
        "hosts": {"service": duckdb, "local": local},
        "attach_local": f"ATTACH '{local_file}' AS lake",
    }


def extension_directory_with_httpfs(duckdb, tmp_path):
    """A private extension directory holding the installed httpfs: dbt-duckdb installs the extensions it loads, and
    the tests must not install into the shared one."""
    [[installed]] = duckdb.query("SELECT install_path FROM duckdb_extensions() WHERE extension_name = 'httpfs'",
                                 other_connection=True)
    directory = tmp_path / "extensions"
    platform_directory = directory / pathlib.Path(installed).parent.relative_to(pathlib.Path(installed).parents[2])
    platform_directory.mkdir(parents=True)
    (platform_directory / "httpfs.duckdb_extension").symlink_to(installed)
    return directory


def run_dbt(lake, tmp_path, *commands):
    """Each target's answers (one per command), its dbt processes run side by side."""
    processes = {}
    for target in TARGETS:
        work_dir = tmp_path / target
        if not work_dir.exists():
            shutil.copytree(PROJECT, work_dir / "project")
        with open(work_dir / "dbt-output.txt", "a") as log:
            processes[target] = start_client_program(
                INVOKE, [str(work_dir / "project"), str(work_dir / "project"), target, str(work_dir)]
                + [json.dumps(command) for command in commands], dict(os.environ, **lake[target]), log, log)
    answers = {}
    for target, process in processes.items():
        assert process.wait(timeout=900) == 0, (tmp_path / target / "dbt-output.txt").read_text()[-6000:]
        lines = (tmp_path / target / "answers.jsonl").read_text().splitlines()
        answers[target] = [json.loads(line) for line in lines[-len(commands):]]
    return answers


def assert_same_outcomes(answers, tmp_path):
    """Every command and node ended on the service as it did locally, where all succeeded."""
    output = (tmp_path / "service" / "dbt-output.txt").read_text()[-6000:]
    for service, local in zip(answers["service"], answers["local"]):
        assert local["success"], local
        assert (service["success"], service["error"]) == (True, None), output
        assert {node: outcome["status"] for node, outcome in service["nodes"].items()} == \
               {node: outcome["status"] for node, outcome in local["nodes"].items()}, output


def test_a_project_builds_twice_and_documents_as_on_a_local_file(lake, tmp_path):
    service, local = lake["hosts"]["service"], lake["hosts"]["local"]
    assert_same_outcomes(run_dbt(lake, tmp_path, ["build"]), tmp_path)
    service.query(SOURCE_CHANGES)
    local.query(f"{lake['attach_local']}; {SOURCE_CHANGES}; DETACH lake")
    answers = run_dbt(lake, tmp_path, ["build"], ["docs", "generate"])
    assert_same_outcomes(answers, tmp_path)
    assert answers["service"][1]["catalog"] == answers["local"][1]["catalog"]

    local.query(lake["attach_local"] + " (READ_ONLY)")
    for relation, sql in RELATIONS.items():
        try:
            assert_same_answer(service.answer(sql), local.answer(sql))
        except AssertionError as difference:
            raise AssertionError(f"{relation}: {difference}") from None


@pytest.mark.parametrize("file", ["dbt_project.yml"] + sorted(
    f"macros/{path.name}" for path in (PROJECT / "macros").iterdir()))
def test_the_readme_gives_the_macros_and_project_settings_the_project_uses(file):
    readme = (REPO_DIR / "README.md").read_text()
    text = (PROJECT / file).read_text()
    # The project's dbt_project.yml is the README's, with its seed's column types after it.
    assert (text[:text.index("\nseeds:")] if file == "dbt_project.yml" else text) in readme
