"""The README's examples run as it writes them, against the simulator: each fenced block whose info string carries a
marker (```python dbapi) is taken from README.md as it stands, with only its placeholders filled in (the service's
address, the token, the extension file's path), and run in the client it is written for. The host finds the
simulator's CA through SSL_CERT_FILE, the default of a secret without CA_BUNDLE, as a user's host finds the system's."""
import json
import os
import re
import subprocess

import pytest

from conftest import EXTENSION_FILE, REPO_DIR, assert_same_answer, start_client_program
from test_client_dbt import INVOKE, extension_directory_with_httpfs
from test_official_shell import SHELL, json_results
from tolvane_service_auth import DEFAULT_TOKEN

README = REPO_DIR / "README.md"
SAMPLE_CATALOG = REPO_DIR / "scripts" / "sample_catalog.json"
DBT_ENV = {"DBT_SEND_ANONYMOUS_USAGE_STATS": "false", "DO_NOT_TRACK": "1", "DBT_VERSION_CHECK": "false"}


def readme_blocks(marker):
    """The code of every fenced block of the README whose info string is "<language> <marker>", in order."""
    pattern = r"^```\w+ " + re.escape(marker) + r"\n(.*?)^```$"
    blocks = re.findall(pattern, README.read_text(), re.S | re.M)
    assert blocks, f"the README has no block marked {marker}"
    return blocks


def filled(code, simulator):
    """The example with its placeholders replaced by this test's service, token and build."""
    for placeholder, value in (("https://<your service>", simulator.endpoint), ("<your token>", DEFAULT_TOKEN),
                               ("/path/to/tolvane.duckdb_extension", str(EXTENSION_FILE)),
                               ("'build/extension/tolvane.duckdb_extension'", f"'{EXTENSION_FILE}'")):
        code = code.replace(placeholder, value)
    return code


def user_environment(simulator, **more):
    return dict(os.environ, TOLVANE_TOKEN=DEFAULT_TOKEN, SSL_CERT_FILE=simulator.ca_file, **more)


def shell_results(sql, env):
    """Each result the official shell printed (JSON mode) for SQL read from its input, and its standard error."""
    done = subprocess.run([str(SHELL), "-unsigned", "-json"], input=sql, capture_output=True, text=True,
                          timeout=300, env=env)
    return json_results(done.stdout), done.stderr


def run_python_example(code, env, tmp_path):
    """The standard output of the example run as a Python program."""
    script = tmp_path / "example.py"
    script.write_text(code)
    with open(tmp_path / "stdout.txt", "w") as output, open(tmp_path / "stderr.txt", "w") as errors:
        process = start_client_program(script, [], env, output, errors)
        status = process.wait(timeout=300)
    assert status == 0, (tmp_path / "stderr.txt").read_text()[-6000:]
    return (tmp_path / "stdout.txt").read_text()


def attach_service(duckdb, simulator):
    """The service's catalog attached as k in the test's own host, to read what an example left."""
    duckdb.query(f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN '{DEFAULT_TOKEN}', "
                 f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); "
                 f"SET ca_cert_file = '{simulator.ca_file}'")


def test_the_file_loads_in_the_shell_as_the_readme_loads_it(simulator):
    [command] = readme_blocks("load-in-the-shell")
    env = dict(os.environ, PATH=f"{SHELL.parent}{os.pathsep}{os.environ['PATH']}")
    done = subprocess.run(["bash", "-c", filled(command, simulator)], capture_output=True, text=True, timeout=120,
                          env=env)
    assert (done.returncode, done.stderr) == (0, "") and "0.1.0-dev" in done.stdout, done


def test_the_file_loads_in_python_as_the_readme_loads_it(simulator, tmp_path):
    [code] = readme_blocks("load-in-python")
    check = "\nprint(con.execute('SELECT tolvane_version()').fetchone()[0])\n"
    assert run_python_example(filled(code, simulator) + check, dict(os.environ), tmp_path) == "0.1.0-dev\n"


def test_the_first_session_runs_in_the_shell_as_on_a_local_database(simulator):
    catalog = json.loads(SAMPLE_CATALOG.read_text())
    simulator.load(catalog)
    [session] = readme_blocks("first-session")
    service, errors = shell_results(filled(session, simulator), user_environment(simulator))
    assert errors == ""
    # The same statements on local tables of the same rows, in place of the lines that reach the service.
    tables = catalog["catalogs"][0]["schemas"][0]["tables"]
    local = "ATTACH ':memory:' AS lake;\n" + "".join(
        f"CREATE TABLE lake.main.{table['name']} AS {table['rows']};\n" for table in tables)
    statements = session.splitlines()
    assert statements[2].startswith("ATTACH ")
    expected, errors = shell_results(local + "\n".join(statements[3:]), dict(os.environ))
    assert errors == ""
    # CREATE SECRET answers its success; the statements after ATTACH answer as they do locally.
    assert service == [[{"Success": True}]] + expected and len(expected) == 2


EVENTS = "SELECT range::INTEGER AS id, 'x'::VARCHAR AS what FROM range(0)"
# Each Python example (the README's blocks of these markers, run as one program), what it prints, and the rows it
# leaves in the service's tables.
PYTHON_EXAMPLES = {
    "dbapi": (["dbapi"], "(3,)\n", {
        "events": [["1", "signed up"], ["2", "paid"], ["3", "left"]]}),
    "sqlalchemy_and_pandas": (["sqlalchemy"], "", {
        "sales": [["1", "12.5"], ["1", "12.5"], ["2", "8.0"], ["2", "8.0"], ["3", "30.25"], ["3", "30.25"]]}),
    "sqlalchemy_orm": (["sqlalchemy", "sqlalchemy-orm"], "", {
        "sale_items": [["1", "one"], ["2", "second"]]}),
}


@pytest.mark.parametrize("example", list(PYTHON_EXAMPLES))
def test_a_python_example_runs_as_written(duckdb, simulator, tmp_path, example):
    markers, printed, tables = PYTHON_EXAMPLES[example]
    simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "main", "tables": [{"name": "events", "rows": EVENTS}]}]}]})
    code = "\n\n".join(filled(readme_blocks(marker)[0], simulator) for marker in markers)
    assert run_python_example(code, user_environment(simulator), tmp_path) == printed
    attach_service(duckdb, simulator)
    for table, rows in tables.items():
        assert duckdb.query(f"SELECT * FROM k.main.{table} ORDER BY ALL") == rows, table


# What the README says of pandas' default index=True, after its SQLAlchemy example's engine: the CREATE TABLE is
# applied, its CREATE INDEX refused; the empty table stays, and the same call again finds it.
INDEXED_TO_SQL = """
import json
frame = pandas.DataFrame({"id": [1, 2, 3], "price": [12.5, 8.0, 30.25]})
errors = []
for attempt in range(2):
    try:
        frame.to_sql("sales", engine)
    except Exception as error:
        errors.append(str(error))
print(json.dumps(errors))
"""


def test_to_sql_with_its_default_index_leaves_an_empty_table_as_the_readme_says(duckdb, simulator, tmp_path):
    simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": []}]}]})
    [example] = readme_blocks("sqlalchemy")
    engine_part = filled(example[:example.index("frame = ")], simulator)
    first, second = json.loads(run_python_example(engine_part + INDEXED_TO_SQL, user_environment(simulator),
                                                  tmp_path))
    assert "CREATE INDEX" in first and "already exists" in second, (first, second)
    attach_service(duckdb, simulator)
    assert duckdb.query("SELECT count(*) FROM k.main.sales") == [["0"]]


ORDERS = ("SELECT range::INTEGER AS id, ['ada', 'bo', 'cy'][range % 3 + 1] AS customer, "
          "(range * 12.5 + 3.25)::DECIMAL(10, 2) AS amount FROM range(10)")
# Two incremental models (they may run side by side under the profile's four threads) and a snapshot, each with a
# post-hook that fails when the run is given fail_post_hooks.
POST_HOOK = "{{ \"select error('the post-hook fails')\" if var('fail_post_hooks', false) else 'select 1' }}"
MODEL = ("{{ config(materialized='incremental', unique_key='id', post_hook=\"" + POST_HOOK.replace('"', '\\"')
         + "\") }}\nselect id, customer, amount from {{ source('raw', 'orders') }}\n")
PROJECT_FILES = {
    "models/sources.yml": "version: 2\nsources:\n  - name: raw\n    database: lake\n    schema: raw\n"
                          "    tables:\n      - name: orders\n",
    "models/orders_latest.sql": MODEL,
    "models/orders_copy.sql": MODEL,
    "snapshots/orders_snapshot.yml": "snapshots:\n  - name: orders_snapshot\n    relation: source('raw', 'orders')\n"
                                     "    config:\n      unique_key: id\n      strategy: check\n"
                                     "      check_cols: [amount]\n      post_hook: \"" + POST_HOOK.replace('"', '\\"')
                                     + "\"\n",
}
MACRO_FILES = ("tolvane_views.sql", "tolvane_staging_tables.sql", "tolvane_snapshots.sql")
CHANGED = 4  # the source rows whose amount the second run finds changed


def readme_dbt_project(directory, simulator, as_written):
    """The README's profile, dbt_project.yml and macros with the test's models; without `as_written`, the project
    has dbt-duckdb's defaults where the README gives a way round them (no merge strategy, no snapshot macro)."""
    [profile] = readme_blocks("dbt-profile")
    [project] = readme_blocks("dbt-project")
    macros = dict(zip(MACRO_FILES, readme_blocks("dbt-macro"), strict=True))
    if not as_written:
        project = project.replace("    +incremental_strategy: merge\n", "")
        del macros["tolvane_snapshots.sql"]
    files = dict(PROJECT_FILES, **{"profiles.yml": filled(profile, simulator), "dbt_project.yml": project},
                 **{f"macros/{name}": text for name, text in macros.items()})
    for name, text in files.items():
        (directory / name).parent.mkdir(parents=True, exist_ok=True)
        (directory / name).write_text(text)


def run_dbt(project, work_dir, env, *commands):
    """dbt_invoke.py's answer to each command, run one after another in one process."""
    with open(work_dir / "dbt-output.txt", "a") as log:
        process = start_client_program(INVOKE, [str(project), str(project), "service", str(work_dir)]
                                       + [json.dumps(command) for command in commands], env, log, log)
        assert process.wait(timeout=900) == 0, (work_dir / "dbt-output.txt").read_text()[-6000:]
    lines = (work_dir / "answers.jsonl").read_text().splitlines()
    return [json.loads(line) for line in lines[-len(commands):]]


@pytest.fixture
def dbt_user(duckdb, simulator, tmp_path):
    """The source table on the service, attached as k in the test's host; a private home whose extension folder
    holds the installed httpfs (dbt-duckdb installs the extensions it loads there)."""
    simulator.load({"catalogs": [{"name": "lake", "schemas": [
        {"name": "raw", "tables": [{"name": "orders", "rows": ORDERS}]}]}]})
    attach_service(duckdb, simulator)
    home = tmp_path / "home"
    extension_directory_with_httpfs(duckdb, home / ".duckdb")
    return user_environment(simulator, HOME=str(home), **DBT_ENV)


def schema_creations(simulator, name):
    return [r for r in simulator.requests() if r["method"] == "POST" and r["path"].endswith("/schemas")
            and json.loads(r.get("body") or "{}").get("name") == name]


@pytest.mark.parametrize("as_written", [True, False], ids=["readme", "dbt-duckdb defaults"])
def test_a_model_and_a_snapshot_whose_post_hook_fails_lose_no_rows_as_the_readme_builds_them(
        duckdb, simulator, dbt_user, tmp_path, as_written):
    project = tmp_path / "project"
    readme_dbt_project(project, simulator, as_written)
    simulator.reset_counters()
    [first] = run_dbt(project, tmp_path, dbt_user, ["build"])
    assert (first["success"], first["error"]) == (True, None), (tmp_path / "dbt-output.txt").read_text()[-6000:]
    # The staging schema was made once for the run, by its on-run-start hook, and is gone after it.
    assert len(schema_creations(simulator, "dbt_temp")) == 1
    assert duckdb.query("SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'k' "
                        "AND schema_name = 'dbt_temp'") == [["0"]]

    duckdb.query(f"UPDATE k.raw.orders SET amount = amount + 1 WHERE id < {CHANGED}")
    [second] = run_dbt(project, tmp_path, dbt_user, ["build", "--vars", '{"fail_post_hooks": true}'])
    assert not second["success"]
    failed = {node: outcome["status"] for node, outcome in second["nodes"].items()}
    assert failed == dict(dict.fromkeys(["model.lake_models.orders_latest", "model.lake_models.orders_copy",
                                         "snapshot.lake_models.orders_snapshot"], "error"), **dict.fromkeys(
        ["operation.lake_models.lake_models-on-run-start-0", "operation.lake_models.lake_models-on-run-end-0"],
        "success"))

    source = duckdb.answer("SELECT id, customer, amount FROM k.raw.orders ORDER BY ALL")
    current = duckdb.answer("SELECT id, customer, amount FROM k.analytics.orders_snapshot "
                            "WHERE dbt_valid_to IS NULL ORDER BY ALL")
    for model in ("orders_latest", "orders_copy"):
        kept = duckdb.answer(f"SELECT id, customer, amount FROM k.analytics.{model} ORDER BY ALL")
        if as_written:
            assert_same_answer(kept, source)
        else:
            # delete+insert: the DELETE stayed applied, the INSERT was rolled back with the post-hook's failure.
            assert kept.rows == []
    if as_written:
        assert_same_answer(current, source)
    else:
        # The snapshot's UPDATE closed the changed rows' versions; their new ones were rolled back.
        assert len(current.rows) == len(source.rows) - CHANGED
