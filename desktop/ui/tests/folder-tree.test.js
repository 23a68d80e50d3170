// Home's folder tree in headless Chromium: which rows a launchpad makes, the tree by
// mouse and keyboard, and the panel with its search, its stored width and its menus.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, folder, inPage, pin } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });

// root > Work (w) > Team (t) > Reports (r) > pin r1; Work also pins w1; "Apps only" (a)
// pins a1; an empty folder (e); a pin in the root.
const ROOT = folder("root", "", [
  folder("w", "Work", [folder("t", "Team", [folder("r", "Reports", [pin("r1", 1)])]), pin("w1", 2)]),
  folder("a", "Apps only", [pin("a1", 3)]), folder("e", "Empty"), pin("top", 4),
]);

// Rows as short strings: id and depth, then "+" open or ">" openable, "x" not choosable, and the match.
function rowsDriver(script, given) {
  const { FolderTreeRows, LaunchpadTree } = window.lp;
  const tree = given.noTree ? null : new LaunchpadTree({ root: given.root, limits: LIMITS, newId: () => "n" });
  const made = (options) => new FolderTreeRows({ tree, labelOf: (found) => `app ${found.id}`, ...options });
  const brief = (rows) => rows.map((row) => [
    `${row.id}${row.depth}`, row.expanded ? "+" : row.expandable ? ">" : "", row.selectable ? "" : "x", row.match ? row.match.join("-") : "",
  ].join(""));
  return script({ made, brief, expanded: (...ids) => new Set(ids) });
}

function rowsOf(script, { noTree = false } = {}) {
  return inPage(suite.page, rowsDriver, script, { noTree, root: ROOT });
}

describe("the rows of a folder tree", () => {
  test("follow what is open, whether apps show, and the search", async () => {
    // Each case: the rows asked for, and the rows drawn.
    const cases = [
      ["made({ pins: false }).rows()", ["root0+", "w1>", "a1", "e1"]],
      ["made({ pins: false, expanded: expanded('w', 't') }).rows()", ["root0+", "w1+", "t2+", "r3", "a1", "e1"]],
      ["made({ expanded: expanded('w') }).rows()", ["root0+", "w1+", "t2>", "w12x", "a1>", "e1", "top1x"]],
      ["made({ pins: false, query: ' REP ' }).rows()", ["root0+", "w1+", "t2+", "r30-3"]],
      ["made({ query: 'app a' }).rows()", ["root0+", "a1+", "a12x0-5"]],
      ["made({ pins: false, query: 'work', expanded: expanded('w') }).rows()", ["root0+", "w1>0-4"]],
      ["made({ pins: false, query: 'zzz' }).rows()", ["root0+"]],
      ["made({ pins: false, allowed: (id) => id !== 'w' }).rows()", ["root0+", "w1>x", "a1", "e1"]],
      ["made({ pins: false }).withMarketplace(null)", ["root0+", "w1>", "a1", "e1", "marketplace0"]],
    ];
    for (const [asked, rows] of cases) {
      assert.deepEqual(await rowsOf(`({ made, brief, expanded }) => brief(${asked})`), rows, asked);
    }
  });

  test("mark a search where it is in a name that lower-cases longer", async () => {
    // Lower-cased, "İ" is an "i" and a combining dot: one code unit more before the match.
    const root = folder("root", "", [folder("i", "İzmir Reports")]);
    const rows = await inPage(suite.page, rowsDriver, "({ made, brief }) => brief(made({ query: 'rep' }).rows())", { root });
    assert.deepEqual(rows, ["root0+", "i16-9"]);
  });

  test("label the root and the marketplace, and count and mute as told", async () => {
    const seen = await rowsOf(`({ made }) => {
      const named = made({ pins: false, root: { label: "Ada", note: "prod" }, countOf: (id) => id.length, muted: (id) => id === "e" }).withMarketplace(4);
      return [named[0], named.find((row) => row.id === "e"), named.at(-1), made({}).rows()[0].label, made({}).searching, made({ query: " x " }).searching];
    }`);
    assert.deepEqual(seen, [
      { id: "root", kind: "folder", depth: 0, label: "Ada", expandable: false, expanded: true, selectable: true, muted: false, count: 4, note: "prod", app: null, match: null },
      { id: "e", kind: "folder", depth: 1, label: "Empty", expandable: false, expanded: false, selectable: true, muted: true, count: 1, note: null, app: null, match: null },
      { id: "marketplace", kind: "marketplace", depth: 0, label: "All apps", expandable: false, expanded: false, selectable: true, muted: false, count: 4, note: null, app: null, match: null },
      "Launchpad", false, true,
    ]);
    assert.deepEqual(await rowsOf("({ made, brief }) => [made({}).rows(), brief(made({}).withMarketplace(null))]", { noTree: true }), [[], ["marketplace0"]]);
  });
});


// Builds Home's folder panel over the launchpad with an owner that redraws on every
// choice and toggle, as Home does; the owner stays on window.panel for the test to read.
function panelDriver(script, given) {
  const { ActionMenu, FilterSearch, FolderTreeRows, HomeFolders, LaunchpadTree, StoredSize } = window.lp;
  document.body.replaceChildren();
  for (const [key, value] of Object.entries(given.storage)) {
    localStorage.setItem(key, value);
  }
  const layout = document.createElement("div");
  layout.style.cssText = "display:flex;height:480px;";
  const mount = document.createElement("div");
  const side = document.createElement("div");
  const toggleMount = document.createElement("div");
  const filterAway = document.createElement("div");
  side.append(toggleMount, filterAway);
  layout.append(mount, side);
  document.body.append(layout);
  const tree = new LaunchpadTree({ root: given.root, limits: given.limits ?? LIMITS, newId: () => "n" });
  const panel = { selected: given.selected, expanded: new Set(given.expanded), heard: [], shown: true, counts: {}, renameLabel: "Rename…" };
  const filter = new FilterSearch({ mount: filterAway, label: "Search apps", placeholder: "Search…", onSearch: () => {}, onChoose: () => {}, onClear: () => {} });
  const folders = new HomeFolders({
    mount, toggleMount, filter: filter.element, filterAway,
    width: new StoredSize({ storage: localStorage, key: "tolvane-launchpad-folders-width", fallback: 240, min: 160, max: 480 }),
    actionMenu: new ActionMenu({ name: "home-folders-menu" }),
    offersFor: (id) => (id === "root" ? [{ iconId: "icon-folder", label: "Open", act: () => panel.heard.push(["open", id]) }]
      : [{ iconId: "icon-pencil", label: panel.renameLabel, act: () => panel.heard.push(["rename", id]) }]),
    onSelect: (id) => {
      panel.heard.push(["select", id]);
      panel.selected = id;
      panel.draw(true);
    },
    onToggle: (id) => {
      panel.heard.push(["toggle", id]);
      panel.expanded.has(id) ? panel.expanded.delete(id) : panel.expanded.add(id);
      panel.draw(true);
    },
    onReveal: () => {
      panel.shown = !panel.shown;
      folders.reveal(panel.shown);
    },
  });
  panel.draw = (focus = false) => {
    const rows = new FolderTreeRows({
      tree, expanded: panel.expanded, pins: false, countOf: (id) => panel.counts[id] ?? 1, muted: (id) => panel.counts[id] === 0,
    }).withMarketplace(7);
    folders.show(rows, { selected: panel.selected, focus });
  };
  folders.reveal(true);
  panel.draw();
  window.panel = panel;
  return script ? script(panel) : null;
}

async function openPanel({ selected = null, expanded = [], storage = {}, script = null } = {}) {
  await inPage(suite.page, panelDriver, script, { root: ROOT, selected, expanded, storage });
  return suite.page;
}

const heard = () => suite.page.evaluate(() => window.panel.heard);
const chosen = () => suite.page.evaluate(() => [window.panel.selected, document.activeElement?.dataset.id ?? null]);

describe("the folder panel", () => {
  test("is moved about the tree by the keyboard", async () => {
    // Each case: where it starts (chosen, open), the keys, then the chosen row and what was heard.
    const cases = [
      [null, [], ["ArrowDown"], "root", [["select", "root"]]],
      ["root", [], ["ArrowDown", "ArrowDown", "ArrowDown"], "e", [["select", "w"], ["select", "a"], ["select", "e"]]],
      ["e", [], ["ArrowDown", "ArrowUp"], "e", [["select", "marketplace"], ["select", "e"]]],
      ["w", [], ["ArrowRight", "ArrowRight"], "w", [["toggle", "w"]]],
      ["t", ["w"], ["ArrowLeft"], "w", [["select", "w"]]],
      ["w", ["w"], ["ArrowLeft", "ArrowLeft"], "root", [["toggle", "w"], ["select", "root"]]],
      ["a", [], ["ArrowLeft"], "root", [["select", "root"]]],
      ["e", [], ["Enter"], "e", [["select", "e"]]],
      ["w", [], ["End"], "marketplace", [["select", "marketplace"]]],
      ["e", [], ["Home"], "root", [["select", "root"]]],
    ];
    for (const [selected, expanded, keys, ending, said] of cases) {
      const page = await openPanel({ selected, expanded });
      await page.evaluate(() => document.querySelector(".folder-tree-row[tabindex='0']").focus());
      for (const key of keys) {
        await page.keyboard.press(key);
      }
      assert.deepEqual([await heard(), (await chosen())[0]], [said, ending], `${selected} ${keys}`);
    }
  });

  test("chooses by mouse, opens by the chevron alone, and offers a folder's actions", async () => {
    const page = await openPanel({ selected: "root" });
    const tree = await page.evaluate(() => [...document.querySelectorAll(".folder-tree-row")].map((row) => ({
      id: row.dataset.id, tab: row.tabIndex, level: row.getAttribute("aria-level"), expanded: row.getAttribute("aria-expanded"),
      chevron: row.querySelector(".folder-tree-toggle") ? "button" : row.querySelector(".folder-tree-chevron") ? "room" : "none",
      icon: row.querySelector(".folder-tree-icon use")?.getAttribute("href"), menu: row.querySelector(".action-menu-trigger")?.getAttribute("aria-label") ?? null,
      count: row.querySelector(".folder-tree-count")?.textContent ?? null, indent: row.style.paddingLeft,
    })));
    assert.deepEqual(tree, [
      { id: "root", tab: 0, level: "1", expanded: null, chevron: "none", icon: "#icon-folder-open", menu: "Actions for folder Launchpad", count: "1", indent: "0px" },
      { id: "w", tab: -1, level: "2", expanded: "false", chevron: "button", icon: "#icon-folder", menu: "Actions for folder Work", count: "1", indent: "16px" },
      { id: "a", tab: -1, level: "2", expanded: null, chevron: "room", icon: "#icon-folder", menu: "Actions for folder Apps only", count: "1", indent: "16px" },
      { id: "e", tab: -1, level: "2", expanded: null, chevron: "room", icon: "#icon-folder", menu: "Actions for folder Empty", count: "1", indent: "16px" },
      { id: "marketplace", tab: -1, level: "1", expanded: null, chevron: "none", icon: "#icon-layout-grid", menu: null, count: "7", indent: "0px" },
    ]);
    // Both rows at depth 0 draw their icons at the same x.
    const iconsAt = await page.evaluate(() => ["root", "marketplace"]
      .map((id) => document.querySelector(`.folder-tree-row[data-id='${id}'] .folder-tree-icon`).getBoundingClientRect().x));
    assert.equal(iconsAt[0], iconsAt[1]);
    await page.click(".folder-tree-row[data-id='w'] .folder-tree-toggle");
    await page.click(".folder-tree-row[data-id='t']");
    await page.dblclick(".folder-tree-row[data-id='marketplace']");
    assert.deepEqual(await heard(), [["toggle", "w"], ["select", "t"], ["select", "marketplace"], ["select", "marketplace"], ["select", "marketplace"]]);
    assert.deepEqual(await chosen(), ["marketplace", "marketplace"]);
    // The "…" shows only while its row is pointed at or its menu is open.
    const visible = () => page.evaluate(() => getComputedStyle(document.querySelector(".folder-tree-row[data-id='e'] .action-menu-trigger")).visibility);
    await page.mouse.move(900, 470);
    assert.equal(await visible(), "hidden");
    await page.hover(".folder-tree-row[data-id='e']");
    assert.equal(await visible(), "visible");
    await page.click(".folder-tree-row[data-id='e'] .action-menu-trigger");
    await page.mouse.move(900, 470);
    assert.equal(await visible(), "visible");
    await page.click(".home-folders-menu .menu-item");
    await page.click(".folder-tree-row[data-id='root']", { button: "right" });
    await page.click(".home-folders-menu .menu-item");
    assert.deepEqual((await heard()).slice(-2), [["rename", "e"], ["open", "root"]]);
  });

  test("a redraw keeps the rows drawn alike, moves the choice onto them, and sets a changed count on the row kept", async () => {
    const page = await openPanel({ selected: "root" });
    await page.evaluate(() => {
      window.before = new Map([...document.querySelectorAll(".folder-tree-row")].map((row) => [row.dataset.id, row]));
      document.querySelector(".folder-tree-row[data-id='e']").focus();
      window.panel.counts = { a: 5 };
      window.panel.selected = "w";
      window.panel.draw();
      // What a kept row's menu offers is asked when it opens, not when the row was first drawn.
      window.panel.renameLabel = "Rename now…";
    });
    const rows = await page.evaluate(() => [...document.querySelectorAll(".folder-tree-row")].map((row) => [
      row.dataset.id, row === window.before.get(row.dataset.id) ? "kept" : "new", row.getAttribute("aria-selected"), row.tabIndex,
      row.querySelector(".folder-tree-count").textContent, row.getAttribute("aria-label"),
    ]));
    assert.deepEqual(rows, [
      ["root", "kept", "false", -1, "1", "Launchpad 1"],
      ["w", "kept", "true", 0, "1", "Work 1"],
      ["a", "kept", "false", -1, "5", "Apps only 5"],
      ["e", "kept", "false", -1, "1", "Empty 1"],
      ["marketplace", "kept", "false", -1, "7", "All apps 7"],
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "e");
    await page.click(".folder-tree-row[data-id='e'] .action-menu-trigger");
    assert.equal(await page.textContent(".home-folders-menu .menu-item"), "Rename now…");
    // Down goes on from the choice as it is now.
    await page.evaluate(() => document.querySelector(".folder-tree-row[data-id='w']").focus());
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await chosen(), ["a", "a"]);
  });

  test("a redraw writes only what changed of the rows kept: a count, a shade, the choice", async () => {
    const page = await openPanel({ selected: "root" });
    // Each case: the counts and the choice drawn, then each row written to with what was written, and the rows' shades.
    const cases = [
      [{}, "root", [], []],
      [{ a: 0 }, "root", [["a", "aria-label", "class", "text"]], ["a"]],
      [{ a: 0, e: 3 }, "root", [["e", "aria-label", "text"]], ["a"]],
      [{ e: 3 }, "w", [["root", "aria-selected", "tabindex"], ["w", "aria-selected", "tabindex"], ["a", "aria-label", "class", "text"]], []],
    ];
    for (const [counts, selected, written, muted] of cases) {
      const seen = await page.evaluate(([counts, selected]) => {
        const tree = document.querySelector(".folder-tree");
        const watcher = new MutationObserver(() => {});
        watcher.observe(tree, { subtree: true, attributes: true, childList: true, characterData: true });
        window.panel.counts = counts;
        window.panel.selected = selected;
        window.panel.draw();
        const writes = new Map();
        for (const change of watcher.takeRecords()) {
          const row = change.target.closest?.(".folder-tree-row") ?? change.target.parentElement.closest(".folder-tree-row");
          const what = change.type === "attributes" ? change.attributeName : "text";
          writes.set(row.dataset.id, new Set([...(writes.get(row.dataset.id) ?? []), what]));
        }
        watcher.disconnect();
        return {
          written: [...writes].map(([id, what]) => [id, ...[...what].sort()]),
          muted: [...tree.querySelectorAll(".folder-tree-muted")].map((row) => row.dataset.id),
        };
      }, [counts, selected]);
      assert.deepEqual(seen, { written, muted }, JSON.stringify(counts));
    }
    const rows = await page.evaluate(() => [...document.querySelectorAll(".folder-tree-row")].map((row) => [
      row.dataset.id, row.getAttribute("aria-selected"), row.tabIndex, row.querySelector(".folder-tree-count").textContent, row.getAttribute("aria-label"),
    ]));
    assert.deepEqual(rows, [
      ["root", "false", -1, "1", "Launchpad 1"],
      ["w", "true", 0, "1", "Work 1"],
      ["a", "false", -1, "1", "Apps only 1"],
      ["e", "false", -1, "3", "Empty 3"],
      ["marketplace", "false", -1, "7", "All apps 7"],
    ]);
  });

  test("of hundreds of folders draws the rows in view and the ends, keeping the room of the rest, and follows the reader", async () => {
    const root = folder("root", "", Array.from({ length: 500 }, (_, at) => folder(`f${at}`, `Folder ${at}`)));
    const limits = { ...LIMITS, entries: 1000 };
    await inPage(suite.page, panelDriver, null, { root, limits, selected: null, expanded: [], storage: {} });
    const page = suite.page;
    // A frame for the scrolling box to say where it stands, and another for the rows drawn after it.
    const settle = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const seen = () => page.evaluate(() => {
      const tree = document.querySelector(".folder-tree");
      const box = tree.closest(".home-folders-scroll");
      const ids = [...tree.querySelectorAll(".folder-tree-row")].map((row) => row.dataset.id);
      const inView = [...tree.querySelectorAll(".folder-tree-row")].filter((row) => {
        const [r, b] = [row.getBoundingClientRect(), box.getBoundingClientRect()];
        return r.bottom > b.top && r.top < b.bottom;
      }).map((row) => row.dataset.id);
      return { drawn: ids.length, first: ids[1], last: ids.at(-2), end: ids.at(-1), inView, height: tree.scrollHeight,
        focused: document.activeElement?.dataset.id ?? null };
    });
    const atTop = await seen();
    assert.ok(atTop.drawn < 150, `${atTop.drawn} rows drawn`);
    assert.deepEqual([atTop.first, atTop.end], ["f0", "marketplace"]);
    // Every row keeps its place: 502 rows of 28px and a 1px gap, and the tree's padding.
    assert.ok(Math.abs(atTop.height - 502 * 29) < 29, String(atTop.height));
    await page.evaluate(() => {
      document.querySelector(".home-folders-scroll").scrollTop = 250 * 29;
    });
    await settle();
    const middle = await seen();
    assert.ok(middle.inView.includes("f250") && middle.inView.every((id) => /^f\d+$/.test(id)), String(middle.inView));
    assert.ok(middle.drawn < 200, `${middle.drawn} rows drawn`);
    // Chosen from the keyboard at the far end, the row is drawn, focused and in view.
    await page.click(".folder-tree-row[data-id='marketplace']");
    await page.keyboard.press("ArrowUp");
    await settle();
    const end = await seen();
    assert.equal(end.focused, "f499");
    assert.ok(end.inView.includes("f499") && end.drawn < 200, `${end.drawn} rows drawn, ${end.inView}`);
    assert.equal(end.height, atTop.height);
  });

  test("keeps its width within bounds and remembers it", async () => {
    const width = () => suite.page.evaluate(() => [document.querySelector(".home-folders").getBoundingClientRect().width, localStorage.getItem("tolvane-launchpad-folders-width")]);
    // A stored width out of bounds reads as the default.
    let page = await openPanel({ storage: { "tolvane-launchpad-folders-width": "1000" } });
    assert.deepEqual(await width(), [240, "1000"]);
    const edge = await page.locator(".home-folders-edge").boundingBox();
    await page.mouse.move(edge.x + 3, edge.y + 100);
    await page.mouse.down();
    await page.mouse.move(700, edge.y + 100, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await width(), [480, "480"]);
    await page.focus(".home-folders-edge");
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await width(), [456, "456"]);
    page = await openPanel();
    assert.deepEqual(await width(), [456, "456"]);
  });

  test("hiding the panel takes the search to the toolbar with what was typed", async () => {
    const page = await openPanel();
    await page.fill(".filter-search-input", "sal");
    const where = () => page.evaluate(() => {
      const button = document.querySelector(".home-folders-button");
      return [document.querySelector(".filter-search").parentElement.className, document.querySelector(".filter-search-input").value,
        document.querySelector(".home-folders").hidden, button.getAttribute("aria-label"), button.getAttribute("aria-pressed")];
    });
    assert.deepEqual(await where(), ["home-folders-search", "sal", false, "Hide folders", "true"]);
    await page.click(".home-folders-button");
    assert.deepEqual(await where(), ["", "sal", true, "Show folders", "false"]);
    await page.click(".home-folders-button");
    assert.deepEqual(await where(), ["home-folders-search", "sal", false, "Hide folders", "true"]);
  });
});
