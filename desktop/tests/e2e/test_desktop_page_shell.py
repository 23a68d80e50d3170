"""The shell's tabs and framed app panes in the real window: an app framed from 127.0.0.1 in a tab, which can
reach neither the shell's document nor its bridge, an address the pane refuses, and a role move that ends the
old page before the new one starts; the list of all apps as tiles and rows with an app's detail panel, and an
app opened from its tile into a tab."""
import http.server
import json
import threading

from desktop_e2e import desktop, fake_tool, graphical_session, run_probe  # noqa: F401
from desktop_e2e import probe_script

# Served from 127.0.0.1: tries the shell's document and bridge through its parent, and tells what it could read
# of the frames beside it, as an app of the role left might try on the new role's page.
APP_PAGE = b"""<!doctype html><p>A stub app.</p><script>
const tries = {
  parentDocument: () => parent.document.title,
  topDocument: () => top.document.title,
  parentBridge: () => parent.__TOLVANE__.invoke("disconnect"),
};
const seen = {};
for (const [name, attempt] of Object.entries(tries)) {
  try { attempt(); seen[name] = "reached"; } catch (error) { seen[name] = "failed"; }
}
seen.readableSiblings = Array.from({ length: parent.frames.length }, (_, at) => parent.frames[at])
  .filter((frame) => frame !== window)
  .flatMap((frame) => { try { return frame.document ? [frame.location.href] : []; } catch (refused) { return []; } });
seen.at = location.pathname;
parent.postMessage({ type: "probe-app", seen }, "*");
</script>"""

# Runs in the page: shows the shell with two app tabs, checks what each frame reached, then moves the tabs into
# a new role the way a role move does and reads what the first new page could see.
PROBE = probe_script("page_shell/probe.js")


# Shared by the probes of Home's apps: the shell shown once the page has settled on a screen of its own, apps
# drawn by the page's own modules over answers the probe gives in place of the bridge's, and the wait.
APPS_SETUP = probe_script("page_shell/apps_setup.js")

# The list of all apps as tiles and rows, then the detail panel of the first, opened from its tile.
LISTING_PROBE = APPS_SETUP + probe_script("page_shell/listing_probe.js")

# An app opened from its tile: the page's opener asks where it is served and shows it in a tab of the strip.
OPENED_PROBE = APPS_SETUP + probe_script("page_shell/opened_probe.js")


class AppServer(http.server.ThreadingHTTPServer):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(APP_PAGE)

        def log_message(self, *args):
            pass

    def __init__(self):
        super().__init__(("127.0.0.1", 0), AppServer.Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def test_app_tabs_are_framed_apart_from_the_shell_in_the_real_window(tmp_path, fake_tool, desktop):
    server = AppServer()
    seen, _ = run_probe(tmp_path, fake_tool, desktop, app_origin_script(server, PROBE), "shell-window.png")
    server.shutdown()
    assert "probe_error" not in seen, seen
    assert seen["refused"] == ("refusing to frame https://127.0.0.1:1/app: a user app is served over http by the "
                               "sidecar, from an origin that is not the shell's")
    for app in seen["before"]:
        assert {name: app[name] for name in ("parentDocument", "topDocument", "parentBridge")} == \
            {"parentDocument": "failed", "topDocument": "failed", "parentBridge": "failed"}, app
    [first] = seen["firstNew"]
    assert first["at"] == "/new/sales" and first["readableSiblings"] == [], first
    assert seen["shown"] == [False, False]


def app_origin_script(server, probe):
    return probe.replace("APP_ORIGIN", json.dumps(f"http://127.0.0.1:{server.server_address[1]}"))


def test_all_apps_as_tiles_and_rows_with_the_detail_panel_in_the_real_window(tmp_path, fake_tool, desktop):
    server = AppServer()
    seen, _ = run_probe(tmp_path, fake_tool, desktop, app_origin_script(server, LISTING_PROBE), "all-apps-window.png")
    server.shutdown()
    assert "probe_error" not in seen, seen
    assert seen["tiles"] == ["sales", "ops", "pipeline", "broken"]
    assert [row[1:3] for row in seen["rows"]] == [["Sales", "Ada Lovelace"], ["admins", "You"], ["-", "-"], ["-", "-"]]
    assert seen["pictures"] == 2 and seen["unreadable"] is None
    assert seen["panel"] == {"title": "sales", "width": 420,
                             "facts": ["Description", "Status", "Owner", "Created by", "Default branch", "Other branches"],
                             "branches": ["main", "dev"]}


def test_an_app_opens_from_its_tile_into_a_tab_in_the_real_window(tmp_path, fake_tool, desktop):
    server = AppServer()
    seen, _ = run_probe(tmp_path, fake_tool, desktop, app_origin_script(server, OPENED_PROBE), "app-opened-window.png")
    server.shutdown()
    assert "probe_error" not in seen, seen
    # The status bar says the app is opening while its address is asked for, then clears: no failure is said.
    assert seen["opened"] == [True] and seen["said"] == ["Opening sales…", None]
    assert seen["tabs"] == [["home", "false"], ["sales/index.html", "true"]]
    assert seen["activePane"] == "sales/index.html"
    assert seen["seen"]["at"] == "/from-tile"
    assert {name: seen["seen"][name] for name in ("parentDocument", "topDocument", "parentBridge")} == \
        {"parentDocument": "failed", "topDocument": "failed", "parentBridge": "failed"}
