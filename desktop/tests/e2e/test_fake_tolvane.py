"""The fake command-line tool speaks the contract the desktop program's tests rely on."""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request

import pytest

from desktop_e2e import FAKE_TOLVANE, STARTUP_GUARD, fake_tool, wait_for  # noqa: F401 (fake_tool is a fixture)


def run(fake_tool, tmp_path, *arguments, stdin=subprocess.DEVNULL):
    return subprocess.run([str(FAKE_TOLVANE), *arguments], env=dict(os.environ, **fake_tool.environment(tmp_path)),
                          stdin=stdin, capture_output=True, text=True, timeout=STARTUP_GUARD)


def token(text, role_id=None):
    line = {"access_token": text, "expires_at": 1e10}
    if role_id is not None:
        line["role_id"] = role_id
    return json.dumps(line, separators=(",", ":")) + "\n"


def test_serves_after_its_first_token_and_answers_later_ones_with_events(tmp_path, fake_tool):
    fake_tool.script({"calls": {"app serve": {"reject_tokens": ["bad"]}}})
    server = subprocess.Popen(
        [str(FAKE_TOLVANE), "app", "serve", "--exit-with-parent", str(os.getpid()), "--profile", "work",
         "--token-from-stdin"], env=dict(os.environ, **fake_tool.environment(tmp_path)),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        server.stdin.write(token("first", 3))
        server.stdin.flush()
        handshake = json.loads(server.stdout.readline())
        assert handshake["profile"] == "work"
        assert {"port", "control_token", "endpoint", "log", "cache", "spill", "extension", "knowledge"} <= set(handshake)
        socket.create_connection(("127.0.0.1", handshake["port"]), timeout=2).close()
        server.stdin.write(token("bad"))
        server.stdin.write(token("second", 9))
        server.stdin.flush()
        assert server.stdout.readline() == '{"event":"token_rejected"}\n'
        assert server.stdout.readline() == '{"event":"role_followed","role_id":9}\n'
        assert [record["token"]["access_token"] for record in fake_tool.records() if "token" in record] == \
            ["first", "bad", "second"]
    finally:
        server.kill()
        server.wait()


def test_its_server_sends_scripted_texts_and_files_as_they_are(tmp_path, fake_tool):
    answer = tmp_path / "apps.json"
    answer.write_bytes(b'{"apps": [ ]}')
    fake_tool.script({"http": {"GET /gallery": {"raw_file": str(answer)}, "GET /user": {"raw": "<html>"}}})
    server = subprocess.Popen(
        [str(FAKE_TOLVANE), "app", "serve", "--exit-with-parent", str(os.getpid()), "--profile", "work",
         "--token-from-stdin"], env=dict(os.environ, **fake_tool.environment(tmp_path)),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        server.stdin.write(token("first"))
        server.stdin.flush()
        handshake = json.loads(server.stdout.readline())
        for path, sent in [("/gallery", b'{"apps": [ ]}'), ("/user", b"<html>")]:
            request = urllib.request.Request(f"http://127.0.0.1:{handshake['port']}{path}",
                                             headers={"Authorization": f"Bearer {handshake['control_token']}"})
            with urllib.request.urlopen(request, timeout=STARTUP_GUARD) as answered:
                assert answered.read() == sent, path
    finally:
        server.kill()
        server.wait()


def test_serve_ends_when_the_process_it_follows_ends(tmp_path, fake_tool):
    follower = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(30)"])
    server = subprocess.Popen(
        [str(FAKE_TOLVANE), "app", "serve", "--exit-with-parent", str(follower.pid), "--profile", "p",
         "--token-from-stdin"], env=dict(os.environ, **fake_tool.environment(tmp_path)),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    follower.kill()
    follower.wait()
    assert server.wait(timeout=STARTUP_GUARD) == 0


def test_answers_the_auth_calls_with_their_lines(tmp_path, fake_tool):
    sign_in = run(fake_tool, tmp_path, "auth", "desktop-sign-in", "--profile", "p", "--endpoint", "https://e",
                  "--exit-with-parent", str(os.getpid()))
    approval, answer = [json.loads(line) for line in sign_in.stdout.splitlines()]
    assert set(approval) == {"user_code", "link", "expires_at"}
    assert answer["access_token"]
    assert json.loads(run(fake_tool, tmp_path, "auth", "desktop-switch-role", "--profile", "p", "--role-id",
                          "7").stdout)["role_id"] == 7
    assert json.loads(run(fake_tool, tmp_path, "auth", "desktop-sign-out", "--profile", "p").stdout) == \
        {"signed_out": True}
    fake_tool.script({"calls": {"auth desktop-token": {"error": "not_signed_in"}}})
    assert run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p").stdout == \
        '{"error": "not_signed_in"}\n'


def test_fails_prints_garbage_or_exits_as_scripted_and_records_every_call(tmp_path, fake_tool):
    fake_tool.script({"calls": {"auth list": {"garbage": True},
                                "auth rename": {"stderr": "Error: no such profile\n", "exit": 1}}})
    with_garbage = run(fake_tool, tmp_path, "auth", "list", "-o", "json")
    assert with_garbage.returncode == 0
    refused = run(fake_tool, tmp_path, "auth", "rename", "a", "b")
    assert (refused.returncode, refused.stderr) == (1, "Error: no such profile\n")
    unknown = run(fake_tool, tmp_path, "frobnicate")
    assert unknown.returncode == 2 and "Error: unknown command" in unknown.stderr
    calls = [record["argv"] for record in fake_tool.records()]
    assert calls == [["auth", "list", "-o", "json"], ["auth", "rename", "a", "b"], ["frobnicate"]]
    assert wait_for(lambda: all(record["stdin_at_end"] for record in fake_tool.records()))


def orphaned(fake_tool, tmp_path, *arguments):
    """Starts the fake from a process that hands it one token and exits once the fake has recorded its call; answers
    its pid."""
    starter = ("import subprocess, sys; p = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, "
               "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True); "
               "p.stdin.write(%r.encode()); p.stdin.flush(); print(p.pid, flush=True); sys.stdin.read()" % token("first"))
    with subprocess.Popen([sys.executable, "-c", starter, str(FAKE_TOLVANE), *arguments], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, **fake_tool.environment(tmp_path))) as started:
        pid = int(started.stdout.readline())
        assert wait_for(lambda: any(record.get("pid") == pid for record in fake_tool.records())), "the fake never ran"
        started.stdin.close()
        assert started.wait(timeout=STARTUP_GUARD) == 0
    return pid


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")


@pytest.mark.parametrize("call, arguments", [
    ("app serve", ["app", "serve", "--profile", "p", "--token-from-stdin"]),
    ("auth desktop-token", ["auth", "desktop-token", "--profile", "p"]),
    ("auth desktop-switch-role", ["auth", "desktop-switch-role", "--profile", "p", "--role-id", "3"]),
])
def test_outlives_the_process_that_started_it_without_exit_with_parent(tmp_path, fake_tool, call, arguments):
    fake_tool.script({"calls": {call: {"hang": True}}})
    pid = orphaned(fake_tool, tmp_path, *arguments)
    try:
        time.sleep(1.0)
        assert alive(pid), "only --exit-with-parent makes the tool end with another process"
    finally:
        os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("arguments, answers_json", [
    (["auth", "list", "-o", "json"], True),
    (["auth", "list"], False),
])
def test_lists_profiles_as_json_only_when_asked(tmp_path, fake_tool, arguments, answers_json):
    listed = run(fake_tool, tmp_path, *arguments)
    assert listed.returncode == 0
    try:
        json.loads(listed.stdout)
        printed_json = True
    except ValueError:
        printed_json = False
    assert printed_json == answers_json, listed.stdout


def test_serves_only_with_its_token_from_standard_input(tmp_path, fake_tool):
    served = subprocess.run([str(FAKE_TOLVANE), "app", "serve", "--profile", "p"], input=token("first"),
                            env=dict(os.environ, **fake_tool.environment(tmp_path)), capture_output=True, text=True,
                            timeout=STARTUP_GUARD)
    assert served.returncode == 2 and "Error: " in served.stderr and served.stdout == ""
    assert not [record for record in fake_tool.records() if "token" in record]
