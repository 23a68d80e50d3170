"""Fixtures and helpers of the desktop program's end-to-end tests: the built program and the fake command-line tool.

Imported by name rather than kept in a conftest.py, so that they never shadow the extension tests' conftest module."""
import ctypes
import ctypes.util
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

import pytest

REPO_DIR = pathlib.Path(__file__).resolve().parents[3]
BUILD_DIR = pathlib.Path(os.environ.get("TOLVANE_BUILD_DIR", REPO_DIR / "build"))
DESKTOP = BUILD_DIR / "desktop" / "tolvane_desktop"
# The same program, able to run a test's script in its page once it has loaded and to take a snapshot of it.
DESKTOP_PROBE = BUILD_DIR / "desktop" / "tolvane_desktop_probe"
ARTIFACTS = BUILD_DIR / "desktop-artifacts"
FAKE_TOLVANE = REPO_DIR / "desktop" / "tests" / "fake_tolvane" / "tolvane"
# The scripts the tests run in the program's page, each in a file of its own: the body of an async function that the
# probe build calls in the page.
PROBES = pathlib.Path(__file__).resolve().parent / "probes"


def probe_script(name):
    """The text of the page script `name` under probes/."""
    return (PROBES / name).read_text()


# How long a wait for the program (to come up, to answer, to end) may last before it counts as a hang. Only a guard: a
# machine busy with other builds and browsers can take many seconds to start a web view, and a test never waits it
# out when all is well.
STARTUP_GUARD = 120

# The page resumes the stored default profile when it starts. In a fake tool's script this makes the first
# `auth desktop-token` call, that resume's, find no sign-in, so that the window opens on the connect screen as on a
# first start; later calls answer. A fake tool's script holds it until the test writes its own.
NOTHING_TO_RESUME = {"auth desktop-token": {"errors": ["not_signed_in"]}}
# A probe's first step: the page's own start-up has come to the connect screen or the shell.
BOOTED = probe_script("common/booted.js")
# A probe's step after BOOTED on the connect screen: connects as a user does and waits for the shell. The page's own
# connect, not a probe's call behind its back, must start the server: the screen's watch for sign-ins made elsewhere
# takes a probe's token for one and starts a server of its own.
CONNECTED = probe_script("common/connected.js")


def top_windows(display):
    """(id, title, width, height) of every named window on the display."""
    listing = subprocess.run(["xwininfo", "-root", "-tree"], env={**os.environ, "DISPLAY": display},
                             capture_output=True, text=True).stdout
    found = re.findall(r'^\s+(0x[0-9a-f]+) "([^"]*)": \(.*?\)\s+(\d+)x(\d+)\+', listing, re.M)
    return [(int(window, 16), title, int(width), int(height)) for window, title, width, height in found]


def program_windows(display, process):
    """The program's top windows once it has shown one; fails with its output should it end first."""
    windows = wait_for(lambda: [w for w in top_windows(display) if w[1] == "Tolvane"] or process.poll() is not None,
                       seconds=STARTUP_GUARD)
    assert windows is not True and windows, f"no window; the program ended with {process.poll()}: " + output_of(process)
    return windows


def output_of(process):
    """What the program wrote on its standard error, for a failure's message: stops it first, since the pipe of a
    program still running does not end."""
    if process.poll() is None:
        process.kill()
        process.wait(timeout=STARTUP_GUARD)
    return process.stderr.read()


def assert_ended_cleanly(process):
    """Waits for the program to end once told to; fails with how it ended and what it said when that was not 0."""
    code = process.wait(timeout=STARTUP_GUARD)
    assert code == 0, f"the program ended with {code}: " + process.stderr.read()


def wait_for(condition, seconds=STARTUP_GUARD):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return condition()


class FakeTool:
    """The fake tool's script and record for one test."""

    def __init__(self, folder):
        self.script_file = folder / "script.json"
        self.record_file = folder / "record.jsonl"
        self.script({"calls": dict(NOTHING_TO_RESUME)})

    def script(self, script):
        self.script_file.write_text(json.dumps(script))

    def records(self):
        if not self.record_file.exists():
            return []
        return [json.loads(line) for line in self.record_file.read_text().splitlines()]

    def environment(self, config_dir):
        return {"TOLVANE_BIN": str(FAKE_TOLVANE), "TOLVANE_CONFIG_DIR": str(config_dir),
                "TOLVANE_FAKE_SCRIPT": str(self.script_file), "TOLVANE_FAKE_RECORD": str(self.record_file)}


@pytest.fixture
def fake_tool(tmp_path):
    return FakeTool(tmp_path)


def _started_with_announcement(command):
    """Starts a server that writes one line naming where it listens on its standard output; answers both."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline().strip()
    if not line:
        process.kill()
        process.wait(timeout=STARTUP_GUARD)
        pytest.skip(f"{command[0]} did not start")
    return process, line


@pytest.fixture(scope="session")
def graphical_session():
    """A virtual X display and a D-Bus session bus of their own for the whole run, as a user's desktop gives them."""
    missing = [name for name in ("Xvfb", "dbus-daemon", "dbus-run-session") if shutil.which(name) is None]
    if missing:
        pytest.skip(f"the desktop window needs {', '.join(missing)} (apt-get install xvfb xauth dbus dbus-x11)")
    display, number = _started_with_announcement(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"])
    bus, address = _started_with_announcement(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
    environment = {"DISPLAY": f":{number}", "DBUS_SESSION_BUS_ADDRESS": address, "GDK_BACKEND": "x11",
                   "WAYLAND_DISPLAY": None, "NO_AT_BRIDGE": "1"}
    if os.geteuid() == 0:
        # WebKit's sandbox cannot start as root, as in the containers these tests run in.
        environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    yield environment
    for process in (bus, display):
        process.terminate()
        process.wait(timeout=STARTUP_GUARD)


def send_client_message(display, window, message_type, data, to_window_manager=False):
    """Sends the window an X client message, as a window manager or a pager does; a text among the data is an atom's
    name. Sent to the window manager through the root window when asked, to the window itself otherwise."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    connection = x11.XOpenDisplay(display.encode())
    message = ClientMessage(type=33, window=window, format=32,
                            message_type=x11.XInternAtom(connection, message_type.encode(), 0))
    for at, value in enumerate(data):
        message.data[at] = x11.XInternAtom(connection, value.encode(), 0) if isinstance(value, str) else value
    if to_window_manager:
        # SubstructureNotifyMask | SubstructureRedirectMask: what a window manager listens to on the root window.
        x11.XSendEvent(connection, x11.XDefaultRootWindow(connection), 0, (1 << 19) | (1 << 20), ctypes.byref(message))
    else:
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(message))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


@pytest.fixture(scope="session")
def managed_session(graphical_session):
    """A virtual X display of its own run by a window manager (Debian's metacity), as a user's desktop has one: the
    window is framed, focused and sized by it, and keys and clicks reach the window as they reach a user's."""
    missing = [name for name in ("metacity", "xdotool") if shutil.which(name) is None]
    if missing:
        pytest.skip(f"driving a managed window needs {', '.join(missing)} (apt-get install metacity xdotool)")
    display, number = _started_with_announcement(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"])
    environment = {**graphical_session, "DISPLAY": f":{number}"}
    manager_environment = {**os.environ, **environment}
    manager_environment.pop("WAYLAND_DISPLAY", None)
    manager = subprocess.Popen(["metacity", "--replace", "--sm-disable"], env=manager_environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield environment
    for process in (manager, display):
        process.terminate()
        process.wait(timeout=STARTUP_GUARD)


def x11_library():
    """libX11 with the signatures of the calls the tests make on it."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    return x11


class Screen:
    """What a user does to the program's window on a managed display with the keyboard and the mouse, and what
    the display then shows of the program."""

    def __init__(self, display):
        self.display = display

    def run(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True).stdout

    def window(self, process):
        """The program's main window once the window manager has mapped it."""
        found = wait_for(lambda: self.run("search", "--onlyvisible", "--name", "^Tolvane$").split()
                         or process.poll() is not None)
        assert found is not True and found, "no window: " + output_of(process)
        return found[0]

    def keys(self, window, *keys):
        self.run("windowactivate", "--sync", window)
        for key in keys:
            self.run("key", "--clearmodifiers", key)

    def click(self, window, x, y, button=1):
        self.run("windowactivate", "--sync", window)
        self.run("mousemove", "--window", window, str(x), str(y), "click", str(button))

    def right_click(self, window, x, y):
        self.click(window, x, y, button=3)

    def popup_menus(self):
        """The windows of the program shown over everything: a native menu's surface."""
        windows = self.run("search", "--onlyvisible", "--class", "tolvane_desktop").split()
        return [window for window in windows if "Override Redirect State: yes" in subprocess.run(
            ["xwininfo", "-id", window], env={**os.environ, "DISPLAY": self.display}, capture_output=True,
            text=True).stdout]

    def geometry(self, window):
        """(x, y, width, height) of the window's inside."""
        said = subprocess.run(["xwininfo", "-id", window], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True).stdout
        value = {name: int(re.search(rf"{name}:\s+(-?\d+)", said).group(1))
                 for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return (value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"], value["Height"])

    def frame(self, window):
        """(x, y, width, height) of the window with the frame the window manager put round it."""
        x, y, width, height = self.geometry(window)
        said = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True).stdout
        extents = [int(value) for value in re.findall(r"\d+", said.partition("=")[2])] or [0, 0, 0, 0]
        left, right, top, bottom = extents
        return x - left, y - top, width + left + right, height + top + bottom

    def normal_hints(self, window):
        said = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True).stdout
        minimum = re.search(r"program specified minimum size: (\d+) by (\d+)", said)
        return {"minimum": (int(minimum.group(1)), int(minimum.group(2))) if minimum else None}

    def maximize(self, window, on):
        """Asks the window manager to maximise the window or to restore it, as its title bar's button does."""
        send_client_message(self.display, int(window), "_NET_WM_STATE",
                            [1 if on else 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 1],
                            to_window_manager=True)

    def brightness(self, window, x, y):
        """How bright the window shows one of its points, from 0 to 1 (its pixel as the display holds it)."""
        x11 = x11_library()

        class Image(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]

        connection = x11.XOpenDisplay(self.display.encode())
        # AllPlanes, ZPixmap: a 24-bit display keeps each pixel as blue, green and red bytes.
        image = x11.XGetImage(connection, int(window), x, y, 1, 1, 0xFFFFFFFF, 2)
        blue, green, red = (Image.from_address(image).data[at] for at in range(3)) if image else (0, 0, 0)
        x11.XCloseDisplay(connection)
        return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255

    def maximized(self, window):
        said = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=True).stdout
        return "_NET_WM_STATE_MAXIMIZED_HORZ" in said and "_NET_WM_STATE_MAXIMIZED_VERT" in said


@pytest.fixture
def screen(managed_session):
    return Screen(managed_session["DISPLAY"])


def noted(app_log, prefix, unless=None):
    """The rest of the first line of the log after "] " + prefix, once there is one. Given `unless`, which says that
    the note can no longer come (a probe that answered), it is waited for until either, however long the page's own
    start-up waits make that on a busy machine."""
    def found():
        text = app_log.read_text() if app_log.exists() else ""
        match = re.search(r"\] " + re.escape(prefix) + r"(.*)\n", text)
        return [match.group(1)] if match else (unless is not None and unless() and [None])
    rest = wait_for(found, seconds=STARTUP_GUARD if unless is None else 3 * STARTUP_GUARD)
    return rest[0] if rest else None


@pytest.fixture
def desktop(graphical_session, tmp_path):
    """Starts the desktop program (or another build of it) in the graphical session with changes to its environment
    (None removes a variable), in the given working directory; stops it after. The page's storage is the test's own,
    so that what one test chose (a layout, a theme) never reaches another."""
    started = []

    def start(changes, cwd=None, program=DESKTOP):
        environment = dict(os.environ)
        for name, value in {**graphical_session, "XDG_DATA_HOME": str(tmp_path / "data"), **changes}.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        process = subprocess.Popen([str(program)], env=environment, cwd=cwd, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        started.append(process)
        return process

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=STARTUP_GUARD)


def run_probe(tmp_path, fake_tool, desktop, script, snapshot_name):
    """Runs `script` in the page of the program's probe build once the page's start-up has settled, then stops the
    program; answers what the script returned and the snapshot of the window, kept as a test artifact under
    `snapshot_name`."""
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + script)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    snapshot = ARTIFACTS / snapshot_name
    for stale in (answer, snapshot):
        stale.unlink(missing_ok=True)
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                   "TOLVANE_DESKTOP_PROBE_OUT": str(answer), "TOLVANE_DESKTOP_SNAPSHOT": str(snapshot)}
    process = desktop(environment, program=DESKTOP_PROBE)
    assert wait_for(lambda: answer.exists() and snapshot.exists()), output_of(process)
    process.send_signal(signal.SIGTERM)
    assert_ended_cleanly(process)
    return json.loads(answer.read_text()), snapshot
