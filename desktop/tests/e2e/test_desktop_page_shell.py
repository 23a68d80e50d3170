"""The shell's tabs and framed app panes in the real window: an app framed from 127.0.0.1 in a tab, which can
reach neither the shell's document nor its bridge, an address the pane refuses, and a role move that ends the
old page before the new one starts."""
import http.server
import json
import threading

from desktop_e2e import desktop, fake_tool, graphical_session, run_probe  # noqa: F401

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
PROBE = """
const { FramedTab } = await import("/shell/framed-tab.js");
const { BranchBanner } = await import("/app-tabs/branch-banner.js");
const heard = [];
addEventListener("message", (event) => { if (event.data?.type === "probe-app") heard.push(event.data.seen); });
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
document.getElementById("connect").hidden = true;
document.getElementById("booting").hidden = true;
document.getElementById("shell").hidden = false;
const out = {};
try {
  FramedTab.userApp("x", "https://127.0.0.1:1/app");
} catch (error) {
  out.refused = error.message;
}
const frames = {};
const open = (key, label, path, banner = null) => {
  const framed = FramedTab.userApp(key, APP_ORIGIN + path);
  if (banner) {
    framed.says(new BranchBanner(banner).element);
  }
  frames[key] = framed;
  document.getElementById("tabviews").append(framed.element);
};
open("sales/index.html", "sales", "/old/sales");
open("sales/report.html@dev", "sales / report.html · dev", "/old/report",
  { branch: "dev", standing: "main", belongsTo: { id: 1, name: "Ada Lovelace", you: false }, onDefault: () => {} });
for (const pane of document.getElementById("tabviews").children) {
  pane.classList.toggle("active", pane.dataset.tab === "sales/report.html@dev");
}
await until(() => heard.length === 2);
out.before = heard.splice(0);
for (const framed of Object.values(frames)) {
  framed.roleLeft();
}
frames["sales/index.html"].point(APP_ORIGIN + "/new/sales");
await until(() => heard.length === 1);
out.firstNew = heard.splice(0);
frames["sales/report.html@dev"].point(APP_ORIGIN + "/new/report");
await until(() => heard.length === 1);
for (const framed of Object.values(frames)) {
  framed.revealNewPage();
}
await until(() => Object.values(frames).every((framed) => framed.loading.hidden));
out.shown = Object.values(frames).map((framed) => framed.element.classList.contains("tabview-covered"));
return out;
"""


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
    script = PROBE.replace("APP_ORIGIN", json.dumps(f"http://127.0.0.1:{server.server_address[1]}"))
    seen, _ = run_probe(tmp_path, fake_tool, desktop, script, "shell-window.png")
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
