"""What the running program leaves behind, how many of it run and what it says when its server is gone: a program
killed outright takes the tool's whole tree with it, a second start hands over to the first window instead of
opening another, and a server the supervisor gave up on shows as not connected with the control to reconnect."""
import ctypes
import ctypes.util
import json
import os
import shutil
import signal

import pytest

from desktop_e2e import (BOOTED, DESKTOP_PROBE, STARTUP_GUARD, assert_ended_cleanly, desktop, fake_tool,  # noqa: F401
                         graphical_session, output_of, program_windows, top_windows, wait_for)
from desktop_e2e import probe_script
from test_desktop_shell import living


def group_members(group):
    """The living processes, zombies aside, whose process group is `group`."""
    def group_of(pid):
        try:
            return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[2])
        except OSError:
            return None
    return {pid for pid in living() if group_of(pid) == group}


def serves(fake_tool):
    return [record for record in fake_tool.records() if record.get("call") == "app serve"]


def grandchildren(fake_tool):
    return [record["pid"] for record in fake_tool.records() if "grandchild_of" in record]


def test_a_program_killed_outright_leaves_nothing_of_the_tool_running(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {"app serve": {"grandchildren": 2}}})
    process = desktop(fake_tool.environment(tmp_path / "config"))
    assert wait_for(lambda: len(grandchildren(fake_tool)) == 2), fake_tool.records()
    server = serves(fake_tool)[0]
    assert server["pgid"] == server["pid"]
    left = {server["pid"], *grandchildren(fake_tool)}
    assert left <= living()

    process.kill()
    process.wait(timeout=STARTUP_GUARD)
    assert wait_for(lambda: not (left & living()) and not group_members(server["pgid"])), \
        (left & living(), group_members(server["pgid"]))


class Focus:
    """The X server's input focus, read and set as a window manager would."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                            ctypes.POINTER(ctypes.c_int)]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = self.x11.XOpenDisplay(display.encode())

    def window(self):
        focused, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.connection, ctypes.byref(focused), ctypes.byref(revert))
        return focused.value

    def drop(self):
        # PointerRoot: no window holds the focus.
        self.x11.XSetInputFocus(self.connection, 1, 0, 0)
        self.x11.XSync(self.connection, 0)

    def close(self):
        self.x11.XCloseDisplay(self.connection)


def test_a_second_start_raises_the_first_window_and_starts_nothing_of_its_own(tmp_path, fake_tool, desktop,
                                                                              graphical_session):
    if shutil.which("xwininfo") is None:
        pytest.skip("finding the window from a test needs xwininfo (apt-get install x11-utils)")
    display = graphical_session["DISPLAY"]
    # The page resumes the signed-in default profile: the first start runs a local server.
    fake_tool.script({"calls": {}})
    environment = fake_tool.environment(tmp_path / "config")
    first = desktop(environment)
    windows = program_windows(display, first)
    assert len(windows) == 1
    assert wait_for(lambda: len(serves(fake_tool)) == 1), fake_tool.records()
    focus = Focus(display)
    try:
        focus.drop()
        assert focus.window() != windows[0][0]

        second = desktop(environment)
        assert_ended_cleanly(second)
        assert wait_for(lambda: focus.window() == windows[0][0]), hex(focus.window())
    finally:
        focus.close()
    assert first.poll() is None
    assert [w[0] for w in top_windows(display) if w[1] == "Tolvane"] == [windows[0][0]]
    assert len(serves(fake_tool)) == 1
    app_log = (tmp_path / "config" / "logs" / "app.log").read_text()
    assert app_log.count(" starting: ") == 1, app_log


# Waits in the page until the status bar offers its control, then says what the status bar shows.
GIVEN_UP = probe_script("lifetime/given_up.js")


def test_a_server_given_up_on_shows_not_connected_with_its_reconnect(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {}})
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + GIVEN_UP)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                       "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}, program=DESKTOP_PROBE)
    app_log = tmp_path / "config" / "logs" / "app.log"
    # The first server and three restarts, each killed once it listens: the supervisor gives up on the fourth exit.
    # Each one is killed by its own record: the program notes a restart before the new server has written its record.
    for started, up in enumerate(["] the local server is listening on port ", "(attempt 1)\n", "(attempt 2)\n",
                                  "(attempt 3)\n"], start=1):
        assert wait_for(lambda up=up, started=started: app_log.exists() and up in app_log.read_text()
                        and len(serves(fake_tool)) >= started), up
        os.kill(serves(fake_tool)[started - 1]["pid"], signal.SIGKILL)
    assert wait_for(answer.exists), output_of(process)
    shown = json.loads(answer.read_text())
    # What to do is read whole, and what the program logged of it is the line's tooltip.
    assert shown["message"] == "The local server stopped. Reconnect to try again." and not shown["cut"], shown
    assert shown["details"] == "The local server stopped: it keeps stopping.", shown
    assert shown["endpoint"].startswith("Not connected: "), shown
    assert shown["action"] == "Reconnect"
    assert len(serves(fake_tool)) == 4


# Says what the connect screen shows once the boot has landed on it, before anything is pressed.
LANDED = probe_script("lifetime/landed.js")


def test_a_tool_that_fails_at_boot_is_shown_with_its_reason_at_once(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {"app serve": {"exit_early": True, "stderr": "Error: the cache folder is locked\n",
                                              "exit": 2}}})
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + LANDED)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                       "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}, program=DESKTOP_PROBE)
    assert wait_for(answer.exists), output_of(process)
    shown = json.loads(answer.read_text())
    assert shown["connect"]
    assert shown["error"] and "the cache folder is locked" in shown["error"], shown
    assert len(serves(fake_tool)) == 1


# Presses the booting screen's Cancel as soon as it shows, then says where the page landed.
CANCELLED = probe_script("lifetime/cancelled.js")


def test_a_start_that_hangs_can_be_cancelled_and_leaves_nothing_running(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {"app serve": {"silent": True, "grandchildren": 1, "stderr": "serving soon\n"}}})
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(CANCELLED)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                       "TOLVANE_DESKTOP_PROBE_OUT": str(answer)}, program=DESKTOP_PROBE)
    assert wait_for(answer.exists), output_of(process)
    assert json.loads(answer.read_text()) == {"offered": True, "connect": True, "error": None}
    started = {record["pid"] for record in fake_tool.records() if record.get("call") == "app serve"}
    started |= set(grandchildren(fake_tool))
    assert len(started) == 2
    assert wait_for(lambda: not (started & living())), started & living()
    assert process.poll() is None


def test_without_a_session_bus_a_second_start_on_the_same_folder_starts_nothing(tmp_path, fake_tool, desktop,
                                                                                graphical_session):
    fake_tool.script({"calls": {}})
    environment = {**fake_tool.environment(tmp_path / "config"), "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
    first = desktop(environment)
    assert len(program_windows(graphical_session["DISPLAY"], first)) == 1
    assert wait_for(lambda: len(serves(fake_tool)) == 1), fake_tool.records()

    second = desktop(environment)
    assert second.wait(timeout=STARTUP_GUARD) == 1
    assert "already running" in second.stderr.read()
    assert first.poll() is None
    assert len(serves(fake_tool)) == 1
    app_log = (tmp_path / "config" / "logs" / "app.log").read_text()
    assert app_log.count(" starting: ") == 1, app_log
