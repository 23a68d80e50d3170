"""How the program shows itself to the desktop: its icon on the window, and the icon and desktop entry it installs
under its application id."""
import configparser
import os
import re
import shutil
import struct
import subprocess

import pytest

from desktop_e2e import BUILD_DIR, desktop, fake_tool, graphical_session, program_windows, wait_for  # noqa: F401

APPLICATION_ID = "com.tolvane.desktop"
# The sizes X11 carries on a window; the icon theme has 256 too.
WINDOW_ICON_SIZES = [16, 32, 48, 64, 128]


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def test_the_window_carries_the_programs_icon_in_every_size(tmp_path, fake_tool, desktop, graphical_session):
    if shutil.which("xwininfo") is None or shutil.which("xprop") is None:
        pytest.skip("reading the window's icon needs xwininfo and xprop (apt-get install x11-utils)")
    display = graphical_session["DISPLAY"]
    process = desktop(fake_tool.environment(tmp_path / "config"))
    windows = program_windows(display, process)
    assert windows

    def icons():
        said = subprocess.run(["xprop", "-id", str(windows[0][0]), "_NET_WM_ICON"], capture_output=True, text=True,
                              env={**os.environ, "DISPLAY": display}).stdout
        return sorted(int(width) for width, height in re.findall(r"Icon \((\d+) x (\d+)\)", said) if width == height)

    assert wait_for(lambda: icons() == WINDOW_ICON_SIZES), icons()


def test_installs_its_icon_and_desktop_entry_under_its_application_id(tmp_path):
    if shutil.which("cmake") is None:
        pytest.skip("installing needs cmake")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--component", "desktop", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    assert (prefix / "bin" / "tolvane_desktop").is_file()
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(prefix / "share" / "applications" / f"{APPLICATION_ID}.desktop")
    fields = entry["Desktop Entry"]
    assert (fields["Type"], fields["Name"], fields["Exec"], fields["Icon"]) == \
        ("Application", "Tolvane", "tolvane_desktop", APPLICATION_ID)
    hicolor = prefix / "share" / "icons" / "hicolor"
    installed = {folder.name: png_size(folder / "apps" / f"{APPLICATION_ID}.png") for folder in hicolor.iterdir()}
    assert installed == {"16x16": (16, 16), "32x32": (32, 32), "48x48": (48, 48), "64x64": (64, 64),
                         "128x128": (128, 128), "128x128@2": (256, 256)}
    if shutil.which("desktop-file-validate"):
        subprocess.run(["desktop-file-validate", str(prefix / "share" / "applications" / f"{APPLICATION_ID}.desktop")],
                       check=True)
