"""The desktop program resolves the command-line tool once, notes it in app.log and stops when told."""
import os
import signal
import stat

import pytest

from desktop_e2e import (DESKTOP, FAKE_TOLVANE, STARTUP_GUARD, assert_ended_cleanly, desktop, fake_tool,  # noqa: F401
                         graphical_session, wait_for)


def app_log_text(path):
    return path.read_text() if path.exists() else ""


@pytest.mark.parametrize("case", ["TOLVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"])
def test_notes_which_tool_runs_in_the_config_directorys_log(tmp_path, fake_tool, desktop, case):
    environment = fake_tool.environment(tmp_path / "given")
    expected_config = {"TOLVANE_CONFIG_DIR": tmp_path / "given",
                       "XDG_CONFIG_HOME": tmp_path / "xdg" / "tolvane",
                       "HOME": tmp_path / "home" / ".config" / "tolvane"}[case]
    if case != "TOLVANE_CONFIG_DIR":
        environment["TOLVANE_CONFIG_DIR"] = ""
        environment["XDG_CONFIG_HOME"] = str(tmp_path / "xdg") if case == "XDG_CONFIG_HOME" else "relative/xdg"
        environment["HOME"] = str(tmp_path / "home")
    process = desktop(environment)
    app_log = expected_config / "logs" / "app.log"
    note = f"tolvane: {FAKE_TOLVANE}; config directory: {expected_config}"
    assert wait_for(lambda: note in app_log_text(app_log)), app_log_text(app_log)
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)


def test_ignores_an_empty_tolvane_bin(tmp_path, desktop):
    process = desktop({"TOLVANE_BIN": "", "TOLVANE_CONFIG_DIR": str(tmp_path)})
    app_log = tmp_path / "logs" / "app.log"
    shipped = DESKTOP.parent / "sidecar" / "tolvane" / "tolvane"
    note = f"tolvane: MISSING \u2014 nothing at {shipped}"
    assert wait_for(lambda: note in app_log_text(app_log)), app_log_text(app_log)
    process.send_signal(signal.SIGINT)
    assert_ended_cleanly(process)


@pytest.mark.parametrize("form", ["absolute", "relative", "bare"])
def test_notes_the_file_tolvane_bin_names_however_it_is_given(tmp_path, fake_tool, desktop, form):
    environment = fake_tool.environment(tmp_path / "config")
    given = {"absolute": str(FAKE_TOLVANE), "relative": os.path.join("fake_tolvane", "tolvane"), "bare": "tolvane"}[form]
    environment["TOLVANE_BIN"] = given
    if form == "bare":
        environment["PATH"] = str(FAKE_TOLVANE.parent) + os.pathsep + os.environ.get("PATH", "")
    process = desktop(environment, cwd=str(FAKE_TOLVANE.parent.parent))
    app_log = tmp_path / "config" / "logs" / "app.log"
    note = f"tolvane: {FAKE_TOLVANE}; config directory:"
    assert wait_for(lambda: note in app_log_text(app_log)), app_log_text(app_log)
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)


def test_keeps_its_log_to_the_user_and_says_once_when_it_cannot(tmp_path, desktop):
    process = desktop({"TOLVANE_CONFIG_DIR": str(tmp_path / "config")})
    app_log = tmp_path / "config" / "logs" / "app.log"
    assert wait_for(lambda: app_log_text(app_log))
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)
    assert [stat.S_IMODE(os.stat(path).st_mode) for path in (tmp_path / "config", app_log.parent, app_log)] == \
        [0o700, 0o700, 0o600]

    (tmp_path / "a-file").write_text("")
    refused = desktop({"TOLVANE_CONFIG_DIR": str(tmp_path / "a-file")})
    said = ""
    # Other lines (a busy display's warnings) may come first; the refusal is one whole line.
    while not said.endswith("\n") or "cannot be written" not in said:
        read = refused.stderr.read(1)
        if not read:
            break
        said += read
    refused.send_signal(signal.SIGTERM)
    said += refused.communicate(timeout=STARTUP_GUARD)[1]
    assert said.count("cannot be written") == 1, said
