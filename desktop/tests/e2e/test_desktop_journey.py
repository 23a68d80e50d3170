"""The whole desktop program as a user meets it, in the real window under a virtual display with the fake tool and
its local server: start, sign in with the browser, open an app, switch role, view the logs, check for an update
and quit, leaving no process behind. Each screen is kept as a snapshot of the window."""
import ctypes
import datetime
import json
import shutil
import struct
import zlib

import pytest

from desktop_e2e import (ARTIFACTS, DESKTOP_PROBE, assert_ended_cleanly, desktop, fake_tool,  # noqa: F401
                         graphical_session, output_of, top_windows, wait_for, x11_library)
from desktop_e2e import probe_script
from test_desktop_shell import activate_menu_item, descendants, living, text_of

# The app the account offers, as the local server's /gallery lists it.
APP = {"project": "sales", "name": "index.html", "project_id": 7, "path": "app/index.html", "status": "ACTIVE",
       "error": None, "git_enabled": False, "default_branch": None, "owner_role": {"name": "analyst", "is_system": False},
       "created_by": {"id": 1, "name": "Fake User", "you": True}, "has_thumbnail": False, "has_readme": False,
       "description": "Sales by region", "business_contact": None, "technical_contact": None}

# Runs in the page from its load to the end of the journey. Each step waits for what the window shows, notes it in
# the program's log as "journey: <step>" and waits until the test has taken its snapshot and done what it does
# there, which the test says in the apps' log that the program follows: "journey: <step> done".
PROBE = probe_script("journey/probe.js")



def window_snapshot(display, window, path):
    """Writes what the display shows of the window as a PNG, read with XGetImage as the X server holds it."""
    x11 = x11_library()

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    _, _, width, height = window
    connection = x11.XOpenDisplay(display.encode())
    try:
        address = x11.XGetImage(connection, window[0], 0, 0, width, height, 0xFFFFFFFF, 2)
        image = XImage.from_address(address)
        assert image.bits_per_pixel == 32, image.bits_per_pixel
        pixels = ctypes.string_at(image.data, image.bytes_per_line * height)
        # What XDestroyImage, a macro, does for an image the server answered.
        x11.XFree(ctypes.c_void_p(image.data))
        x11.XFree(ctypes.c_void_p(address))
        rows = bytearray()
        for y in range(height):
            line = pixels[y * image.bytes_per_line:y * image.bytes_per_line + width * 4]
            row = bytearray(width * 3)
            row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            rows += b"\0" + row
    finally:
        x11.XCloseDisplay(connection)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


class Journey:
    """The test's side of the journey: it waits for each step the page notes, takes its snapshot, acts where the
    page cannot (the application menu), and lets the page go on."""

    def __init__(self, tmp_path, fake_tool, session, process):
        self.fake_tool, self.session, self.process = fake_tool, session, process
        self.app_log = tmp_path / "config" / "logs" / "app.log"
        self.apps_log = tmp_path / "config" / "logs" / "apps.log"
        self.script = {"profiles": [{"name": "work", "endpoint": "https://127.0.0.1:1", "token_store": "session",
                                     "default": True, "terminal_signed_in": False}],
                       "calls": {"auth desktop-token": {"errors": ["not_signed_in"]},
                                 "auth desktop-sign-in": {"approve_after": 0.5, "role_id": 1}},
                       "http": {"GET /gallery": {"body": {"apps": [APP]}}}}
        fake_tool.script(self.script)

    def reached(self, step):
        assert wait_for(lambda: f"] journey: {step}\n" in text_of(self.app_log)), \
            text_of(self.app_log)

    def window(self):
        windows = wait_for(lambda: [w for w in top_windows(self.session["DISPLAY"]) if w[1] == "Tolvane"])
        assert windows
        return windows[0]

    def shoot(self, step):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        window_snapshot(self.session["DISPLAY"], self.window(), ARTIFACTS / f"journey-{step}.png")

    def go_on(self, step):
        with open(self.apps_log, "a") as log:
            log.write(f"[{datetime.datetime.now().astimezone().isoformat(timespec='seconds')}] journey: {step} done\n")

    def choose(self, item):
        bus = {"DBUS_SESSION_BUS_ADDRESS": self.session["DBUS_SESSION_BUS_ADDRESS"]}
        assert wait_for(lambda: activate_menu_item(bus, self.process.pid, item)), item


def test_a_user_signs_in_opens_an_app_switches_role_views_logs_checks_for_updates_and_quits(
        tmp_path, fake_tool, desktop, graphical_session):
    missing = [tool for tool in ("gdbus", "xwininfo") if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"the journey needs {', '.join(missing)} (apt-get install libglib2.0-bin x11-utils)")
    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(PROBE)
    environment = {**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                   "TOLVANE_DESKTOP_PROBE_OUT": str(answer), "XDG_RUNTIME_DIR": str(tmp_path / "runtime"),
                   "HOME": str(tmp_path / "home")}
    process = desktop(environment, program=DESKTOP_PROBE)
    journey = Journey(tmp_path, fake_tool, graphical_session, process)
    for step, menu_item in [("connect", None), ("shell", None), ("app", None), ("role", "view-logs"),
                            ("logs", "check-updates"), ("update", None)]:
        journey.reached(step)
        journey.shoot(step)
        journey.go_on(step)
        if menu_item:
            journey.choose(menu_item)
    assert wait_for(answer.exists), output_of(process)
    seen = json.loads(answer.read_text())
    assert "probe_error" not in seen, seen

    assert seen["connect"] == {"title": "Sign in to work", "button": "Sign in with browser"}
    assert seen["shell"] == {"endpoint": "Connected: https://127.0.0.1:1 (profile work)"}
    assert seen["app"]["tabs"] == ["home", "sales/index.html"]
    assert seen["app"]["address"].endswith("/apps/sales/index.html/"), seen["app"]
    assert seen["role"]["role"] == "Role: admin", seen["role"]
    assert [(move["role_id"], move["started_in_this_window"]) for move in seen["role"]["moves"]] == [(2, True)]
    assert seen["logs"] == {"active": "logs", "signedIn": True}
    assert seen["update"] == {"title": "Software update", "headline": "Updates are off in a development build"}
    calls = [record["argv"][:2] for record in fake_tool.records() if "argv" in record]
    assert ["auth", "desktop-sign-in"] in calls and ["auth", "desktop-switch-role"] in calls, calls
    # The app was framed once in each role: its tab asked for a fresh address after the move.
    served = [record["http"]["path"] for record in fake_tool.records() if "http" in record]
    assert served.count("/app-url") >= 2 and served.count("/apps/sales/index.html/") >= 2, served

    # Quitting from the menu ends the program, its local server and every other process it started.
    children = descendants(process.pid)
    assert children
    journey.choose("quit")
    assert_ended_cleanly(process)
    assert wait_for(lambda: not (children & living())), children & living()
