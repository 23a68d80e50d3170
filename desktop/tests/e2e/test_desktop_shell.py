"""The desktop program's window under a virtual display: the embedded page under its policy, the command bridge
and who may call it, the start-up notes, and what closing the window leaves behind."""
import http.server
import json
import os
import re
import shutil
import subprocess
import threading

import pytest

from desktop_e2e import (DESKTOP, DESKTOP_PROBE, FAKE_TOLVANE, REPO_DIR, assert_ended_cleanly, desktop,  # noqa: F401
                         fake_tool, graphical_session, program_windows, run_probe, send_client_message, wait_for)
from desktop_e2e import probe_script

PAGE_TOOLS = REPO_DIR / "desktop" / "ui" / "tools" / "page-assets.js"


def text_of(path):
    return path.read_text() if path.exists() else ""


def expected_policy():
    script = (f"import({json.dumps(PAGE_TOOLS.as_uri())}).then((m) => "
              "process.stdout.write(m.pagePolicy(m.pageAssets(), '/index.html')))")
    return subprocess.run(["node", "-e", script], check=True, capture_output=True, text=True).stdout



def ask_to_close(display, window):
    """Sends the window manager's close request, WM_DELETE_WINDOW, as a user's click on the close button does."""
    send_client_message(display, window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW"])


def parents_of_living():
    """The parent of every process that has not ended."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z":
                parents[int(entry)] = int(fields[1])
    return parents


def living():
    return set(parents_of_living())


def descendants(pid):
    """Every living process whose parent chain leads to pid."""
    parents = parents_of_living()
    found, frontier = set(), {pid}
    while frontier:
        frontier = {child for child, parent in parents.items() if parent in frontier} - found
        found |= frontier
    return found


@pytest.fixture
def bundle(tmp_path):
    """The program as it ships: the tool in sidecar/tolvane/ of the program's own folder."""
    folder = tmp_path / "bundle"
    (folder / "sidecar" / "tolvane").mkdir(parents=True)
    shutil.copy2(DESKTOP, folder / "tolvane_desktop")
    shutil.copy2(FAKE_TOLVANE, folder / "sidecar" / "tolvane" / "tolvane")
    return folder


def test_opens_its_window_as_a_user_starts_it_and_closing_it_ends_everything(tmp_path, bundle, fake_tool, desktop,
                                                                               graphical_session):
    if shutil.which("xwininfo") is None or shutil.which("xprop") is None:
        pytest.skip("finding the window from a test needs xwininfo and xprop (apt-get install x11-utils)")
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_BIN": None}
    process = desktop(environment, program=bundle / "tolvane_desktop")
    display = graphical_session["DISPLAY"]
    windows = program_windows(display, process)
    assert [(title, width, height) for _, title, width, height in windows] == [("Tolvane", 1180, 800)]
    def hints():
        return subprocess.run(["xprop", "-id", str(windows[0][0]), "WM_NORMAL_HINTS"], capture_output=True,
                              text=True, env={**os.environ, "DISPLAY": display}).stdout

    # The window may be listed a moment before its hints are written.
    assert wait_for(lambda: "program specified minimum size: 640 by 480" in hints()), hints()

    app_log = tmp_path / "config" / "logs" / "app.log"
    shipped = bundle / "sidecar" / "tolvane" / "tolvane"
    # This tree builds no package: its program is a development build, as its update dialog says too.
    notes = [f"] Tolvane 0.7.1 starting: development build, linux x86_64, pid {process.pid}\n",
             f"] tolvane: {shipped}; config directory: {tmp_path / 'config'}\n"]
    assert wait_for(lambda: all(note in text_of(app_log) for note in notes)), text_of(app_log)
    assert text_of(app_log).index(notes[0]) < text_of(app_log).index(notes[1])

    # The web view's own processes at least; a local server or session child would be among them.
    children = descendants(process.pid)
    assert children
    ask_to_close(display, windows[0][0])
    assert_ended_cleanly(process)
    assert wait_for(lambda: not (children & living())), children & living()


class FrameServer(http.server.ThreadingHTTPServer):
    """Serves one app page from 127.0.0.1, as the local server serves apps into frames."""

    PAGE = b"""<!doctype html><script>
(async () => {
  const seen = { pageInterface: typeof window.__TOLVANE__, shellInterface: typeof window.__TOLVANE_SHELL__ };
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvane;
  for (const key of [undefined, "", "__TOLVANE_BRIDGE_KEY__"]) {
    try {
      seen[`call ${key}`] = await handler.postMessage({ command: "record_app_log", args: { message: "written by a frame" }, key });
    } catch (error) {
      seen[`call ${key}`] = `refused: ${error.message ?? error}`;
    }
  }
  parent.postMessage(seen, "*");
})();
</script>"""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(FrameServer.PAGE)

        def log_message(self, *args):
            pass

    def __init__(self):
        super().__init__(("127.0.0.1", 0), self.Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


# Runs in the page once it has loaded: calls the commands as the page would and frames an app from 127.0.0.1.
PROBE = probe_script("shell/probe.js")


@pytest.fixture
def probed(tmp_path, fake_tool, desktop):
    """Starts the program's probe build with PROBE and answers what the probe saw; the snapshot is kept."""
    server = FrameServer()
    script = PROBE.replace("FRAME_URL", json.dumps(f"http://127.0.0.1:{server.server_address[1]}/app"))
    seen, snapshot = run_probe(tmp_path, fake_tool, desktop, script, "main-window.png")
    server.shutdown()
    return seen, tmp_path / "config" / "logs" / "app.log", snapshot


def test_the_page_loads_under_its_exact_policy_and_is_kept_as_a_snapshot(probed):
    seen, _, snapshot = probed
    assert seen["policy"] == expected_policy()
    assert seen["inlineScriptRan"] and seen["moduleRan"]
    assert seen["version"] == "0.7.1"
    header = snapshot.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    assert int.from_bytes(header[16:20], "big") == 1180


def test_each_synchronous_command_answers_and_bad_calls_are_refused(probed):
    seen, app_log, _ = probed
    calls = seen["calls"]
    assert calls["update_state"] == {"value": {"state": "unavailable", "reason": "dev_build"}}
    assert [row["key"] for row in calls["machine_locations"]["value"]] == \
        ["cli", "config", "logs", "cache", "spill", "knowledge", "extension"]
    for name in ("note_sessions_seen", "cancel_sign_in", "disconnect", "disconnect_again", "record_app_log"):
        assert calls[name] == {"value": None}, name
    assert calls["sessions_written"] == {"value": False}
    assert calls["open_sign_in_page"] == {"error": "no sign-in is waiting for approval"}
    assert calls["reveal_location_of_another_case"] == {"error": "no such location: Logs"}
    assert calls["reveal_location_without_a_path"] == {"error": "nothing to open: known once the local server is running"}
    assert calls["record_app_log_without_message"] == \
        {"error": "invalid args `message` for command `record_app_log`: missing required key"}
    assert calls["reveal_location_with_a_number"] == \
        {"error": "invalid args `key` for command `reveal_location`: expected a string"}
    assert calls["read_server_log_with_a_bad_sort"]["error"].startswith("invalid args `sort` for command `read_server_log`")
    assert calls["unknown"] == {"error": "command start_the_engines not found"}

    log = text_of(app_log)
    assert log.count("] disconnected: stopping the local server\n") == 2
    assert "] from the page\n" in log
    entries = calls["read_server_log"]["value"]["entries"]
    assert [(entry["source"], entry["message"]) for entry in entries] == \
        [("shell", "from the page\n  its second line")]
    assert calls["read_server_log"]["value"]["directory"] == str(app_log.parent)


def test_a_frame_from_127_0_0_1_can_neither_call_nor_listen(probed):
    seen, app_log, _ = probed
    frame = seen["frame"]
    assert frame["pageInterface"] == "undefined" and frame["shellInterface"] == "undefined"
    refusals = {name: value for name, value in frame.items() if name.startswith("call ")}
    assert len(refusals) == 3
    for answer in refusals.values():
        assert answer.startswith("refused: "), refusals
    assert "written by a frame" not in text_of(app_log)


# Runs in the page: collects the events the menu's items send, in order.
MENU_PROBE = probe_script("shell/menu_probe.js")


def activate_menu_item(session, pid, item):
    """Chooses a menu item as the desktop's own menu does: activating the program's action over the session bus."""
    def gdbus(*arguments):
        return subprocess.run(["gdbus", "call", "--session", *arguments], env={**os.environ, **session},
                              capture_output=True, text=True)

    bus = ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method"]
    names = re.findall(r"'(:[0-9.]+)'", gdbus(*bus, "org.freedesktop.DBus.ListNames").stdout)
    for name in names:
        owner = gdbus(*bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name).stdout
        if re.search(rf"\buint32 {pid}\b", owner) and gdbus(
                "--dest", name, "--object-path", "/com/tolvane/desktop", "--method", "org.gtk.Actions.Activate",
                item, "[]", "{}").returncode == 0:
            return True
    return False


def test_the_menus_items_reach_the_page_as_events(tmp_path, fake_tool, desktop, graphical_session):
    if shutil.which("gdbus") is None:
        pytest.skip("choosing a menu item from a test needs gdbus (apt-get install libglib2.0-bin)")
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(MENU_PROBE)
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                   "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}
    process = desktop(environment, program=DESKTOP_PROBE)
    session = {name: graphical_session[name] for name in ("DBUS_SESSION_BUS_ADDRESS",)}
    app_log = tmp_path / "config" / "logs" / "app.log"
    assert wait_for(lambda: "] the probe listens\n" in text_of(app_log)), text_of(app_log)
    for item in ("view-logs", "check-updates", "settings"):
        assert wait_for(lambda item=item: activate_menu_item(session, process.pid, item)), item
    assert wait_for(answer.exists)
    assert json.loads(answer.read_text()) == [["show-logs", None], ["check-updates", None], ["show-settings", None]]
    assert activate_menu_item(session, process.pid, "quit")
    assert_ended_cleanly(process)
