// Home's launchpad page in headless Chromium: the trail and count, folder tiles and rows,
// pins that cannot be opened, the empty lines, the alert and the loading line, and the
// layout and size choices.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { app, inPage } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });
const APPS = Array.from({ length: 9 }, (_, at) => app(at + 1, `app${at + 1}`));

// A view in a fresh page body, on window.view, with what its callbacks heard on window.heard.
function viewDriver(script, given) {
  const { LaunchpadDrag, LaunchpadView, StoredPreference, AppThumbnail } = window.lp;
  document.body.replaceChildren();
  localStorage.clear();
  const title = document.createElement("h2");
  title.className = "launchpad-trail";
  const mount = document.createElement("div");
  mount.style.cssText = "display:flex;flex-direction:column;height:600px;";
  document.body.append(title, mount);
  const heard = [];
  const drag = new LaunchpadDrag({
    canDrop: (id, folderId) => folderId !== "marketplace", onInto: (...args) => heard.push(["into", ...args]),
    onBeside: (...args) => heard.push(["beside", ...args]), onGather: (...args) => heard.push(["gather", ...args]), onLinger: () => {},
  });
  window.view = new LaunchpadView({
    mount, titleMount: title,
    layout: new StoredPreference({ storage: localStorage, key: "tolvane-gallery-layout", choices: ["tiles", "list"] }),
    size: new StoredPreference({ storage: localStorage, key: "tolvane-home-size", choices: ["small", "medium", "large"], fallback: "medium" }),
    thumbnails: new AppThumbnail({ invoke: async () => ({ thumbnail: null }) }), drag,
    onOpen: (...args) => heard.push(["open", ...args.slice(0, 2)]), onDetails: () => heard.push(["details"]),
    onOpenFolder: (id) => heard.push(["folder", id]),
    folderOffers: () => (given.pageOffers ? [{ iconId: "icon-folder-plus", label: "New folder…", act: () => heard.push(["new"]) }] : []),
    onBrowse: () => heard.push(["browse"]), onRetry: () => heard.push(["retry"]), onSort: (column) => heard.push(["sort", column]),
  });
  window.heard = heard;
  window.drag = drag;
  return script(window.view);
}

// Shows `shown` (the view's show options, entries made of the fixtures' apps) and answers what is on screen.
function showing(shown, { layout = "tiles", pageOffers = false, then = "() => null" } = {}) {
  return inPage(suite.page, viewDriver, `(view) => {
    const offers = [{ iconId: "icon-trash", label: "Remove", act: () => window.heard.push(["remove"]) }];
    const shown = ${JSON.stringify(shown)};
    view.chooseLayout(${JSON.stringify(layout)});
    view.show({ order: new window.lp.LaunchpadOrder(), arranged: true, filtered: false, root: { label: "Launchpad", note: "prod" }, ...shown,
      offersOf: () => offers });
    (${then})(view);
    const visible = (selector) => { const found = document.querySelector(selector); return Boolean(found) && !found.hidden; };
    return {
      crumbs: [...document.querySelectorAll(".launchpad-crumb-button")].map((crumb) => [crumb.textContent, crumb.title, crumb.disabled]),
      count: document.querySelector(".launchpad-count")?.textContent ?? null,
      grid: visible("#launchpad-tiles") ? [...document.querySelectorAll("#launchpad-tiles > *")].map((tile) => tile.className + " " + tile.dataset.id) : null,
      list: visible("#app-list") ? [...document.querySelectorAll("#app-list-rows > tr")].map((row) => row.className + " " + row.dataset.id) : null,
      gridChildren: document.querySelector("#launchpad-tiles").children.length,
      empty: visible(".empty-state") ? [document.querySelector("#launchpad-empty").textContent, !document.querySelector(".empty-state-action").hidden] : null,
      alert: visible("#launchpad-error") ? document.querySelector(".alert-reason").textContent : null,
      loading: visible(".launchpad-loading"),
    };
  }`, { pageOffers });
}

const folderEntry = (id, name, apps, parentId = "root") => ({ kind: "folder", id, parentId, folder: { kind: "folder", id, name, children: [] }, count: apps.length, apps });
const pinEntry = (id, of, state = "available", parentId = "root") => ({ kind: "pin", id, parentId, pin: { id }, app: of, state });
const ROOT_TRAIL = [{ kind: "folder", id: "root", name: "", children: [] }];

describe("the launchpad page", () => {
  test("titles the folder with its trail and count", async () => {
    // Each case: the trail, the count, whether the marketplace is awaited, and the crumbs and count drawn.
    const cases = [
      [ROOT_TRAIL, 3, false, [["Launchpad", "Launchpad · prod", true]], " (3)"],
      [[...ROOT_TRAIL, { id: "w", name: "Work" }, { id: "t", name: "Team" }], 0, false,
        [["Launchpad", "Launchpad · prod", false], ["Work", "Work", false], ["Team", "Team", true]], " (0)"],
      [[{ id: "marketplace", name: "All apps" }], null, true, [["All apps", "All apps", true]], ""],
    ];
    for (const [trail, count, awaiting, crumbs, counted] of cases) {
      const seen = await showing({ trail, entries: [], count, awaiting });
      assert.deepEqual([seen.crumbs, seen.count], [crumbs, counted], JSON.stringify(trail));
      // While the marketplace is read, no empty line either.
      assert.equal(seen.empty === null, awaiting);
    }
    await showing({ trail: [...ROOT_TRAIL, { id: "w", name: "Work" }], entries: [], count: 0 });
    await suite.page.click(".launchpad-crumb-button:text('Launchpad')");
    assert.deepEqual(await suite.page.evaluate(() => window.heard), [["folder", "root"]]);
  });

  test("says why a folder shows nothing, offering All apps only from the root", async () => {
    const cases = [
      [{ trail: ROOT_TRAIL, filtered: true }, ["No matches", false]],
      [{ trail: [{ id: "marketplace", name: "All apps" }], filtered: true }, ["No matches", false]],
      [{ trail: [{ id: "marketplace", name: "All apps" }] }, ["No apps yet", false]],
      [{ trail: [...ROOT_TRAIL, { id: "w", name: "Work" }] }, ["This folder is empty", false]],
      [{ trail: ROOT_TRAIL }, ["Your launchpad is empty", true]],
      [{ trail: ROOT_TRAIL, problem: "Couldn't reach the Tolvane backend." }, null],
    ];
    for (const [shown, empty] of cases) {
      const seen = await showing({ entries: [], count: 0, ...shown });
      assert.deepEqual([seen.empty, seen.alert], [empty, shown.problem ?? null], JSON.stringify(shown));
    }
    await showing({ trail: ROOT_TRAIL, entries: [], count: 0 });
    await suite.page.click(".empty-state-action");
    assert.deepEqual(await suite.page.evaluate(() => window.heard), [["browse"]]);
  });

  test("draws folders with what they hold, live apps as cards and absent pins quieter, in either layout", async () => {
    const entries = [
      folderEntry("f9", "Nine", APPS), folderEntry("f0", "Nought", []), folderEntry("f1", "One", APPS.slice(0, 1)),
      pinEntry("p1", APPS[0]), pinEntry("p2", { ...APPS[1], owner_role: { name: "Finance", is_system: false } }, "unavailable"),
      pinEntry("p3", APPS[2], "pending"),
    ];
    const tiles = await showing({ trail: ROOT_TRAIL, entries, count: 3 });
    assert.deepEqual(tiles.grid, [
      "launchpad-folder f9", "launchpad-folder f0", "launchpad-folder f1", "app-card p1",
      "app-card launchpad-absent launchpad-unavailable p2", "app-card launchpad-absent launchpad-pending p3",
    ]);
    const drawn = await suite.page.evaluate(() => [...document.querySelectorAll("#launchpad-tiles > *")].map((tile) => ({
      label: tile.querySelector(":scope > .tile-open")?.getAttribute("aria-label") ?? null, said: tile.querySelector(".launchpad-folder-count, .launchpad-absent-said")?.textContent ?? null,
      pictures: tile.querySelectorAll(".launchpad-folder-thumb").length, more: tile.querySelector(".launchpad-folder-more")?.textContent ?? null,
      none: tile.querySelector(".launchpad-folder-none")?.textContent ?? null, menu: tile.querySelector(".action-menu-trigger")?.getAttribute("aria-label") ?? null,
      draggable: tile.draggable,
    })));
    assert.deepEqual(drawn, [
      { label: "Open folder Nine", said: "9 apps", pictures: 6, more: "3", none: null, menu: "Actions for folder Nine", draggable: true },
      { label: "Open folder Nought", said: "No apps", pictures: 0, more: null, none: "No apps", menu: "Actions for folder Nought", draggable: true },
      { label: "Open folder One", said: "1 app", pictures: 1, more: null, none: null, menu: "Actions for folder One", draggable: true },
      { label: "Open app1", said: null, pictures: 0, more: null, none: null, menu: "Actions for app1", draggable: true },
      { label: null, said: "Not available with this profile · owned by Finance", pictures: 0, more: null, none: null, menu: "Actions for app2", draggable: true },
      { label: null, said: "Loading…", pictures: 0, more: null, none: null, menu: "Actions for app3", draggable: true },
    ]);
    // The pictures fill the preview, one or nine (six and the count beyond, on a third row): the share of its inner box they cover.
    const filled = await suite.page.evaluate(() => ["f1", "f9"].map((id) => {
      const preview = document.querySelector(`.launchpad-folder[data-id='${id}'] .launchpad-folder-preview`);
      const box = preview.getBoundingClientRect();
      const inner = (box.width - 20) * (box.height - 21);
      const covered = [...preview.children].reduce((sum, cell) => sum + cell.offsetWidth * cell.offsetHeight, 0);
      return Math.round((covered / inner) * 10) / 10;
    }));
    assert.ok(filled[0] >= 0.8 && filled[1] >= 0.6, `the pictures cover ${filled} of their previews`);
    await suite.page.keyboard.press("Tab");
    await suite.page.focus(".launchpad-folder[data-id='f1'] .tile-open");
    await suite.page.keyboard.press("Enter");
    await suite.page.click(".app-card[data-id='p1']");
    await suite.page.click(".launchpad-absent[data-id='p2']", { button: "right" });
    await suite.page.click(".home-menu .menu-item");
    assert.deepEqual(await suite.page.evaluate(() => window.heard), [["folder", "f1"], ["open", "app1", "index.html"], ["remove"]]);
    const list = await showing({ trail: ROOT_TRAIL, entries, count: 3 }, { layout: "list" });
    assert.deepEqual([list.grid, list.gridChildren], [null, 0]);
    assert.deepEqual(list.list, [
      "app-row launchpad-folder-row f9", "app-row launchpad-folder-row f0", "app-row launchpad-folder-row f1", "app-row p1",
      "app-row unreadable launchpad-absent launchpad-unavailable p2", "app-row unreadable launchpad-absent launchpad-pending p3",
    ]);
    const cells = await suite.page.evaluate(() => [...document.querySelectorAll("#app-list-rows > tr")].map((row) => [...row.cells].map((cell) => cell.textContent)));
    assert.deepEqual(cells[0], ["Nine9 apps", "", "", ""]);
    assert.deepEqual(cells[4], ["app2Not available with this profile · owned by Finance", "Finance", "", ""]);
  });

  test("is one stop of the Tab key, walked tile by tile with the arrow keys", async () => {
    const entries = [folderEntry("f1", "One", APPS.slice(0, 1)), pinEntry("gone", APPS[1], "unavailable"),
      ...APPS.map((one, at) => pinEntry(`p${at}`, one))];
    await showing({ trail: ROOT_TRAIL, entries, count: entries.length });
    const ids = entries.map((entry) => entry.id);
    const at = () => suite.page.evaluate(() => document.activeElement.closest("#launchpad-tiles > *")?.dataset.id ?? null);
    const columns = await suite.page.evaluate(() => {
      const tiles = [...document.querySelectorAll("#launchpad-tiles > *")];
      return tiles.filter((tile) => tile.offsetTop === tiles[0].offsetTop).length;
    });
    assert.ok(columns > 1 && columns < entries.length - 1, `${columns} columns`);
    const last = entries.length - 1;
    const lastRow = last - (last % columns);
    // Each case: the tile the keyboard is on, the key, and the tile it is on then (the tile that cannot be opened too).
    const cases = [
      [0, "ArrowRight", 1], [1, "ArrowRight", 2], [2, "ArrowLeft", 1], [0, "ArrowLeft", 0], [last, "ArrowRight", last],
      [1, "ArrowDown", 1 + columns], [1 + columns, "ArrowUp", 1], [1, "ArrowUp", 1], [lastRow, "ArrowDown", lastRow],
      [lastRow - 1, "ArrowDown", Math.min(lastRow - 1 + columns, last)], [3, "End", last], [last, "Home", 0],
    ];
    for (const [from, key, to] of cases) {
      await suite.page.evaluate((id) => {
        const tile = document.querySelector(`#launchpad-tiles > [data-id='${id}']`);
        (tile.querySelector(".tile-open") ?? tile.querySelector("button")).focus();
      }, ids[from]);
      await suite.page.keyboard.press(key);
      assert.equal(await at(), ids[to], `${ids[from]} ${key}`);
    }
    // Tab goes through the tile reached and its own buttons, then out of the grid; Shift+Tab comes back to that tile.
    const stops = await suite.page.evaluate(() => [...document.querySelectorAll("#launchpad-tiles *")]
      .filter((found) => found.tabIndex >= 0 && !found.disabled).map((found) => found.closest("#launchpad-tiles > *").dataset.id));
    assert.ok(stops.length > 0 && stops.every((id) => id === ids[0]), `Tab stops in ${stops}`);
    for (let presses = 0; presses < stops.length; presses++) {
      await suite.page.keyboard.press("Tab");
    }
    assert.equal(await at(), null);
    await suite.page.keyboard.press("Shift+Tab");
    assert.equal(await at(), ids[0]);
  });

  test("offers no place between entries that are not the folder's own order", async () => {
    const entries = [pinEntry("p1", APPS[0]), folderEntry("f1", "One", []), pinEntry("p2", APPS[1])];
    // Each case: the order and filter, and what a carried p1 meets at the edge of p2 and in the middle of f1.
    const cases = [
      [{ arranged: true, filtered: false }, ["launchpad-drop-before", "launchpad-drop-into"]],
      [{ arranged: false, filtered: false }, ["launchpad-drop-refused", "launchpad-drop-into"]],
      [{ arranged: true, filtered: true }, ["launchpad-drop-refused", "launchpad-drop-into"]],
    ];
    for (const [shown, marks] of cases) {
      await showing({ trail: ROOT_TRAIL, entries, count: 2, ...shown });
      const seen = await suite.page.evaluate(() => {
        const { dragEvent } = window.lp;
        const at = (id, across) => {
          const target = document.querySelector(`[data-id='${id}']`);
          const box = target.getBoundingClientRect();
          target.dispatchEvent(dragEvent("dragover", { x: box.left + box.width * across, y: box.top + box.height / 2 }));
          return [...target.classList].find((mark) => mark.startsWith("launchpad-drop"));
        };
        document.querySelector("[data-id='p1']").dispatchEvent(window.lp.dragEvent("dragstart"));
        return [at("p2", 0.1), at("f1", 0.5)];
      });
      assert.deepEqual(seen, marks, JSON.stringify(shown));
    }
  });

  test("fails, loads and sizes without leaving the last folder behind", async () => {
    const entries = [pinEntry("p1", APPS[0])];
    const failed = await showing({ trail: ROOT_TRAIL, entries, count: 1 }, { then: "(view) => view.fail(\"server not started\")" });
    assert.deepEqual([failed.crumbs, failed.grid, failed.list, failed.empty, failed.alert, failed.loading], [[], null, null, null, "server not started", false]);
    const loading = await showing({ trail: ROOT_TRAIL, entries, count: 1 }, { then: "(view) => view.loading()" });
    assert.deepEqual([loading.crumbs, loading.gridChildren, loading.grid, loading.alert, loading.loading], [[], 0, null, null, true]);
    const sized = await inPage(suite.page, viewDriver, `(view) => {
      view.show({ trail: [{ id: "root", name: "" }], entries: [], count: 0, order: new window.lp.LaunchpadOrder(), arranged: true, filtered: false, root: { label: "L", note: null } });
      const before = document.querySelector(".empty-state");
      const sizes = [document.querySelector(".launchpad-main").dataset.size];
      view.chooseSize("large");
      sizes.push(document.querySelector(".launchpad-main").dataset.size, localStorage.getItem("tolvane-home-size"));
      view.chooseSize("huge");
      sizes.push(document.querySelector(".launchpad-main").dataset.size, document.querySelector(".empty-state") === before);
      return sizes;
    }`, {});
    assert.deepEqual(sized, ["medium", "large", "large", "large", true]);
  });

  test("offers the folder's own actions on a right-click where nothing else is, and takes drops into it", async () => {
    for (const pageOffers of [false, true]) {
      await showing({ trail: [...ROOT_TRAIL, { id: "w", name: "Work" }], entries: [], count: 0 }, { pageOffers });
      await suite.page.click(".launchpad-main", { button: "right", position: { x: 400, y: 400 } });
      const menu = await suite.page.evaluate(() => [...document.querySelectorAll(".home-menu:not([hidden]) .menu-item")].map((item) => item.textContent));
      assert.deepEqual(menu, pageOffers ? ["New folder…"] : []);
    }
    await suite.page.keyboard.press("Escape");
    const dropped = await suite.page.evaluate(() => {
      const { dragEvent } = window.lp;
      const page = document.querySelector(".launchpad-main");
      const crumb = document.querySelectorAll(".launchpad-crumb")[0];
      page.dispatchEvent(dragEvent("drop", { text: "p9" }));
      crumb.dispatchEvent(dragEvent("drop", { text: "p9" }));
      return window.heard;
    });
    assert.deepEqual(dropped, [["into", "p9", "w"], ["into", "p9", "root"]]);
  });
});
