"""The page's asynchronous commands in the running program: a browser sign-in through to a running local server, a
role switch the server follows, a sign-out that ends the session, the events the page hears, and a window closed
with the tool's server running."""
import json
import signal


from desktop_e2e import (BOOTED, CONNECTED, DESKTOP_PROBE, NOTHING_TO_RESUME, assert_ended_cleanly,  # noqa: F401
                         desktop, fake_tool, graphical_session, output_of, top_windows, wait_for)
from desktop_e2e import probe_script
from test_desktop_shell import ask_to_close, descendants, living

EVENTS = ["sign-in-code", "sign-in-switched-to", "session-ended", "role-changed", "role-change-failed",
          "sidecar-exited", "sidecar-restarted", "sidecar-failed", "sign-in-refused"]

# Runs in the page once it has loaded; COMMANDS is replaced by the test's own steps.
PROBE = probe_script("commands/probe.js")

SIGN_IN_ROLE_SWITCH_SIGN_OUT = probe_script("commands/sign_in_role_switch_sign_out.js")

START = CONNECTED + probe_script("commands/start.js")


# Waits, on the resumed connection, for the status line to offer what to do about a sign-in refused again.
REFUSED_AGAIN = probe_script("commands/refused_again.js")


def run_probe(tmp_path, fake_tool, desktop, commands, script):
    fake_tool.script(script)
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + PROBE.replace("EVENTS", json.dumps(EVENTS)).replace("COMMANDS", commands))
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                   "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}
    process = desktop(environment, program=DESKTOP_PROBE)
    assert wait_for(answer.exists), output_of(process)
    return process, json.loads(answer.read_text())


def serves(fake_tool):
    return [record for record in fake_tool.records() if record.get("call") == "app serve"]


def test_a_sign_in_a_role_switch_and_a_sign_out_as_the_page_sees_them(tmp_path, fake_tool, desktop):
    process, seen = run_probe(tmp_path, fake_tool, desktop, SIGN_IN_ROLE_SWITCH_SIGN_OUT,
                              {"calls": {**NOTHING_TO_RESUME, "auth desktop-sign-in": {"role_id": 1, "approve_after": 0.3}}})
    handshake = seen["signed_in"]["value"]
    port = handshake["port"]
    assert handshake == {"base_url": f"http://127.0.0.1:{port}", "port": port, "catalog": "fake_catalog",
                         "log": str(tmp_path / "config" / "logs" / "apps-server.log"),
                         "endpoint": "https://127.0.0.1:1", "profile": "work"}
    assert seen["roles_before"]["value"]["current_role_id"] == 1
    assert seen["switched"] == {"value": None}
    assert seen["roles_after"]["value"]["current_role_id"] == 2
    assert seen["signed_out"] == {"value": None}
    assert seen["roles_signed_out"] == {"error": "server not started"}

    code, changed = seen["heard"]
    assert code[0] == "sign-in-code"
    assert (code[1]["user_code"], code[1]["link"]) == ("FAKE-CODE", "http://127.0.0.1/approve")
    assert changed == ["role-changed", {"handshake": handshake, "role_id": 2, "started_in_this_window": True}]

    records = fake_tool.records()
    # The kept session may renew its token on the way, the page lists the profiles on its own and the start-up
    # puts the tool on the PATH: their business.
    theirs = {"auth desktop-token", "auth list", "path install", "agent setup"}
    assert [record["call"] for record in records if record.get("call", "auth list") not in theirs] == \
        ["auth desktop-sign-in", "app serve", "auth desktop-switch-role", "auth desktop-sign-out"]
    requests = [record["http"] for record in records if "http" in record]
    # The page reads the user, the roles and the apps on its own once it sees the signed-in server; the probe's
    # two role listings are among them.
    assert [(request["method"], request["path"]) for request in requests].count(("GET", "/roles")) >= 2
    assert {request["authorization"] for request in requests} == {"Bearer fake-control-token"}
    server = serves(fake_tool)[0]["pid"]
    assert wait_for(lambda: server not in living()), "the signed-out session's server still runs"

    app_log = (tmp_path / "config" / "logs" / "app.log").read_text()
    for note in ("signing in to https://127.0.0.1:1 with the browser as profile work",
                 f"signed in; the local server is listening on port {port} against https://127.0.0.1:1",
                 "signed the profile out: stopping the local server"):
        assert f"] {note}\n" in app_log, note
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)


def test_closing_the_window_with_the_server_running_leaves_no_child(tmp_path, fake_tool, desktop, graphical_session):
    process, seen = run_probe(tmp_path, fake_tool, desktop, START, {"calls": NOTHING_TO_RESUME})
    assert seen["started"].get("value", {}).get("profile") == "default", seen
    assert seen["user"] == {"value": {"user": {"name": "Fake User", "initials": "FU"}}}
    server = serves(fake_tool)[0]["pid"]
    children = descendants(process.pid)
    assert server in children

    display = graphical_session["DISPLAY"]
    window = [found for found in top_windows(display) if found[1] == "Tolvane"][0][0]
    ask_to_close(display, window)
    assert_ended_cleanly(process)
    assert wait_for(lambda: not (children & living())), children & living()


def test_a_renewed_token_refused_too_is_said_on_the_status_line(tmp_path, fake_tool, desktop):
    # Every token lasts 300 seconds, so the kept session renews each at once; the server refuses every one it is
    # handed, the renewal the first refusal asks for included.
    refused = [f"fake-token-{serial}" for serial in range(1, 60)]
    process, seen = run_probe(tmp_path, fake_tool, desktop, REFUSED_AGAIN, {"calls": {
        "auth desktop-token": {"expires_in": 300}, "app serve": {"reject_tokens": refused}}})
    assert seen["status"] == [
        "Tolvane refused this sign-in again, just after renewing it. Sign out, then sign in again.",
        "Not connected: https://127.0.0.1:1 (profile default)", "Sign out"], seen
    assert any(record.get("call") == "auth desktop-token" and "--renew" in record.get("argv", [])
               for record in fake_tool.records()), "the first refusal was not renewed"
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)
