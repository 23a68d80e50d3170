"""Fixtures and helpers of the desktop program's end-to-end tests: the built program and the fake command-line tool.

Imported by name rather than kept in a conftest.py, so that they never shadow the extension tests' conftest module."""
import json
import os
import pathlib
import subprocess
import time

import pytest

REPO_DIR = pathlib.Path(__file__).resolve().parents[3]
BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", REPO_DIR / "build"))
DESKTOP = BUILD_DIR / "desktop" / "tolvane_desktop"
FAKE_TOLVANE = REPO_DIR / "desktop" / "tests" / "fake_tolvane" / "tolvane"


def wait_for(condition, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return condition()


class FakeTool:
    """The fake tool's script and record for one test."""

    def __init__(self, folder):
        self.script_file = folder / "script.json"
        self.record_file = folder / "record.jsonl"
        self.script({})

    def script(self, script):
        self.script_file.write_text(json.dumps(script))

    def records(self):
        if not self.record_file.exists():
            return []
        return [json.loads(line) for line in self.record_file.read_text().splitlines()]

    def environment(self, config_dir):
        return {"TOLVANE_BIN": str(FAKE_TOLVANE), "TOLVANE_CONFIG_DIR": str(config_dir),
                "TOLVANE_FAKE_SCRIPT": str(self.script_file), "TOLVANE_FAKE_RECORD": str(self.record_file)}


@pytest.fixture
def fake_tool(tmp_path):
    return FakeTool(tmp_path)


@pytest.fixture
def desktop():
    """Starts the desktop program with changes to its environment (None removes a variable), in the given working
    directory; stops it after."""
    started = []

    def start(changes, cwd=None):
        environment = dict(os.environ)
        for name, value in changes.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        process = subprocess.Popen([str(DESKTOP)], env=environment, cwd=cwd, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        started.append(process)
        return process

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=5)
