"""Fixtures of the end-to-end tests: the built extension in the official DuckDB hosts, and the service simulator."""
import atexit
import collections
import fnmatch
import http.client
import json
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import pytest

REPO_DIR = pathlib.Path(__file__).resolve().parents[3]
BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", REPO_DIR / "build")).resolve()
EXTENSION_FILE = BUILD_DIR / "extension" / "tolvane.duckdb_extension"
WORKER_SERVER = pathlib.Path(__file__).resolve().parent / "duckdb_worker_server.py"
SIMULATOR = REPO_DIR / "extension" / "tests" / "simulator" / "tolvane_service_sim.py"
sys.path.insert(0, str(SIMULATOR.parent))

from tolvane_service_auth import DEFAULT_TOKEN  # noqa: E402
from tolvane_service_sim import make_private_directory  # noqa: E402


def pytest_collection_modifyitems(items):
    """The files of most tests first: each file runs in one worker (--dist loadfile), and a long one handed out
    last would keep its worker busy while the others have nothing left to do."""
    tests_per_file = collections.Counter(item.path for item in items)
    items.sort(key=lambda item: -tests_per_file[item.path])


class DuckDBError(Exception):
    def __init__(self, answer):
        super().__init__(f"{answer['error_type']}: {answer['error']}")
        self.type = answer["error_type"]
        self.message = answer["error"]


class WorkerServer:
    """The process that forks this test process's DuckDB workers (duckdb_worker_server.py), or, with modules to
    import first, its client programs; it ends with this process, which holds the other end of its socket."""

    _lock = threading.Lock()
    _started = {}

    @classmethod
    def started(cls, modules=()):
        with cls._lock:
            if modules not in cls._started:
                cls._started[modules] = WorkerServer(modules)
                atexit.register(cls._started[modules].stop)
            return cls._started[modules]

    def __init__(self, modules):
        self.requests, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        with theirs:
            self.process = subprocess.Popen([sys.executable, str(WORKER_SERVER), str(theirs.fileno()), *modules],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            pass_fds=[theirs.fileno()])

    def stop(self):
        """Waits for the server, which waits for its workers: their processor time then counts as this process's. A
        worker a failed test left open ends only when this process, which holds its input, does."""
        self.requests.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass


class WorkerProcess:
    """A worker forked by the server, with what the tests use of a subprocess.Popen: text streams, its process id,
    signals and its exit status."""

    def __init__(self, server, env, cwd, stderr, argv=None, stdout=None):
        """With `argv`, the worker runs that script with its arguments; with `stdout` (a file), it writes there."""
        stdin_read, stdin_write = os.pipe()
        stdout_read, stdout_write = os.pipe() if stdout is None else (None, os.dup(stdout.fileno()))
        self._status, status_theirs = socket.socketpair()
        try:
            request = json.dumps({"env": env, "cwd": cwd, "argv": argv}).encode()
            socket.send_fds(server.requests, [request], [stdin_read, stdout_write, stderr.fileno(),
                                                         status_theirs.fileno()])
        finally:
            for fd in (stdin_read, stdout_write):
                os.close(fd)
            status_theirs.close()
        self.stdin = open(stdin_write, "w")
        self.stdout = open(stdout_read) if stdout_read is not None else None
        self._status_lines = self._status.makefile("r")
        pid = self._status_lines.readline()
        if not pid:
            raise RuntimeError(f"the worker server ended (exit code {server.process.poll()})")
        self.pid = int(pid)
        self.returncode = None

    def send_signal(self, signal_number):
        if self.returncode is None:
            os.kill(self.pid, signal_number)

    def wait(self, timeout=None):
        if self.returncode is None:
            self._status.settimeout(timeout)
            self.returncode = int(self._status_lines.readline())
            self._status_lines.close()
            self._status.close()
        return self.returncode


# What the tests' client programs (client_flows.py, dbt_invoke.py) import before the duckdb package.
CLIENT_MODULES = ("pandas", "sqlalchemy", "sqlalchemy.orm", "dbt.cli.main")


def start_client_program(script, args, env, stdout, stderr):
    """The client program run as `python SCRIPT ARGS...` would run it, its input closed; forked from a server that
    has imported what such programs import (their own work is less than importing pandas or dbt)."""
    process = WorkerProcess(WorkerServer.started(CLIENT_MODULES), env, os.getcwd(), stderr,
                            argv=[str(script), *args], stdout=stdout)
    process.stdin.close()
    return process


class DuckDBSession:
    """One Python process with the official duckdb package and the extension (or another build of it) loaded; SQL
    goes in a line at a time, answers come back as JSON."""

    def __init__(self, env=None, cwd=None, extension=EXTENSION_FILE):
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.process = WorkerProcess(WorkerServer.started(), dict(os.environ, **(env or {})),
                                     os.fspath(cwd) if cwd is not None else os.getcwd(), self.stderr)
        self.query(f"LOAD '{extension}'")

    def execute(self, sql, interrupt_when=None, other_connection=False, values_sql=None):
        """Every statement's answer: {"ok": true, "columns", "types", "rows"} or {"ok": false, "error_type", ...};
        with `interrupt_when`, the SQL is interrupted once that call returns (it waits for the moment, e.g.
        `simulator.holding("GET", path)`); with `other_connection`, it runs on a second connection of the same
        database; with `values_sql`, its one statement is run with the package's values of the one row that SQL
        gives bound to its parameters."""
        line = " ".join(sql.splitlines())
        if other_connection or values_sql:
            line = json.dumps({"sql": line, "other": other_connection, "values_sql": values_sql})
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        if interrupt_when is not None:
            threading.Thread(target=self._interrupt_when, args=(interrupt_when,), daemon=True).start()
        answers = []
        for line in self.process.stdout:
            answer = json.loads(line)
            if answer.get("done"):
                return answers
            answers.append(answer)
        raise RuntimeError(f"the DuckDB process ended (exit code {self.process.wait()})")

    def _interrupt_when(self, moment):
        moment()
        self.process.send_signal(signal.SIGUSR1)

    def query(self, sql, other_connection=False):
        """The rows of the last statement; the first failing statement raises DuckDBError."""
        answers = self.execute(sql, other_connection=other_connection)
        for answer in answers:
            if not answer["ok"]:
                raise DuckDBError(answer)
        return answers[-1]["rows"]

    def answer(self, sql, values_sql=None):
        """The last statement's Answer; the first failing statement raises DuckDBError. With `values_sql`, the one
        statement is run with the values of the row that SQL gives bound to its parameters."""
        answers = self.execute(sql, values_sql=values_sql)
        for answer in answers:
            if not answer["ok"]:
                raise DuckDBError(answer)
        return Answer(answers[-1]["columns"], answers[-1]["types"], answers[-1]["rows"])

    def stderr_text(self):
        """Everything the host wrote to standard error so far (the extension's warnings among it)."""
        self.stderr.seek(0)
        return self.stderr.read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.stderr.close()


class Answer:
    """A statement's result: its column names, their types and its rows (each value as the engine writes it)."""

    def __init__(self, columns, types, rows):
        self.columns, self.types, self.rows = columns, types, rows

    def __eq__(self, other):
        return isinstance(other, Answer) and (self.columns, self.types, self.rows) == (
            other.columns, other.types, other.rows)

    def __repr__(self):
        return f"Answer(columns={self.columns}, types={self.types}, rows={self.rows})"


def assert_same_answer(answer, expected):
    """Two results are the same when their column names, types and values are: each compared on its own, so that a
    failure says which differs."""
    assert answer.columns == expected.columns, "column names differ"
    assert answer.types == expected.types, "column types differ"
    assert answer.rows == expected.rows, "values differ"


def outcome_keeping_the_database(duckdb, sql):
    """The statement's rows, or the DuckDBError it raised; either way the database must still answer another
    connection afterwards (an internal error would have invalidated it for every connection)."""
    try:
        result = duckdb.query(sql)
    except DuckDBError as error:
        result = error
    assert duckdb.query("SELECT 1", other_connection=True) == [["1"]]
    return result


def is_history_report(request):
    """A report to the query history, which goes out on a thread of its own after its statement."""
    return request["method"] == "POST" and request["path"].endswith(("/queries", "/finish"))


def settled_history(simulator, finished):
    """The service's query-history records (texts without the worker's closing line break) once `finished` of them
    carry their outcome: the reports go out after their statements, in the order of each attachment's statements."""
    def records():
        return [dict(record, text=record["text"].rstrip("\n")) for record in simulator.control("GET", "history")]

    simulator.once(lambda: sum("status" in record for record in records()) >= finished)()
    return records()


def assert_refused_normally(result, text):
    assert isinstance(result, DuckDBError), result
    assert "internal" not in result.type.lower() and text in result.message, (result.type, result.message)


@pytest.fixture
def duckdb_session():
    """Makes host sessions (with extra environment variables or a working directory); closes them after the test."""
    sessions = []

    def open_session(env=None, cwd=None):
        sessions.append(DuckDBSession(env, cwd))
        return sessions[-1]

    yield open_session
    for session in sessions:
        session.close()


@pytest.fixture
def duckdb(duckdb_session):
    return duckdb_session()


class SimulatorProcess:
    """The service simulator as its own process, steered through its control interface."""

    def __init__(self, state_dir):
        self.state_dir = state_dir  # object storage's files lie below it, one per object (tolvane_object_store)
        self.process = subprocess.Popen([sys.executable, str(SIMULATOR), "--state-dir", state_dir],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        info = json.loads(self.process.stdout.readline())
        self.endpoint, self.port, self.ca_file = info["endpoint"], info["port"], info["ca_file"]
        self.object_storage = info["object_storage"]
        self.tls = ssl.create_default_context(cafile=self.ca_file)
        self._control = threading.local()

    def request(self, method, path, body=None, headers=None, timeout=30):
        """(status, headers, body bytes) of one request to the simulator, with its default bearer token unless the
        headers name another Authorization."""
        data = json.dumps(body).encode() if body is not None else None
        headers = dict({"Authorization": f"Bearer {DEFAULT_TOKEN}"}, **(headers or {}))
        request = urllib.request.Request(self.endpoint + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, context=self.tls, timeout=timeout) as response:
                return response.status, dict(response.headers), response.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def control(self, method, path, body=None, timeout=30):
        """The answer of a control request, over a connection each thread keeps: a TLS handshake per request would
        cost the tests more CPU than most of what they ask (control connections are not the service's to count)."""
        connection = getattr(self._control, "connection", None)
        if connection is None:
            connection = self._control.connection = http.client.HTTPSConnection(
                "127.0.0.1", self.port, context=self.tls, timeout=timeout)
        try:
            if connection.sock is not None:
                connection.sock.settimeout(timeout)
            connection.timeout = timeout
            connection.request(method, "/_sim/" + path, json.dumps(body).encode() if body is not None else None,
                               {"Authorization": f"Bearer {DEFAULT_TOKEN}"})
            response = connection.getresponse()
            status, answer = response.status, response.read()
        except BaseException:
            connection.close()
            self._control.connection = None
            raise
        assert status == 200, answer
        return json.loads(answer)

    def counters(self):
        return self.control("GET", "counters")

    def once(self, condition, seconds=60):
        """A call that returns once `condition()`, a question about the service, holds: it asks again at each change
        of the service; it gives up after `seconds`, and what the test checks next shows that the moment never
        came."""
        def wait():
            deadline = time.monotonic() + seconds
            version = self.control("POST", "changes", {})["version"]
            while not condition() and time.monotonic() < deadline:
                # A change after `version` was read answers at once, so none between the look and the wait is missed.
                left = min(deadline - time.monotonic(), 20)
                version = self.control("POST", "changes", {"after": version, "seconds": max(left, 0)})["version"]
        return wait

    def wait_for(self, request):
        """Returns once the service received a request "METHOD /path" (a trailing "*" stands for any rest of the
        path) since the counters were last reset; false when none came in 20 seconds."""
        return self.control("POST", "wait", {"requests": [request], "seconds": 20})["received"]

    def release(self, hold):
        """Lets go of the requests that faults with this "hold" hold, and of those they hold later."""
        self.control("POST", "release", {"holds": [hold]})

    def holding(self, method, path):
        """A call that returns once the service received one more request "METHOD path" (`path` may hold wildcards)
        than it had when `holding` was called: the request a fault's delay holds, or one still being answered."""
        def received():
            return sum(count for key, count in self.counters().items()
                       if key.startswith(method + " ") and fnmatch.fnmatchcase(key[len(method) + 1:], path))
        before = received()
        return self.once(lambda: received() > before)

    def requests(self):
        return self.control("GET", "requests")

    def unanswered(self, method, path):
        """Whether a request "METHOD path" (`path` may hold wildcards) is still without its answer: one a fault's
        delay holds. A statement that ended while it is ended before the service answered."""
        return any(request["method"] == method and fnmatch.fnmatchcase(request["path"], path)
                   and request["answered"] is None for request in self.requests())

    def connections(self):
        """New connections per server ("service", "object_storage") since the counters were last reset."""
        return self.control("GET", "connections")

    def object_bytes(self):
        """Body bytes object storage sent per object path since the counters were last reset."""
        return self.control("GET", "object-bytes")

    def get_json(self, path):
        status, _, body = self.request("GET", path)
        assert status == 200, body
        return json.loads(body)

    def load(self, description):
        """Loads catalogs into the service; answers their ids by name. Writing thousands of files takes a while on
        a busy machine."""
        return self.control("POST", "load", description, timeout=300)

    def configure(self, **settings):
        return self.control("POST", "config", settings)

    def set_tokens(self, *tokens):
        """Replaces the accepted bearer tokens: each {"token", "principal_id", "role_id"}."""
        return self.control("POST", "tokens", {"tokens": list(tokens)})

    def presigned_data_urls(self, ids, catalog="lake", schema="main", table="t"):
        """Presigned URLs of the table's current data files, signed by the service as for any client."""
        catalog_ids = ids[catalog]
        base = (f"/federation/catalogs/{catalog_ids['id']}/schemas/{catalog_ids['schemas'][schema]['id']}/tables/"
                f"{catalog_ids['schemas'][schema]['tables'][table]['id']}")
        snapshot = self.get_json(base + "/snapshot")
        status, _, body = self.request("POST", base + "/sign-files", {
            "snapshot_id": snapshot["snapshot_id"], "paths": [f["path"] for f in snapshot["data_files"]]})
        assert status == 200, body
        return [signed["url"] for signed in json.loads(body)["urls"]]

    def reset_counters(self):
        """Forgets counters and recorded requests only: catalogs, tokens, faults and configuration stay."""
        self.control("POST", "reset-counters")

    def add_faults(self, *faults):
        self.control("POST", "faults", {"faults": list(faults)})

    def reset(self):
        self.control("POST", "reset")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


@pytest.fixture(scope="session")
def simulator_process():
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    yield simulator
    simulator.stop()
    shutil.rmtree(state_dir, ignore_errors=True)


@pytest.fixture
def simulator(simulator_process):
    """The shared simulator, with counters, requests and faults forgotten before each test."""
    simulator_process.reset()
    return simulator_process
