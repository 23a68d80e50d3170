"""An app tab in the real window when its page cannot be shown: a page the local server drops says that the app
could not be loaded, with Retry, and is logged in app.log; a tool that dies mid-session is said on the tab too, with
Reconnect."""
import json
import os
import signal

from desktop_e2e import (BOOTED, DESKTOP_PROBE, desktop, fake_tool, graphical_session,  # noqa: F401
                         output_of, wait_for)
from desktop_e2e import probe_script
from test_desktop_lifetime import serves

APP = {"project": "sales", "name": "index.html", "project_id": 7, "path": "app/index.html", "status": "ACTIVE",
       "error": None, "git_enabled": False, "default_branch": None, "owner_role": {"name": "analyst", "is_system": False},
       "created_by": {"id": 1, "name": "Fake User", "you": True}, "has_thumbnail": False}

# In the shell the window resumed, opens the app from All apps and waits for its tab to say what stands in place of
# its page.
OPENED = probe_script("app_tabs/opened.js")


def run(tmp_path, fake_tool, desktop, script, **environment):
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + OPENED)
    fake_tool.script(script)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                       "TOLVANE_DESKTOP_PROBE_OUT": str(answer), **environment}, program=DESKTOP_PROBE)
    return process, answer, tmp_path / "config" / "logs" / "app.log"


def test_a_page_the_local_server_drops_says_the_app_could_not_be_loaded_and_is_logged(tmp_path, fake_tool, desktop):
    process, answer, app_log = run(tmp_path, fake_tool, desktop, {
        "calls": {}, "http": {"GET /gallery": {"body": {"apps": [APP]}}, "GET /apps/sales/index.html/": {"drop": True}}},
        # A dropped page fires no event in the engine: only the grace ends the wait, however long it is.
        TOLVANE_DESKTOP_LOAD_GRACE_MS="1000")
    assert wait_for(answer.exists), output_of(process)
    assert json.loads(answer.read_text()) == ["This app could not be loaded", "The local server sent no page for it.", "Retry"]
    assert "could not load sales/index.html: no page came from the local server" in app_log.read_text()


def test_a_tool_that_dies_mid_session_is_said_on_the_app_tab_with_reconnect(tmp_path, fake_tool, desktop):
    process, answer, app_log = run(tmp_path, fake_tool, desktop, {"calls": {}, "http": {"GET /gallery": {"body": {"apps": [APP]}}}})
    assert wait_for(lambda: app_log.exists() and "probe: the app tab is open" in app_log.read_text()), output_of(process)
    # The server and three restarts, each killed once it listens: the supervisor gives up on the fourth exit.
    for up in ["probe: the app tab is open", "(attempt 1)\n", "(attempt 2)\n", "(attempt 3)\n"]:
        assert wait_for(lambda up=up: up in app_log.read_text()), up
        os.kill(serves(fake_tool)[-1]["pid"], signal.SIGKILL)
    assert wait_for(answer.exists), output_of(process)
    assert json.loads(answer.read_text()) == [
        "The local server stopped", "This app works again once Tolvane reconnects.", "It keeps stopping.", "Reconnect"]
