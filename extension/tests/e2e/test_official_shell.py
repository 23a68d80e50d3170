"""The main road in the official DuckDB shell, as a user runs it: load the built file, attach a catalog of the
service, scan a table, change it with DDL, and read an error."""
import json
import pathlib
import subprocess

import duckdb_cli
import pytest

from conftest import EXTENSION_FILE

SHELL = pathlib.Path(duckdb_cli.__file__).with_name("duckdb")
LAKE = {"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [
    {"name": "t", "rows": "SELECT range::INTEGER AS id, 'row ' || range AS label FROM range(100)", "files": 2}]}]}]}


def json_results(output):
    """Each result the shell printed in JSON mode, in order."""
    decoder, results, position = json.JSONDecoder(), [], 0
    while output[position:].strip():
        position += len(output[position:]) - len(output[position:].lstrip())
        result, position = decoder.raw_decode(output, position)
        results.append(result)
    return results


def run_shell(sql):
    """(rows of the last result the shell printed, its standard error) of one shell process in JSON mode."""
    done = subprocess.run([str(SHELL), "-unsigned", "-json", "-c", sql], capture_output=True, text=True, timeout=120)
    results = json_results(done.stdout)
    return (results[-1] if results else []), done.stderr


@pytest.fixture
def attached(simulator):
    simulator.load(LAKE)
    return (f"LOAD '{EXTENSION_FILE}'; SET ca_cert_file = '{simulator.ca_file}'; "
            f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
            f"CA_BUNDLE '{simulator.ca_file}'); ATTACH 'tolvane:s' AS k (TYPE tolvane); ")


def test_the_shell_loads_the_file_and_calls_its_functions():
    rows, errors = run_shell(f"LOAD '{EXTENSION_FILE}'; SELECT tolvane_version() AS version")
    assert (rows, errors) == ([{"version": "0.1.0-dev"}], "")


@pytest.mark.parametrize("sql, expected", [
    ("SELECT count(*) AS n, sum(id) AS total, max(label) AS last FROM k.main.t",
     [{"n": 100, "total": "4950", "last": "row 99"}]),
    ("SELECT label FROM k.main.t WHERE id = 42", [{"label": "row 42"}]),
    ("SELECT table_name FROM duckdb_tables() WHERE database_name = 'k'", [{"table_name": "t"}]),
    ("CREATE TABLE k.main.made (a INTEGER, b VARCHAR); "
     "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = 'made' ORDER BY column_index",
     [{"column_name": "a", "data_type": "INTEGER"}, {"column_name": "b", "data_type": "VARCHAR"}]),
])
def test_an_attached_catalog_answers_in_the_shell(attached, sql, expected):
    rows, errors = run_shell(attached + sql)
    assert (rows, errors) == (expected, "")


def test_errors_reach_the_shell_with_their_text(attached):
    _, errors = run_shell(attached + "ATTACH 'tolvane:missing' AS m (TYPE tolvane)")
    assert 'Invalid Input Error: ATTACH tolvane: no secret named "missing" was found.' in errors


@pytest.mark.parametrize("mode", ["false", "true"])
def test_create_index_is_refused_in_the_shell_without_ending_it(attached, mode):
    # The shell reads the statements one by one from its input and goes on after an error, as at a terminal.
    sql = (attached + f"SET tolvane_disable_local_execution = {mode};\n"
           "CREATE UNIQUE INDEX i ON k.main.t (id);\nSELECT count(*) AS n FROM k.main.t;\n")
    done = subprocess.run([str(SHELL), "-unsigned", "-json"], input=sql, capture_output=True, text=True, timeout=120)
    assert "Binder Error: CREATE INDEX on a tolvane catalog is not supported." in done.stderr
    assert done.returncode >= 0 and json.loads(done.stdout.strip().splitlines()[-1]) == [{"n": 100}]
