"""The fake command-line tool keeps its sign-ins in sessions.json and answers the session calls as scripted."""
import json
import os
import select
import subprocess
import time

from desktop_e2e import FAKE_TOLVANE, STARTUP_GUARD, fake_tool  # noqa: F401 (fake_tool is a fixture)


def run(fake_tool, config, *arguments):
    return subprocess.run([str(FAKE_TOLVANE), *arguments], env=dict(os.environ, **fake_tool.environment(config)),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=STARTUP_GUARD)


def lines(result):
    return [json.loads(line) for line in result.stdout.splitlines()]


def test_keeps_its_tokens_in_sessions_json_and_renews_them(tmp_path, fake_tool):
    sessions = tmp_path / "sessions.json"
    fake_tool.script({"calls": {"auth desktop-sign-in": {"switched_to": "https://other", "role_id": 3}}})
    switched, code, signed_in = lines(run(fake_tool, tmp_path, "auth", "desktop-sign-in", "--profile", "p",
                                          "--endpoint", "https://e", "--exit-with-parent", str(os.getpid())))
    assert switched == {"switched_to": "https://other"} and code["user_code"] == "FAKE-CODE"
    assert json.loads(sessions.read_text())["profiles"]["p"]["access_token"] == signed_in["access_token"]
    assert signed_in["role_id"] == 3

    again = lines(run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p"))[0]
    assert again["access_token"] == signed_in["access_token"], "a token with time left is answered again"
    renewed = lines(run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p", "--renew"))[0]
    assert renewed["access_token"] != signed_in["access_token"] and renewed["role_id"] == 3
    assert json.loads(sessions.read_text())["profiles"]["p"]["access_token"] == renewed["access_token"]

    assert lines(run(fake_tool, tmp_path, "auth", "desktop-sign-out", "--profile", "p")) == [{"signed_out": True}]
    assert json.loads(sessions.read_text())["profiles"] == {}


def test_issues_short_lived_tokens_anew_and_fails_calls_by_their_position(tmp_path, fake_tool):
    fake_tool.script({"calls": {"auth desktop-token": {"expires_in": 60, "errors": ["unreachable", None]}}})
    assert lines(run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p")) == [{"error": "unreachable"}]
    first = lines(run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p"))[0]
    second = lines(run(fake_tool, tmp_path, "auth", "desktop-token", "--profile", "p"))[0]
    assert first["access_token"] != second["access_token"], "300 seconds or less left: a new token"


def read_for(stream, enough, seconds):
    """What the stream gives until it has given `enough` bytes, ended, or `seconds` have passed."""
    output = b""
    deadline = time.monotonic() + seconds
    while len(output) < enough:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        output += chunk
    return output


def test_a_server_can_stay_silent_or_stop_halfway_through_its_handshake(tmp_path, fake_tool):
    for behaviour, expected in (({"silent": True}, b""), ({"half_handshake": True}, b'{"port": 1, "control_')):
        fake_tool.script({"calls": {"app serve": behaviour}})
        server = subprocess.Popen(
            [str(FAKE_TOLVANE), "app", "serve", "--exit-with-parent", str(os.getpid()), "--profile", "p",
             "--token-from-stdin"], env=dict(os.environ, **fake_tool.environment(tmp_path)),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        server.stdin.write(b'{"access_token":"t","expires_at":1}\n')
        server.stdin.flush()
        # A busy machine may take seconds to start the tool; a silent one is given half a second to say anything.
        output = read_for(server.stdout, len(expected) or 1, 10 if expected else 0.5)
        server.kill()
        server.communicate()
        assert output == expected
