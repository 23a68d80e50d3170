"""The log viewer and the Settings tab in the real window, over the desktop program's own log and the fake tool's
local server: the log standing alone over the connect screen, then, once connected, the log as a tab and the
Settings tab with a switch changed through the local server."""

import json

from desktop_e2e import desktop, fake_tool, graphical_session, run_probe  # noqa: F401

WAITING = """
const until = async (test) => {
  for (const end = Date.now() + 15000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const shown = (selector) => { const found = document.querySelector(selector); return Boolean(found && found.offsetParent); };
const messages = () => [...document.querySelectorAll("#logs-rows .logs-col-message")].map((cell) => cell.textContent);
// As the View Logs and Settings… menu items tell the page.
const menu = (event) => window.__TOLVANE_SHELL__.deliver(event, null);
"""

# Writes a line into the program's own log, opens the log before any connection and waits for the line to arrive.
STANDALONE = WAITING + """
await until(() => shown("#connect-submit"));
await window.__TOLVANE__.invoke("record_app_log", { message: "probe: a line for the log viewer" });
menu("show-logs");
const out = { arrived: await until(() => messages().some((text) => text.includes("probe: a line for the log viewer"))) };
out.standalone = !document.getElementById("logs-standalone").hidden;
out.path = document.getElementById("logs-path").textContent;
out.sources = [...new Set([...document.querySelectorAll("#logs-rows .logs-col-source")].map((cell) => cell.textContent))];
return out;
"""

# Connects the default profile, opens the log as a tab, then Settings, and turns the cache switch off.
IN_THE_SHELL = WAITING + """
await until(() => shown("#connect-submit"));
document.getElementById("connect-submit").click();
const out = { shell: await until(() => shown("#shell") && shown("#status-endpoint")) };
menu("show-logs");
out.logsTab = await until(() => shown("#tabviews > .logsview.active") && messages().length > 0);
menu("show-settings");
out.switches = await until(() => shown("#setting-cache") && document.getElementById("setting-cache").checked);
out.groups = await until(() => document.querySelectorAll(".locations-group").length > 0)
  && [...document.querySelectorAll(".locations-group-name")].map((name) => name.textContent);
document.getElementById("setting-cache").click();
out.saved = await until(() => document.getElementById("settings-status").textContent === "Saved.");
out.cache = document.getElementById("setting-cache").checked;
// The switch slides for 0.2 s: the snapshot taken next shows where it came to rest.
await new Promise((resolve) => setTimeout(resolve, 400));
out.tabs = [...document.querySelectorAll("#tabs .tab")].map((tab) => tab.dataset.key);
return out;
"""


def test_the_log_stands_alone_over_the_connect_screen_in_the_real_window(tmp_path, fake_tool, desktop):
    seen, _ = run_probe(tmp_path, fake_tool, desktop, STANDALONE, "logs-window.png")
    assert "probe_error" not in seen, seen
    assert seen["arrived"] and seen["standalone"], seen
    assert seen["path"] == str(tmp_path / "config" / "logs")
    assert "shell" in seen["sources"], seen


def test_the_log_tab_and_settings_in_the_shell_of_the_real_window(tmp_path, fake_tool, desktop):
    seen, _ = run_probe(tmp_path, fake_tool, desktop, IN_THE_SHELL, "settings-window.png")
    assert "probe_error" not in seen, seen
    assert seen["shell"] and seen["logsTab"] and seen["switches"], seen
    assert seen["groups"], seen
    assert seen["saved"] and seen["cache"] is False, seen
    assert seen["tabs"] == ["home", "logs", "settings"]
    writes = [record["http"] for record in fake_tool.records() if record.get("http", {}).get("method") == "PUT"]
    assert [(write["path"], json.loads(write["body"])) for write in writes] == [("/settings", {"cache": False})]
