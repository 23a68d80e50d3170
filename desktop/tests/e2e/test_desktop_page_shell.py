"""The shell's tabs and framed app panes in the real window: an app framed from 127.0.0.1 in a tab, which can
reach neither the shell's document nor its bridge, an address the pane refuses, and a role move that ends the
old page before the new one starts; the list of all apps as tiles and rows with an app's detail panel, and an
app opened from its tile into a tab."""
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


# Shared by the probes of Home's apps: the shell shown once the page has settled on a screen of its own, apps
# drawn by the page's own modules over answers the probe gives in place of the bridge's, and the wait.
APPS_SETUP = """
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
await until(() => ["connect", "shell"].some((id) => !document.getElementById(id).hidden));
document.getElementById("connect").hidden = true;
document.getElementById("booting").hidden = true;
document.getElementById("shell").hidden = false;
const picture = "data:image/svg+xml;base64," + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100">'
  + '<rect width="160" height="100" fill="#2760ff"/><circle cx="120" cy="30" r="18" fill="#9db6ff"/></svg>');
const answers = {
  app_thumbnail: { thumbnail: picture },
  app_readme: { readme: "# Sales\\n\\nThe **sales** board." },
  app_branches: { branches: [{ name: "dev", belongs_to: { id: 2, name: "Ada Lovelace", you: false } }] },
  app_url: { url: APP_ORIGIN + "/from-tile" },
};
const invoke = async (command) => answers[command];
const ada = { id: 2, name: "Ada Lovelace", you: false };
const apps = [
  { project: "sales", name: "index.html", status: "ACTIVE", git_enabled: true, default_branch: "main", has_thumbnail: true,
    has_readme: true, owner_role: { name: "Sales", is_system: false }, created_by: ada, description: "Where the sales team looks first" },
  { project: "ops", name: "board.html", status: "LOCAL", owner_role: { name: "admins", is_system: true }, created_by: { id: 1, name: "Me", you: true } },
  { project: "pipeline", name: "index.html", status: "SYNCING", git_enabled: true },
  { project: "broken", name: "index.html", status: "ACTIVE", error: "permission denied" },
];
const { AppActions } = await import("/home/app-actions.js");
const { AppCard } = await import("/home/app-card.js");
const { AppColumns } = await import("/home/app-columns.js");
const { AppRow } = await import("/home/app-row.js");
const { AppThumbnail } = await import("/home/app-thumbnail.js");
const { AppTitle } = await import("/home/app-title.js");
const { ActionMenu } = await import("/components/action-menu.js");
const { ListTable } = await import("/components/list-table.js");
const drawn = (onOpen, onDetails) => {
  const thumbnails = new AppThumbnail({ invoke });
  const actions = new AppActions({ onOpen, onDetails, actionMenu: new ActionMenu({ name: "home-menu" }) });
  const title = new AppTitle({ actions });
  const cards = new AppCard({ actions, thumbnails, title });
  const rows = new AppRow({ actions, thumbnails, title });
  const grid = document.createElement("div");
  grid.style.cssText = "display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:18px;padding:20px";
  grid.append(...apps.map((app) => cards.build(app)));
  const table = new ListTable({ columns: AppColumns.headings.map((column) => ({ ...column, sortable: column.sorts })) });
  table.element.style.margin = "0 20px";
  table.rows.append(...apps.map((app) => rows.build(app)));
  document.getElementById("launchpad").replaceChildren(grid, table.element);
  return { thumbnails, grid, table };
};
"""

# The list of all apps as tiles and rows, then the detail panel of the first, opened from its tile.
LISTING_PROBE = APPS_SETUP + """
const { AppDetails } = await import("/home/app-details.js");
const { AppReadme } = await import("/home/app-readme.js");
const { AppBranches } = await import("/home/app-branches.js");
let details = null;
const { thumbnails } = drawn(async () => true, (app, opener, tab) => details.open(app, { opener, tab }));
details = AppDetails.create({ storage: localStorage, readme: new AppReadme({ invoke }), branches: new AppBranches({ invoke }),
  thumbnails, onOpen: async () => true });
const pictures = () => [...document.querySelectorAll("#launchpad .thumb img")];
await until(() => pictures().length === 2 && pictures().every((image) => image.complete && image.naturalWidth > 0));
document.querySelector("#launchpad .app-card [aria-label='Details of sales']").click();
const panel = [...document.querySelectorAll("aside.side-panel")].at(-1);
await until(() => panel.querySelector(".app-details-branches .chip"));
await Promise.all(panel.getAnimations().map((animation) => animation.finished));
return {
  tiles: [...document.querySelectorAll("#launchpad .app-card")].map((tile) => tile.querySelector(".app-title-name").textContent),
  rows: [...document.querySelectorAll("#launchpad .app-row")].map((row) => [...row.cells].map((cell) => cell.textContent.trim())),
  pictures: pictures().length,
  unreadable: document.querySelector("#launchpad .app-card.unreadable").getAttribute("role"),
  panel: { title: panel.querySelector(".side-panel-title").textContent, width: Math.round(panel.getBoundingClientRect().width),
    facts: [...panel.querySelectorAll(".detail-list-label > span:first-child")].map((label) => label.textContent),
    branches: [...panel.querySelectorAll(".chip-label")].map((chip) => chip.textContent) },
};
"""

# An app opened from its tile: the page's opener asks where it is served and shows it in a tab of the strip.
OPENED_PROBE = APPS_SETUP + """
const { AppOpener } = await import("/app-tabs/app-opener.js");
const { AppUrls } = await import("/app-tabs/app-urls.js");
const { Marketplace } = await import("/home/marketplace.js");
const { Tabs } = await import("/shell/tabs.js");
const heard = [];
addEventListener("message", (event) => { if (event.data?.type === "probe-app") heard.push(event.data.seen); });
// The strip the page drew is replaced by the probe's own, so that one Home tab stands in it.
document.querySelectorAll("#tabs > .tab").forEach((tab) => tab.remove());
const tabs = new Tabs({ onChange: () => tabs.render(), strip: { update: () => {}, reveal: () => {} } });
const said = [];
const opener = new AppOpener({ urls: new AppUrls({ invoke }), tabs, market: new Marketplace(), roleMoves: () => 0,
  details: () => {}, say: (text) => said.push(text), record: () => {} });
const opened = [];
drawn((...args) => opener.open(...args).then((answer) => opened.push(answer)), () => {});
tabs.render();
document.querySelector("#launchpad .app-card .tile-open[aria-label='Open sales']").click();
await until(() => heard.length === 1 && opened.length === 1);
const pane = document.querySelector(".tabview[data-tab='sales/index.html']");
await until(() => pane.querySelector(".tab-loading").hidden);
return {
  opened, said, seen: heard[0],
  tabs: [...document.querySelectorAll("#tabs .tab")].map((tab) => [tab.dataset.key, tab.getAttribute("aria-selected")]),
  activePane: document.querySelector("#tabviews > .active").dataset.tab,
};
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
