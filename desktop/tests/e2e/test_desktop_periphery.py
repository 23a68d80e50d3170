"""The desktop's periphery in the running program: the agents and PATH outcomes the page hears, a file the page
hands over as bytes and an app's download landing whole where the user chose, and an app's print snapshot in its own print window."""
import json

from desktop_e2e import (BOOTED, CONNECTED, DESKTOP_PROBE, assert_ended_cleanly, desktop, fake_tool,  # noqa: F401
                         graphical_session, output_of, top_windows, wait_for)
from desktop_e2e import probe_script
from test_desktop_shell import ask_to_close

PROBE = probe_script("periphery/probe.js")


def test_set_up_reaches_the_page_and_a_saved_file_lands_whole(tmp_path, fake_tool, desktop):
    home = tmp_path / "home"
    (home / ".claude").mkdir(parents=True)
    chosen = tmp_path / "chosen"
    chosen.mkdir()
    target, downloaded = chosen / "report 2024.csv", chosen / "rows.csv"
    target.write_text("the old contents")
    downloaded.write_text("the old rows")
    # The tool answers once the probe listens, so that it hears what the set-up tells the page.
    listening = {"file": str(tmp_path / "config" / "logs" / "app.log"), "text": "] the probe listens\n"}
    fake_tool.script({"calls": {"agent setup": {"after_text": listening},
                                "path install": {"after_text": listening,
                                                 "stdout": json.dumps({"notices": ["open a new shell"]})}}})
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(PROBE)
    environment = {**fake_tool.environment(tmp_path / "config"), "HOME": str(home),
                   "TOLVANE_DESKTOP_PROBE": str(probe), "TOLVANE_DESKTOP_PROBE_OUT": str(answer),
                   "TOLVANE_DESKTOP_SAVE_IN": str(chosen), "XDG_RUNTIME_DIR": str(tmp_path / "runtime")}
    process = desktop(environment, program=DESKTOP_PROBE)
    assert wait_for(answer.exists), output_of(process)
    result = json.loads(answer.read_text())

    assert result["saved"] == {"value": str(target)}
    assert target.read_bytes() == b"a,b\n\x00\xff"
    assert sorted(result["heard"]) == [["agents-configured", {"configured": ["claude-code"], "failed": []}],
                                       ["path-configured", {"notice": "open a new shell"}]]
    calls = [record["argv"] for record in fake_tool.records() if "argv" in record]
    assert ["agent", "setup", "claude-code", "--yes"] in calls
    assert ["path", "install", "--unless-opted-out"] in calls
    log = (tmp_path / "config" / "logs" / "app.log")
    assert wait_for(lambda: log.exists() and "saved a file from an app to" in log.read_text())
    assert "tolvane on PATH, left to the user: open a new shell" in log.read_text()
    assert wait_for(lambda: f"saved an app's download to {downloaded}" in log.read_text()), log.read_text()
    assert downloaded.read_text() == "id,name\n1,one\n"
    staging_roots = list((tmp_path / "runtime").iterdir())
    assert len(staging_roots) == 1 and staging_roots[0].stat().st_mode & 0o777 == 0o700
    assert list(staging_roots[0].iterdir()) == []


PRINT_PROBE = (BOOTED + probe_script("periphery/print_probe_1.js") + CONNECTED
               + probe_script("periphery/print_probe_2.js"))


def test_a_print_snapshot_opens_one_print_window_that_prints_once_and_stays(tmp_path, fake_tool, desktop,
                                                                             graphical_session):
    probe, answer, printed = tmp_path / "probe.js", tmp_path / "probe.json", tmp_path / "printed.txt"
    probe.write_text(PRINT_PROBE)
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                   "TOLVANE_DESKTOP_PROBE_OUT": str(answer), "TOLVANE_DESKTOP_PRINTED": str(printed)}
    process = desktop(environment, program=DESKTOP_PROBE)
    assert wait_for(answer.exists), output_of(process)
    result = json.loads(answer.read_text())
    base = result["base"]
    localhost = base.replace("127.0.0.1", "localhost") + "/print-snapshots/a/b"

    assert result["unstarted"] == {"error": "server not started"}
    assert result["elsewhere"] == {"error": f"refused to print {localhost}: not a print snapshot of this server"}
    assert result["printed"] == {"value": None}
    assert result["again"] == {"error": "a print window is already open; close it to print again"}
    assert wait_for(printed.exists)
    assert wait_for(lambda: any(title == "Print — Sales" for _, title, _, _ in top_windows(graphical_session["DISPLAY"])))
    # The snapshot tries to leave at once when loaded; the window tells the probe it stayed.
    elsewhere = "refused " + base + "/elsewhere"
    assert wait_for(lambda: elsewhere in printed.read_text().splitlines()), printed.read_text()
    assert sorted(printed.read_text().splitlines()) == [base + "/print-snapshots/a/b", elsewhere]
    paths = [record["http"]["path"] for record in fake_tool.records() if "http" in record]
    assert paths.count("/print-snapshots/a/b") == 1 and "/elsewhere" not in paths
    log = (tmp_path / "config" / "logs" / "app.log").read_text()
    assert "a print window is already open; close it to print again" in log
    assert f"refused to print {localhost}" in log

    # The print window goes with the main window: closing that one ends the program.
    display = graphical_session["DISPLAY"]
    main = [window for window, title, _, _ in top_windows(display) if title == "Tolvane"]
    ask_to_close(display, main[0])
    assert_ended_cleanly(process)
