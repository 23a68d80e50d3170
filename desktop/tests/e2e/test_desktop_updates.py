"""The update dialog in the real window over a release feed on a loopback port, with the program run as an AppImage
and a key of the test's own: a release whose signature is not a minisign signature is refused before anything is
downloaded and said to be refused, and a check of the same feed keeps the refusal; once the feed changes the
release is offered again, and a package its signature does not verify is refused after its one download and not
offered again while the feed stays."""

import base64
import json
import subprocess
import sys

import pytest

from desktop_e2e import (ARTIFACTS, BOOTED, DESKTOP_PROBE, REPO_DIR, STARTUP_GUARD, desktop, fake_tool,  # noqa: F401
                         graphical_session, noted, output_of, wait_for)
from desktop_e2e import probe_script

FEED_SERVER = REPO_DIR / "desktop" / "tests" / "unit" / "update_feed_server.py"
PACKAGE = "/Tolvane.AppImage"

PROBE = probe_script("updates/probe.js")


def release(port, signature):
    return json.dumps({"version": "0.7.2", "notes": "Faster starts", "pub_date": "2026-02-28T12:00:00Z",
                       "platforms": {"linux-x86_64-appimage": {"url": f"https://127.0.0.1:{port}{PACKAGE}",
                                                               "signature": signature}}})


@pytest.fixture
def feed(tmp_path):
    """The release feed and package server of the updater's unit tests, over HTTPS with a CA of its own."""
    folder = tmp_path / "feed"
    folder.mkdir(mode=0o700)
    server = subprocess.Popen([sys.executable, str(FEED_SERVER), str(folder)], stdout=subprocess.PIPE, text=True)
    started = json.loads(server.stdout.readline())
    yield folder, started["port"], started["ca"]
    server.kill()
    server.wait(timeout=STARTUP_GUARD)


@pytest.fixture
def key(tmp_path):
    """A minisign key pair of this test's own: its folder, and the public key as the program is configured with it."""
    folder = tmp_path / "key"
    folder.mkdir(mode=0o700)
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "key.pub"), "-s", str(folder / "key.sec")],
                   check=True, capture_output=True)
    return folder, base64.b64encode((folder / "key.pub").read_bytes()).decode()


def signed(key, package):
    """A minisign signature of the package, as a feed carries it."""
    signature = key / "package.minisig"
    subprocess.run(["minisign", "-S", "-s", str(key / "key.sec"), "-m", str(package), "-x", str(signature),
                    "-t", "version:0.7.2\tfile:Tolvane.AppImage"], check=True, capture_output=True)
    return base64.b64encode(signature.read_bytes()).decode()


def test_a_refused_release_is_said_to_be_refused_and_offered_again_only_when_the_feed_changes(
        tmp_path, fake_tool, desktop, feed, key):
    folder, port, ca = feed
    key_folder, public_key = key
    appimage = tmp_path / "Tolvane.AppImage"
    appimage.write_text("#!/bin/sh\n")
    appimage.chmod(0o755)
    package, signed_package = tmp_path / "package", tmp_path / "signed"
    package.write_text("#!/bin/sh\necho 0.7.2\n")
    # Signed, but not what the feed serves.
    signed_package.write_text("#!/bin/sh\necho 0.7.2 as signed\n")
    routes = folder / "routes.json"
    routes.write_text(json.dumps({"/update.json": [{"status": 200, "body": release(port, "x")}],
                                  PACKAGE: [{"status": 200, "file": str(package)}]}))

    probe, answer = tmp_path / "probe.js", tmp_path / "probe.json"
    probe.write_text(BOOTED + PROBE)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    snapshot = ARTIFACTS / "update-refused-window.png"
    snapshot.unlink(missing_ok=True)
    process = desktop({**fake_tool.environment(tmp_path / "config"), "TOLVANE_DESKTOP_PROBE": str(probe),
                       "TOLVANE_DESKTOP_PROBE_OUT": str(answer), "TOLVANE_DESKTOP_SNAPSHOT": str(snapshot),
                       "TOLVANE_DESKTOP_FEED_CA": ca,
                       "TOLVANE_DESKTOP_FEED_KEY": public_key,
                       "APPIMAGE": str(appimage), "TOLVANE_UPDATE_ENDPOINT": f"https://127.0.0.1:{port}/update.json"},
                      program=DESKTOP_PROBE)
    app_log = tmp_path / "config" / "logs" / "app.log"
    assert noted(app_log, "probe: refused twice") is not None, output_of(process)
    requests = folder / "requests.log"
    assert f"GET {PACKAGE}" not in requests.read_text(), "a release refused by its feed is not downloaded"
    republished = release(port, signed(key_folder, signed_package))
    routes.write_text(json.dumps({"/update.json": [{"status": 200, "body": republished}],
                                  PACKAGE: [{"status": 200, "file": str(package)}]}))
    assert wait_for(lambda: answer.exists() and snapshot.exists()), output_of(process)
    seen = json.loads(answer.read_text())
    process.terminate()
    assert "probe_error" not in seen, seen

    # Refused again until a new release is published: what it offers is a check, not the same again.
    assert seen["refused"] == {"headline": "Version 0.7.2 was refused",
                               "detail": "The update's signature is not a minisign signature",
                               "action": "Check for updates"}
    assert seen["again"] == {"state": "failed", "version": "0.7.2", "stage": "refused",
                             "reason": "the update's signature is not a minisign signature"}
    assert seen["offered"] == {"headline": "Version 0.7.2 is available", "detail": "Faster starts",
                               "action": "Download update"}
    not_verified = "the update's signature does not verify against the update public key"
    assert seen["downloaded"]["detail"] == not_verified[0].upper() + not_verified[1:], seen
    # The keyboard left the download's button while it was gone and is on the check that took its place.
    assert seen["keyboardAfterDownload"] == "update-panel-action", seen
    assert seen["checked"] == {"state": "failed", "version": "0.7.2", "stage": "refused", "reason": not_verified}
    assert seen["shown"]["headline"] == "Version 0.7.2 was refused"
    assert requests.read_text().count(f"GET {PACKAGE}") == 1
