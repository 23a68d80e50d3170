"""The log viewer and the Settings tab in the real window, over the desktop program's own log and the fake tool's
local server: the log standing alone over the connect screen, the tool's and the apps' logs shown redacted, then,
once connected, the log as a tab and the Settings tab with a switch changed through the local server."""

import json

from desktop_e2e import desktop, fake_tool, graphical_session, run_probe  # noqa: F401
from desktop_e2e import probe_script

WAITING = probe_script("logs_settings/waiting.js")

# Writes a line into the program's own log, opens the log before any connection and waits for the line to arrive.
STANDALONE = WAITING + probe_script("logs_settings/standalone.js")

# Opens the log and waits for the lines of the tool's and the apps' logs to arrive.
MERGED = WAITING + probe_script("logs_settings/merged.js")

# Opens the log and waits for the note on how much of it is held.
HELD = WAITING + probe_script("logs_settings/held.js")

# Opens the log, waits for the note on how much of it is held, searches it and waits for the log files' answer.
SEARCHED = WAITING + probe_script("logs_settings/searched.js")

# Opens the log and waits for the local server's long line and its line of escape sequences and direction controls.
LONG_LINES = WAITING + probe_script("logs_settings/long_lines.js")

# Connects the default profile, opens the log as a tab, then Settings, and turns the cache switch off.
IN_THE_SHELL = WAITING + probe_script("logs_settings/in_the_shell.js")


def test_the_log_stands_alone_over_the_connect_screen_in_the_real_window(tmp_path, fake_tool, desktop):
    seen, _ = run_probe(tmp_path, fake_tool, desktop, STANDALONE, "logs-window.png")
    assert "probe_error" not in seen, seen
    assert seen["arrived"] and seen["standalone"], seen
    assert seen["path"] == str(tmp_path / "config" / "logs")
    assert "shell" in seen["sources"], seen


def test_the_merged_log_shows_the_tools_and_the_apps_lines_redacted(tmp_path, fake_tool, desktop):
    logs = tmp_path / "config" / "logs"
    logs.mkdir(parents=True)
    secrets = ["eyJserver.bearer.x1", "acc-77-secret", "ref-88-secret", "pa55word", "eyJapps.bearer.x2"]
    (logs / "apps-server.log").write_text(
        "[2026-12-16 10:00:01] server line GET /x Authorization: Bearer eyJserver.bearer.x1\n"
        '[2026-12-16 10:00:02] server line {"access_token": "acc-77-secret", "refresh_token": "ref-88-secret"}\n')
    (logs / "apps.log").write_text(
        "[2026-12-16 10:00:03] apps line fetch https://ada:pa55word@db.example.test/x\n"
        "[2026-12-16 10:00:04] apps line sent Bearer eyJapps.bearer.x2\n")
    seen, _ = run_probe(tmp_path, fake_tool, desktop, MERGED, "logs-merged-window.png")
    assert "probe_error" not in seen, seen
    assert seen["arrived"], seen
    assert len(seen["messages"]) == 4, seen
    shown = "\n".join(seen["messages"])
    assert [secret for secret in secrets if secret in shown] == [], shown
    assert shown.count("REDACTED") == 5, shown


def test_a_server_log_longer_than_one_read_says_how_much_is_shown_and_searched(tmp_path, fake_tool, desktop):
    logs = tmp_path / "config" / "logs"
    logs.mkdir(parents=True)
    with open(logs / "apps-server.log", "w") as server_log:
        for line in range(60000):
            server_log.write("[2026-12-16 10:%02d:%02d] statement %d finished\n" % (line // 3600 % 60, line // 60 % 60, line))
    seen, _ = run_probe(tmp_path, fake_tool, desktop, HELD, "logs-held-window.png")
    assert "probe_error" not in seen, seen
    assert seen["held"] and seen["held"].startswith("Only the newest "), seen
    assert seen["held"].endswith(" are shown and searched. Older lines are in the log files."), seen


def test_a_search_of_a_log_longer_than_the_buffer_reaches_its_oldest_lines_in_the_file(tmp_path, fake_tool, desktop):
    logs = tmp_path / "config" / "logs"
    logs.mkdir(parents=True)
    errors = {5: "Error: the oldest", 500000: "Error with Bearer eyJold.bearer.x9", 999000: "Error: held"}
    with open(logs / "apps-server.log", "w") as server_log:
        server_log.writelines("[2026-12-16 10:%07d] %s\n" % (line, errors.get(line, "statement %d finished" % line))
                              for line in range(1, 1000001))
    seen, _ = run_probe(tmp_path, fake_tool, desktop, SEARCHED, "logs-files-window.png")
    assert "probe_error" not in seen, seen
    assert seen["rows"] == ["Error: held"], seen
    assert seen["status"].startswith("2 older lines in the log files match \u201cError\u201d. Searched "), seen
    assert seen["status"].endswith(" of apps-server.log)."), seen
    assert seen["matches"] == ["apps-server.log:5[2026-12-16 10:0000005] Error: the oldest",
                               "apps-server.log:500000[2026-12-16 10:0500000] Error with Bearer REDACTED"], seen


def test_the_log_tab_and_settings_in_the_shell_of_the_real_window(tmp_path, fake_tool, desktop):
    seen, _ = run_probe(tmp_path, fake_tool, desktop, IN_THE_SHELL, "settings-window.png")
    assert "probe_error" not in seen, seen
    assert seen["shell"] and seen["logsTab"] and seen["switches"], seen
    assert seen["groups"], seen
    assert seen["saved"] and seen["cache"] is False, seen
    assert seen["tabs"] == ["home", "logs", "settings"]
    writes = [record["http"] for record in fake_tool.records() if record.get("http", {}).get("method") == "PUT"]
    assert [(write["path"], json.loads(write["body"])) for write in writes] == [("/settings", {"cache": False})]


def test_a_local_server_line_of_two_megabytes_is_cut_with_a_mark_and_its_escapes_are_shown(tmp_path, fake_tool, desktop):
    long_line = "x" * (2 * 1024 * 1024)
    steered = "\x1b[31mred\x1b[0m and \u202eevil.exe"
    fake_tool.script({"calls": {"app serve": {"stderr": long_line + "\n" + steered + "\n"}}})
    seen, _ = run_probe(tmp_path, fake_tool, desktop, LONG_LINES, "logs-long-lines-window.png")
    assert "probe_error" not in seen, seen
    assert seen["arrived"] and seen["searched"], seen
    # The file keeps the first mebibyte and says how much more there was.
    app_log = (tmp_path / "config" / "logs" / "app.log").read_text()
    kept = [line for line in app_log.splitlines() if "local server: xxx" in line]
    assert len(kept) == 1 and kept[0].endswith("x" * 1024 + "\u2026 (1048576 more bytes cut)"), kept[0][-80:]
    # The view draws what it can lay out at once, then says how much it left out of the line it holds.
    assert seen["long"]["cut"] == ["\u2026 (1,046,616 more characters not shown)"], seen["long"]
    assert seen["long"]["length"] < 2100 and not seen["long"]["overflows"], seen["long"]
    assert seen["steered"] == {"text": "local server: ESC[31mredESC[0m and U+202Eevil.exe",
                               "signs": ["ESC", "ESC", "U+202E"]}, seen["steered"]
