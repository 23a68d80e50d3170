// Home in the page as the window loads it, in headless Chromium: where the reader lands and
// comes back to, the launchpad edited at once and saved one edit at a time over the stored
// revision, drags into folders, beside entries and onto apps, and the failures' words; with
// screenshots of each screen light and dark.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal } from "./harness/bridge.js";
import { lowContrast } from "./harness/contrast.js";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, app, folder, pin } from "./launchpad-fixtures.js";

const suite = pageSuite();
const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false };
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" };
const APPS = [
  app(1, "sales", "index.html", { owner_role: { name: "Sales", is_system: false }, created_by: { id: 2, name: "Ada", you: false }, status: "ACTIVE" }),
  app(2, "ops", "board.html", { owner_role: { name: "admins", is_system: true }, created_by: { id: 1, name: "Me", you: true }, status: "ACTIVE" }),
  app(3, "finance", "index.html", { status: "ACTIVE" }),
  app(4, "hr", "index.html", { status: "ACTIVE" }),
];
// root > Work (w) > Team (t) > Reports (r) > pin of ops; the root pins sales and an app gone from the marketplace.
function storedRoot() {
  return folder("root", "", [
    folder("w", "Work", [folder("t", "Team", [folder("r", "Reports", [pin("pOps", 2, "app/board.html", { project: "ops" })])]), pin("pFin", 3, "app/index.html", { project: "finance" })]),
    pin("pSales", 1, "app/index.html", { project: "sales" }),
    pin("pGone", 9, "app/old.html", { project: "gone", owner_role: "Finance" }),
  ]);
}

// The local server's launchpad: a stored revision, saves over it judged as the server judges
// them, and knobs to hold answers back or refuse them.
class LaunchpadServer {
  constructor(root = storedRoot()) {
    this.revision = 3;
    this.root = root;
    this.owner = { name: null };
    this.hold = null;
    this.refuseReading = null;
  }

  answer() {
    return { launchpad: { revision: this.revision, root: structuredClone(this.root) }, limits: LIMITS, owner: this.owner };
  }

  async read() {
    await this.hold;
    if (this.refuseReading) {
      throw new Refusal(this.refuseReading);
    }
    return this.answer();
  }

  async save({ basedOn, root }) {
    await this.hold;
    if (basedOn !== this.revision) {
      return { saved: false, ...this.answer() };
    }
    this.revision += 1;
    this.root = root;
    return { saved: true, ...this.answer() };
  }

  // Another window stores a version of its own.
  storeElsewhere(root) {
    this.revision += 1;
    this.root = root;
  }
}

function bridgeFor(server, apps = APPS) {
  return new Bridge().answer("list_profiles", [WORK]).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: { name: "Ada" } }).answer("start_server", HANDSHAKE)
    .answer("list_all_apps", { apps }).answer("list_roles", { roles: [], current_role_id: null }).answer("disconnect", null)
    .answer("app_thumbnail", { thumbnail: null })
    .answer("launchpad", () => server.read()).answer("save_launchpad", (args) => server.save(args));
}

// The window resumed on the stored profile, with Home drawn once both readings answered.
async function atHome({ server = new LaunchpadServer(), storage = {}, colorScheme = "light", waitFor = ".launchpad-main", apps = APPS, viewport, clock = false } = {}) {
  const bridge = bridgeFor(server, apps);
  const opened = await suite.harness.open({ bridge, storage, colorScheme, reducedMotion: "reduce", viewport, clock });
  await opened.page.waitForSelector(`${waitFor}:not([hidden])`);
  await bridge.heard("list_all_apps", 1);
  return { ...opened, server };
}

function homeShows(page) {
  return page.evaluate(() => {
    const visible = (selector) => {
      const found = document.querySelector(selector);
      return Boolean(found) && !found.hidden;
    };
    return {
      trail: document.getElementById("home-title").textContent,
      tree: [...document.querySelectorAll("#home-folders .folder-tree-row")].map((row) => `${row.dataset.id}${row.getAttribute("aria-selected") === "true" ? "*" : ""}`),
      tiles: [...document.querySelectorAll("#launchpad-tiles > *")].map((tile) => tile.dataset.id),
      loading: visible(".launchpad-loading"),
      alert: visible("#launchpad-error") ? document.querySelector("#launchpad-error .alert-reason").textContent : null,
      said: document.getElementById("status-message").textContent,
    };
  });
}

async function waitForSaves(bridge, count) {
  await bridge.heard("save_launchpad", count);
  await new Promise((resolve) => setTimeout(resolve, 50));
}

describe("where Home lands", () => {
  test("a first launch lands on the root once read, after the loading line", async () => {
    const server = new LaunchpadServer();
    let release;
    server.hold = new Promise((resolve) => {
      release = resolve;
    });
    const { page, context } = await atHome({ server, waitFor: ".launchpad-loading" });
    const waiting = await homeShows(page);
    assert.deepEqual([waiting.loading, waiting.tree, waiting.tiles], [true, ["marketplace"], []]);
    release();
    await page.waitForSelector(".launchpad-loading", { state: "hidden" });
    const shown = await homeShows(page);
    assert.deepEqual([shown.trail, shown.tree, shown.tiles], ["Launchpad (4)", ["root*", "w", "marketplace"], ["w", "pSales", "pGone"]]);
    assert.equal(await page.evaluate(() => localStorage.getItem("tolvane-home-section")), null);
    await context.close();
  });

  test("comes back to the folder last looked at, else the root; a reading that fails leaves All apps", async () => {
    // Each case: what is stored, whether the reading fails, and where Home stands.
    const cases = [
      [{ "tolvane-home-section": "marketplace" }, null, "All apps (4)", ["root", "w", "marketplace*"]],
      [{ "tolvane-home-section": "t", "tolvane-launchpad-opened": "[\"w\"]" }, null, "Launchpad/Work/Team (1)", ["root", "w", "t*", "marketplace"]],
      [{ "tolvane-home-section": "gone" }, null, "Launchpad (4)", ["root*", "w", "marketplace"]],
      [{ "tolvane-home-section": "marketplace" }, "request failed", "", ["marketplace"]],
    ];
    for (const [storage, refused, trail, tree] of cases) {
      const server = new LaunchpadServer();
      server.refuseReading = refused;
      const { page, context } = await atHome({ server, storage, waitFor: refused ? "#launchpad-error" : ".launchpad-main" });
      await page.waitForFunction(() => document.getElementById("home-title").textContent !== "" || document.querySelector("#launchpad-error:not([hidden])"));
      const shown = await homeShows(page);
      assert.deepEqual([shown.trail, shown.tree, shown.alert], [trail, tree, refused], JSON.stringify(storage));
      if (refused) {
        // "All apps" still works, and Retry reads the launchpad again.
        await page.click("#home-folders .folder-tree-row[data-id='marketplace']");
        assert.equal((await homeShows(page)).trail, "All apps (4)");
        server.refuseReading = null;
        await page.click("#home-folders .folder-tree-row[data-id='marketplace']");
      }
      await context.close();
    }
  });

  test("a failed list of apps is said to be unread, not counted as none", async () => {
    const server = new LaunchpadServer();
    const bridge = bridgeFor(server).refuse("list_all_apps", "request failed");
    const opened = await suite.harness.open({ bridge, storage: { "tolvane-home-section": "marketplace" }, reducedMotion: "reduce" });
    const { page, context } = opened;
    await page.waitForSelector("#launchpad-error:not([hidden])");
    const marketRow = () => page.evaluate(() => {
      const row = document.querySelector("#home-folders .folder-tree-row[data-id='marketplace']");
      return [row.querySelector(".folder-tree-count")?.textContent ?? null, row.querySelector(".folder-tree-note")?.textContent ?? null];
    });
    const shown = await homeShows(page);
    assert.deepEqual([shown.trail, shown.alert, await marketRow()], ["All apps", "request failed", [null, "Couldn't be read"]]);
    await page.click("#home-folders .folder-tree-row[data-id='root']");
    assert.deepEqual(await marketRow(), [null, "Couldn't be read"]);
    await context.close();
  });

  test("opening a folder deep down holds open every folder above it and keeps only folders that exist", async () => {
    const { page, context } = await atHome({ storage: { "tolvane-launchpad-opened": "[\"stale\", 7]" } });
    await page.click("#home-folders .folder-tree-row[data-id='w'] .folder-tree-toggle");
    await page.click("#home-folders .folder-tree-row[data-id='t'] .folder-tree-toggle");
    await page.click("#home-folders .folder-tree-row[data-id='r']");
    const shown = await homeShows(page);
    assert.deepEqual([shown.trail, shown.tree], ["Launchpad/Work/Team/Reports (1)", ["root", "w", "t", "r*", "marketplace"]]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("tolvane-launchpad-opened"))).sort(), ["root", "t", "w"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("tolvane-home-section")), "r");
    // The keyboard stays in the tree: Up chooses Team.
    await page.keyboard.press("ArrowUp");
    assert.equal((await homeShows(page)).trail, "Launchpad/Work/Team (1)");
    await context.close();
  });
});

describe("one action per gesture", () => {
  test("a double click on a folder tile or row opens the folder and launches nothing", async () => {
    // The folder's first entry, an app, is drawn where the folder was under the pointer.
    const root = folder("root", "", [folder("a", "Apps", [pin("pSales", 1, "app/index.html", { project: "sales" })])]);
    for (const [layout, target] of [["tiles", ".launchpad-folder[data-id='a']"], ["list", ".launchpad-folder-row[data-id='a']"]]) {
      const { page, context, bridge } = await atHome({ server: new LaunchpadServer(root), storage: { "tolvane-gallery-layout": layout } });
      await page.dblclick(target);
      await page.waitForTimeout(100);
      assert.deepEqual([(await homeShows(page)).trail, bridge.commands("app_url").length], ["Launchpad/Apps (1)", 0], layout);
      await context.close();
    }
  });
});

describe("Home with thousands of apps", () => {
  // The page's pause in typing before it narrows Home.
  const SEARCH_PAUSE_MS = 120;
  // Counts what is put into the grid from here on: the redraws that added something, and the tiles added; and for
  // each redraw, the tiles drawn by it and how many of them the view shows.
  function watchGrid(page) {
    return page.evaluate(() => {
      const watching = Boolean(window.gridWatch);
      window.gridWatch = { redraws: 0, added: 0 };
      window.gridDraws = [];
      if (watching) {
        return;
      }
      new MutationObserver((records) => {
        const added = records.reduce((sum, record) => sum + record.addedNodes.length, 0);
        window.gridWatch.redraws += added > 0 ? 1 : 0;
        window.gridWatch.added += added;
        const bottom = document.querySelector(".launchpad-main").getBoundingClientRect().bottom;
        const tiles = [...document.getElementById("launchpad-tiles").children];
        window.gridDraws.push({ drawn: tiles.length, inView: tiles.filter((tile) => tile.getBoundingClientRect().top < bottom).length });
      }).observe(document.getElementById("launchpad-tiles"), { childList: true });
    });
  }
  // The redraws counted so far, read once the view has answered what the last one moved into sight.
  const drawnSince = (page) => page.evaluate(() => new Promise((resolve) => {
    const frame = new IntersectionObserver(() => {
      frame.disconnect();
      resolve(window.gridWatch.redraws);
    });
    frame.observe(document.body);
  }));
  const tilesDrawn = (page) => page.evaluate(() => document.getElementById("launchpad-tiles").children.length);

  test("draws a batch at a time, narrows once per pause in typing, and builds only what changed", async () => {
    const apps = Array.from({ length: 2000 }, (_, at) => app(100 + at, `app-${at}`, "index.html", { status: "ACTIVE", git_enabled: at % 3 === 0 }));
    // On the page's held clock, a keystroke never waits longer than the pause however slowly it is typed.
    const { page, context, bridge } = await atHome({ apps, storage: { "tolvane-home-section": "marketplace" }, clock: true });
    await page.waitForFunction(() => document.getElementById("home-title").textContent === "All apps (2000)");
    const batch = await tilesDrawn(page);
    const icons = await page.evaluate(() => document.querySelectorAll(".launchpad-main use").length);
    assert.ok(batch >= 20 && batch <= 100, `${batch} tiles drawn at first`);
    assert.ok(icons <= batch * 6, `${icons} icon uses for ${batch} tiles`);
    // Typing a word is one narrowing: the tiles in view drawn at the pause's end, the rest of the batch once that
    // frame is painted; a keystroke that changes nothing builds nothing.
    await watchGrid(page);
    await page.focus(".filter-search-input");
    await page.keyboard.type("app-19");
    await page.clock.runFor(SEARCH_PAUSE_MS - 1);
    assert.equal(await drawnSince(page), 0);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.getElementById("home-title").textContent), "All apps (111)");
    await page.clock.runFor(SEARCH_PAUSE_MS * 2);
    assert.equal(await drawnSince(page), 2);
    const [first, then] = await page.evaluate(() => window.gridDraws);
    assert.ok(first.drawn < batch && first.drawn === first.inView, `${first.drawn} drawn first, ${first.inView} in view`);
    assert.equal(then.drawn, batch);
    await watchGrid(page);
    await page.keyboard.type(" ");
    await page.clock.runFor(SEARCH_PAUSE_MS * 2);
    assert.deepEqual(await page.evaluate(() => window.gridWatch), { redraws: 0, added: 0 });
    // Clearing the search brings back the first batch; scrolling to the end draws the next one.
    await page.fill(".filter-search-input", "");
    await page.clock.runFor(SEARCH_PAUSE_MS * 2);
    await page.waitForFunction(() => document.getElementById("home-title").textContent === "All apps (2000)");
    await page.evaluate(() => {
      const main = document.querySelector(".launchpad-main");
      main.scrollTop = main.scrollHeight;
    });
    await page.waitForFunction((first) => document.getElementById("launchpad-tiles").children.length > first, batch);
    // A Refresh brings new records: each tile on screen is built again once, not once per redraw.
    const drawn = await tilesDrawn(page);
    await watchGrid(page);
    const reads = bridge.commands("list_all_apps").length;
    await page.click("#refresh-apps");
    await bridge.heard("list_all_apps", reads + 1);
    await page.waitForFunction(() => document.getElementById("refresh-apps").dataset.state === "success");
    assert.deepEqual(await page.evaluate(() => window.gridWatch), { redraws: 1, added: drawn });
    await context.close();
  });
});

describe("Home drawn a batch at a time", () => {
  test("an app beyond the first batch is reached by the keyboard, opens, and offers its menu", async () => {
    const apps = Array.from({ length: 200 }, (_, at) => app(100 + at, `app-${at}`, "index.html", { status: "ACTIVE" }));
    // Each case: the layout, where its entries are drawn, the control of an entry the keyboard reaches, and the key
    // that goes to the next entry.
    const cases = [["tiles", "#launchpad-tiles", ".tile-open", "ArrowRight"], ["list", "#app-list-rows", "", "Tab"]];
    for (const [layout, drawnIn, control, next] of cases) {
      const storage = { "tolvane-home-section": "marketplace", "tolvane-gallery-layout": layout };
      const { page, context, bridge } = await atHome({ apps, storage });
      await page.waitForFunction(() => document.getElementById("home-title").textContent === "All apps (200)");
      // The keyboard on the last entry drawn draws the next batch at once, before any scroll is reported.
      const [drawn, then] = await page.evaluate(([parent, selector]) => {
        const entries = document.querySelector(parent);
        const before = entries.children.length;
        const last = entries.lastElementChild;
        (selector ? last.querySelector(selector) : last).focus();
        return [before, entries.children.length];
      }, [drawnIn, control]);
      assert.ok(drawn < apps.length && then > drawn, `${layout}: ${drawn} entries, then ${then}`);
      const reached = `app:${100 + drawn}:app/index.html`;
      const focusedIn = () => page.evaluate((parent) => document.activeElement.closest(`${parent} > *`)?.dataset.id ?? null, drawnIn);
      for (let presses = 0; presses < 12 && await focusedIn() !== reached; presses++) {
        await page.keyboard.press(next);
      }
      assert.equal(await focusedIn(), reached, layout);
      await page.keyboard.press("Enter");
      await bridge.heard("app_url", 1);
      assert.deepEqual(bridge.commands("app_url").at(-1).args, { project: `app-${drawn}`, name: "index.html" }, layout);
      await page.click(`${drawnIn} > [data-id='${reached}']`, { button: "right" });
      const offered = await page.evaluate(() => [...document.querySelectorAll(".home-menu .menu-item")].map((item) => item.textContent));
      assert.deepEqual(offered, ["Details", "Add to launchpad…"], layout);
      await context.close();
    }
  });
});

describe("All apps as long as it is", () => {
  const COUNT = 3000;
  const apps = Array.from({ length: COUNT }, (_, at) => app(100 + at, `app-${at}`, "index.html", { status: "ACTIVE" }));
  // Where the view stands: the entry the keyboard is on, whether it shows, the tiles drawn, and the scroll bar's room
  // against the room the whole list takes at the pitch of its rows.
  const where = (page) => page.evaluate((count) => {
    const main = document.querySelector(".launchpad-main");
    const tiles = [...document.querySelectorAll("#launchpad-tiles > .app-card")];
    const nextRow = tiles.findIndex((tile) => tile.offsetTop !== tiles[0].offsetTop);
    const pitch = tiles[nextRow].offsetTop - tiles[0].offsetTop;
    const focused = document.activeElement.closest("#launchpad-tiles > *");
    const [box, seen] = [main.getBoundingClientRect(), focused?.getBoundingClientRect()];
    const inView = tiles.filter((tile) => {
      const drawn = tile.getBoundingClientRect();
      return drawn.bottom > box.top && drawn.top < box.bottom;
    }).map((tile) => Number(tile.dataset.id.split(":")[1]) - 100);
    return {
      focused: focused ? Number(focused.dataset.id.split(":")[1]) - 100 : null,
      shows: Boolean(seen) && seen.bottom > box.top && seen.top < box.bottom,
      drawn: tiles.length, inView, columns: nextRow,
      room: main.scrollHeight / (Math.ceil(count / nextRow) * pitch),
      at: main.scrollTop / main.scrollHeight,
    };
  }, COUNT);

  test("End, Ctrl+End, Page Down and Home go through the whole list, and the scroll bar spans it all", async () => {
    const { page, context } = await atHome({ apps, storage: { "tolvane-home-section": "marketplace" } });
    await page.waitForFunction((count) => document.getElementById("home-title").textContent === `All apps (${count})`, COUNT);
    const first = await where(page);
    assert.ok(first.drawn < 200, `${first.drawn} tiles drawn at first`);
    // The scroll bar's room is the whole list's, give or take a row, before anything more is drawn.
    assert.ok(Math.abs(first.room - 1) < 0.01, `room ${first.room}`);
    await page.focus("#launchpad-tiles .tile-open");
    // Each case: the key, then the entry it goes to, told from what the view showed before.
    const cases = [
      ["End", () => COUNT - 1],
      ["Home", () => 0],
      ["PageDown", (before) => before.focused + before.columns * Math.max(1, Math.floor(before.inView.length / before.columns) - 1)],
      ["Control+End", () => COUNT - 1],
      ["PageUp", (before) => before.focused - before.columns * Math.max(1, Math.floor(before.inView.length / before.columns) - 1)],
      ["Control+Home", () => 0],
    ];
    for (const [key, goesTo] of cases) {
      const before = await where(page);
      await page.keyboard.press(key);
      const after = await where(page);
      const wanted = goesTo(before);
      // A page is the rows the view holds whole: one more or less for a row cut by the view's edge.
      const near = key.startsWith("Page") ? Math.abs(after.focused - wanted) <= before.columns : after.focused === wanted;
      assert.ok(near && after.shows, `${key}: on ${after.focused} (${wanted} wanted), shows ${after.shows}`);
    }
    await context.close();
  });

  test("the wheel scrolls through the whole list, drawing what comes into view, and the scroll bar says where", async () => {
    const { page, context } = await atHome({ apps, storage: { "tolvane-home-section": "marketplace" } });
    await page.waitForFunction((count) => document.getElementById("home-title").textContent === `All apps (${count})`, COUNT);
    const box = await page.locator(".launchpad-main").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const settled = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const scrolled = () => page.evaluate(() => document.querySelector(".launchpad-main").scrollTop / document.querySelector(".launchpad-main").scrollHeight);
    for (let turned = 0; turned < 400 && await scrolled() < 0.45; turned++) {
      await page.mouse.wheel(0, 2000);
    }
    // The wheel's scroll runs on a while after its last turn: the view is read once it stands still.
    for (let last = -1, now = await scrolled(); now !== last; last = now, now = await scrolled()) {
      await settled();
    }
    await settled();
    const halfway = await where(page);
    // Wherever the wheel left the view, the tiles drawn there are those that stand at that share of the list.
    assert.ok(halfway.at >= 0.45, `at ${halfway.at}`);
    assert.ok(halfway.inView.length > 0 && Math.abs(halfway.inView[0] / COUNT - halfway.at) < 0.02, `${halfway.inView} at ${halfway.at}`);
    assert.ok(Math.abs(halfway.room - 1) < 0.01, `room ${halfway.room}`);
    await context.close();
  });
});

describe("legible colours", () => {
  test("every text and icon of Home's screens stands out from what is behind it, light and dark", async () => {
    const apps = [
      ...APPS,
      app(5, "broken", "index.html", { status: "ERROR", git_enabled: true }),
      app(6, "syncing", "index.html", { status: "SYNCING", git_enabled: true }),
      app(7, "shipped", "index.html", { status: "ACTIVE", git_enabled: true }),
      app(8, "old", "index.html", { status: "ARCHIVED" }),
      app(9, "pending", "index.html", { status: "PENDING" }),
    ];
    for (const colorScheme of ["light", "dark"]) {
      const { page, context } = await atHome({ apps, colorScheme, storage: { "tolvane-theme": colorScheme } });
      const failing = {};
      const look = async (screen) => {
        const found = await lowContrast(page);
        if (found.length > 0) {
          failing[screen] = found;
        }
      };
      await look("launchpad");
      await page.click("#home-folders .folder-tree-row[data-id='marketplace']");
      await look("all apps");
      await page.click(".app-card[data-id='app:5:app/index.html'] .git-mark");
      await page.waitForSelector("#app-details:not([hidden]) .detail-list");
      await look("details");
      await page.keyboard.press("Escape");
      await page.click("#view-options .action-menu-trigger");
      await page.getByRole("menuitemradio", { name: "List" }).click();
      await look("view options over the list");
      await page.keyboard.press("Escape");
      await page.click("#app-list .list-table-sort-button");
      await look("the list sorted");
      await page.click("#home-folders .folder-tree-row[data-id='root']");
      await page.click(".launchpad-main", { button: "right", position: { x: 600, y: 500 } });
      await page.click(".home-menu .menu-item:text('New folder…')");
      await page.keyboard.press("Enter");
      await look("name question refused");
      await context.close();
      assert.deepEqual(failing, {}, colorScheme);
    }
  });
});

describe("names in any script and any length", () => {
  test("read in their own direction, cut inside their column, and the root crumb stays readable", async () => {
    const long = "quarterly-revenue-by-region-".repeat(6);
    const apps = [
      app(5, "مبيعات الربع", "index.html", { owner_role: { name: "المالية", is_system: false }, created_by: { id: 2, name: "Ada", you: false } }),
      app(6, long, "index.html", { owner_role: { name: "Sales", is_system: false }, created_by: { id: 2, name: "Ada", you: false } }),
    ];
    const listed = await atHome({ apps, storage: { "tolvane-gallery-layout": "list", "tolvane-home-section": "marketplace" } });
    await listed.page.waitForSelector("#app-list-rows tr");
    const measured = await listed.page.evaluate(() => {
      const box = document.getElementById("app-list").getBoundingClientRect();
      const table = document.querySelector(".launchpad-list").getBoundingClientRect();
      const menus = [...document.querySelectorAll("#app-list-rows .app-row-actions .action-menu-trigger")];
      const names = [...document.querySelectorAll("#app-list-rows .app-title-name")];
      const owners = [...document.querySelectorAll("#app-list-rows .app-row-owner .resource-badge-name")];
      return {
        fits: table.width <= box.width + 0.5,
        menusInside: menus.every((menu) => menu.getBoundingClientRect().right <= box.right + 0.5),
        cut: names[1].scrollWidth > names[1].clientWidth,
        directions: [...names, ...owners].map((name) => getComputedStyle(name).direction),
      };
    });
    assert.deepEqual(measured, { fits: true, menusInside: true, cut: true, directions: ["rtl", "ltr", "rtl", "ltr"] });
    await listed.context.close();
    const server = new LaunchpadServer(folder("root", "", [
      folder("q", "Quarterly planning", [folder("n", "Northern region reports", [pin("pSales", 1, "app/index.html", { project: "sales" })])]),
    ]));
    server.owner = { name: "Ada Lovelace" };
    const narrow = await atHome({
      server, viewport: { width: 880, height: 700 },
      storage: { "tolvane-home-section": "n", "tolvane-launchpad-folders-width": "480", "tolvane-launchpad-opened": "[\"q\"]" },
    });
    const root = await narrow.page.evaluate(() => {
      const crumb = document.querySelector("#home-title .launchpad-crumb-button");
      const crumbs = [...document.querySelectorAll("#home-title .launchpad-crumb")].at(-1).getBoundingClientRect();
      const actions = document.querySelector("#view-home .page-actions").getBoundingClientRect();
      return { text: crumb.textContent, whole: crumb.scrollWidth <= crumb.clientWidth, clear: crumbs.right <= actions.left };
    });
    await suite.harness.screenshot(narrow.page, "home-narrow-trail-light");
    assert.deepEqual(root, { text: "Ada Lovelace", whole: true, clear: true });
    await narrow.context.close();
  });
});

describe("changing the launchpad", () => {
  test("edits show at once and are saved one at a time over the stored revision", async () => {
    const server = new LaunchpadServer();
    const { page, context, bridge } = await atHome({ server });
    let release;
    server.hold = new Promise((resolve) => {
      release = resolve;
    });
    // Remove a pin, make a folder and rename it while the first save is held.
    await page.click(".app-card[data-id='pSales']", { button: "right" });
    await page.click(".home-menu .menu-item:text('Remove from launchpad')");
    await page.click(".launchpad-main", { button: "right", position: { x: 600, y: 500 } });
    await page.click(".home-menu .menu-item:text('New folder…')");
    await page.fill("#folder-question .folder-question-field", "Trips");
    await page.keyboard.press("Enter");
    const shown = await homeShows(page);
    assert.deepEqual([shown.tiles.length, shown.said], [3, "Removed sales from your launchpad. The app itself is not deleted."]);
    assert.equal(bridge.commands("save_launchpad").length, 1);
    release();
    server.hold = null;
    await waitForSaves(bridge, 2);
    const saves = bridge.commands("save_launchpad").map(({ args }) => [args.basedOn, args.root.children.map((child) => child.name ?? child.id)]);
    assert.deepEqual(saves, [[3, ["Work", "pGone"]], [4, ["Work", "pGone", "Trips"]]]);
    assert.equal(server.revision, 5);
    await context.close();
  });

  test("a folder deleted in another window takes the reader back to the root with that version", async () => {
    const server = new LaunchpadServer();
    const { page, context, bridge } = await atHome({ server, storage: { "tolvane-home-section": "w" } });
    assert.equal((await homeShows(page)).trail, "Launchpad/Work (2)");
    server.storeElsewhere(folder("root", "", [pin("pSales", 1, "app/index.html", { project: "sales" })]));
    await page.click(".launchpad-folder[data-id='t']", { button: "right" });
    await page.click(".home-folders-menu .menu-item:text('Rename…'), .home-menu .menu-item:text('Rename…')");
    await page.fill("#folder-question .folder-question-field", "Squad");
    await page.keyboard.press("Enter");
    await waitForSaves(bridge, 1);
    const shown = await homeShows(page);
    assert.deepEqual([shown.trail, shown.tree, shown.tiles, shown.said], [
      "Launchpad (1)", ["root*", "marketplace"], ["pSales"], "Your launchpad was changed in another window — this is that version.",
    ]);
    await context.close();
  });

  test("a failed save goes back to what is stored and says why", async () => {
    const { page, context, bridge } = await atHome();
    bridge.refuse("save_launchpad", "request failed");
    await page.click(".app-card[data-id='pSales']", { button: "right" });
    await page.click(".home-menu .menu-item:text('Remove from launchpad')");
    await waitForSaves(bridge, 1);
    const shown = await homeShows(page);
    assert.deepEqual([shown.tiles, shown.said], [["w", "pSales", "pGone"], "request failed"]);
    await context.close();
  });

  test("drags move into folders and beside entries, pin from All apps, and gather two apps", async () => {
    // Each case: where Home stands, what is dragged where (the share across the target), and the saved root after.
    const cases = [
      [null, ".app-card[data-id='pSales']", "#home-folders .folder-tree-row[data-id='w']", 0.5, ["Work", "pGone"], null],
      [null, ".app-card[data-id='pGone']", ".launchpad-folder[data-id='w']", 0.1, ["pGone", "Work", "pSales"], null],
      [null, ".app-card[data-id='pGone']", ".app-card[data-id='pSales']", 0.5, ["Work", "Pair"], "Put 2 apps in Pair."],
      ["marketplace", ".app-card[data-id='app:4:app/index.html']", "#home-folders .folder-tree-row[data-id='root']", 0.5, ["Work", "pSales", "pGone", "new"],
        "Added hr to your launchpad."],
    ];
    for (const [section, from, to, across, saved, said] of cases) {
      const storage = section ? { "tolvane-home-section": section } : {};
      const { page, context, bridge } = await atHome({ storage });
      const box = await page.locator(to).boundingBox();
      const answering = said?.startsWith("Put") ? page.waitForSelector("#folder-question:not([hidden]) .folder-question-field") : null;
      await page.dragAndDrop(from, to, { targetPosition: { x: box.width * across, y: box.height / 2 } });
      if (answering) {
        await answering;
        await page.fill("#folder-question .folder-question-field", "Pair");
        await page.keyboard.press("Enter");
      }
      await waitForSaves(bridge, 1);
      const root = bridge.commands("save_launchpad")[0].args.root;
      const named = root.children.map((child) => child.name ?? (child.project_id === 4 ? "new" : child.id));
      assert.deepEqual(named, saved, `${from} onto ${to}`);
      if (said) {
        assert.equal((await homeShows(page)).said, said);
        // A rename says nothing and clears the line, so no line names the folder by its old name.
        await page.click("#home-folders .folder-tree-row[data-id='w']", { button: "right" });
        await page.click(".home-folders-menu .menu-item:text('Rename…')");
        await page.fill("#folder-question .folder-question-field", "Reports");
        await page.keyboard.press("Enter");
        await waitForSaves(bridge, 2);
        assert.equal((await homeShows(page)).said, "");
      }
      await context.close();
    }
  });

  test("the marketplace refuses every drop and its page offers nothing to make", async () => {
    const { page, context, bridge } = await atHome({ storage: { "tolvane-home-section": "marketplace" } });
    await page.dragAndDrop(".app-card[data-id='app:1:app/index.html']", ".app-card[data-id='app:2:app/board.html']");
    await page.click(".launchpad-main", { button: "right", position: { x: 600, y: 500 } });
    assert.equal(await page.locator(".home-menu:not([hidden])").count(), 0);
    assert.equal(bridge.commands("save_launchpad").length, 0);
    await context.close();
  });
});

describe("Home's screens", () => {
  test("a search that matches nothing in a folder says how many apps of All apps match, with the way there", async () => {
    const { page, context } = await atHome();
    const empty = () => page.evaluate(() => ({
      title: document.getElementById("launchpad-empty").textContent,
      text: document.querySelector(".launchpad-main .empty-state-text").textContent,
      browse: !document.querySelector(".launchpad-main .empty-state-action").hidden,
    }));
    await page.fill(".filter-search-input", "hr");
    await page.waitForSelector("#launchpad-empty:visible");
    assert.deepEqual(await empty(), { title: "No matches", text: "Nothing here matches; 1 app in All apps matches.", browse: true });
    await page.fill(".filter-search-input", "zzz");
    await page.waitForFunction(() => document.querySelector(".launchpad-main .empty-state-action").hidden);
    assert.deepEqual(await empty(), { title: "No matches", text: "Nothing here matches what you are looking for.", browse: false });
    await page.fill(".filter-search-input", "hr");
    await page.waitForFunction(() => !document.querySelector(".launchpad-main .empty-state-action").hidden);
    await page.click(".launchpad-main .empty-state-action");
    await page.waitForFunction(() => document.getElementById("home-title").textContent === "All apps (1)");
    await context.close();
  });

  test("the view options change the size without reading again, and the layout to the same entries as a list", async () => {
    const { page, context, bridge } = await atHome();
    const reads = [bridge.commands("launchpad").length, bridge.commands("list_all_apps").length];
    const tiles = await page.evaluate(() => [...document.querySelectorAll("#launchpad-tiles > *")].map((tile) => tile.dataset.id));
    await page.click("#view-options .action-menu-trigger");
    await page.getByRole("menuitemradio", { name: "Large" }).click();
    assert.equal(await page.evaluate(() => document.querySelector(".launchpad-main").dataset.size), "large");
    await page.getByRole("menuitemradio", { name: "List" }).click();
    const rows = await page.evaluate(() => [...document.querySelectorAll("#app-list-rows > tr")].map((row) => row.dataset.id));
    assert.deepEqual([rows, [bridge.commands("launchpad").length, bridge.commands("list_all_apps").length]], [tiles, reads]);
    // The refresh button reads both again.
    await page.keyboard.press("Escape");
    await page.click("#refresh-apps");
    await bridge.heard("launchpad", reads[0] + 1);
    await bridge.heard("list_all_apps", reads[1] + 1);
    await page.waitForFunction(() => document.getElementById("refresh-apps").dataset.state === "success");
    await context.close();
  });

  test("hides the tree, and leaves no folder to the next connection", async () => {
    const { page, context, bridge } = await atHome();
    await page.click(".home-folders-button");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("home-folders").hidden, localStorage.getItem("tolvane-launchpad-folders"),
      document.querySelector(".filter-search").parentElement.id]), [true, "hidden", "home-filter"]);
    await page.click(".home-folders-button");
    await bridge.emit("session-ended", { profile: "work", reason: "ended_by_server" });
    await page.waitForSelector("#connect:not([hidden])");
    // What the next connection will first see: the loading line, not this reader's folders.
    await page.waitForFunction(() => !document.querySelector(".launchpad-loading").hidden);
    const left = await homeShows(page);
    assert.deepEqual([left.tree, left.trail, left.loading], [["marketplace"], "", true]);
    assert.deepEqual((await homeShows(page)).tiles, []);
    await context.close();
  });

  test("Ctrl+F goes to the search wherever it stands, its text chosen to be typed over", async () => {
    for (const folders of ["shown", "hidden"]) {
      const { page, context } = await atHome({ storage: { "tolvane-launchpad-folders": folders } });
      await page.fill(".filter-search-input", "sal");
      await page.focus("#launchpad-tiles .tile-open");
      await page.keyboard.press("Control+f");
      assert.deepEqual(await page.evaluate(() => {
        const box = document.activeElement;
        return [box.classList.contains("filter-search-input"), box.value.slice(box.selectionStart, box.selectionEnd)];
      }), [true, "sal"], folders);
      await context.close();
    }
  });

  test("are kept as screenshots, light and dark", async () => {
    for (const colorScheme of ["light", "dark"]) {
      const { page, context } = await atHome({ colorScheme });
      const shot = (name) => suite.harness.screenshot(page, `home-${name}-${colorScheme}`);
      await shot("launchpad");
      await page.click("#home-folders .folder-tree-row[data-id='w']");
      await shot("folder");
      await page.click("#home-folders .folder-tree-row[data-id='marketplace']");
      await shot("all-apps");
      await page.click(".app-card[data-id='app:3:app/index.html']", { button: "right" });
      await page.click(".home-menu .menu-item:text('Add to launchpad…')");
      await page.waitForSelector("#folder-picker:not([hidden])");
      await page.click("#folder-picker .folder-tree-row[data-id='w'] .folder-tree-toggle");
      await page.click("#folder-picker .folder-picker-new");
      await shot("folder-picker");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await page.click("#home-folders .folder-tree-row[data-id='root']");
      await page.click(".launchpad-folder[data-id='w']", { button: "right" });
      await page.click(".home-menu .menu-item:text('Delete')");
      await shot("delete-question");
      await page.keyboard.press("Escape");
      await page.click(".launchpad-main", { button: "right", position: { x: 600, y: 500 } });
      await page.click(".home-menu .menu-item:text('New folder…')");
      await page.keyboard.press("Enter");
      await shot("name-question");
      await page.keyboard.press("Escape");
      await context.close();
      const listed = await atHome({ colorScheme, storage: { "tolvane-gallery-layout": "list", "tolvane-home-section": "w" } });
      await suite.harness.screenshot(listed.page, `home-list-${colorScheme}`);
      await listed.context.close();
      const failed = new LaunchpadServer();
      failed.refuseReading = "server not started";
      const broken = await atHome({ server: failed, colorScheme, waitFor: "#launchpad-error" });
      await suite.harness.screenshot(broken.page, `home-failed-${colorScheme}`);
      await broken.context.close();
      const empty = await atHome({ server: new LaunchpadServer(folder("root", "", [])), colorScheme, waitFor: ".empty-state" });
      await suite.harness.screenshot(empty.page, `home-empty-${colorScheme}`);
      await empty.context.close();
    }
  });
});
