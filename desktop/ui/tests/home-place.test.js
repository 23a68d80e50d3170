// Where the reader stands on Home and what Home's menus offer, in headless Chromium.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { inPage } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });

// A place over fresh storage seeded with `given.storage`; the script gets it and a `holds` over `given.folders`.
function placeDriver(script, given) {
  const { HomePlace, StoredIds, StoredPreference, StoredValue } = window.lp;
  localStorage.clear();
  for (const [key, value] of Object.entries(given.storage)) {
    localStorage.setItem(key, value);
  }
  const place = new HomePlace({
    opened: new StoredIds({ storage: localStorage, key: "tolvane-launchpad-opened" }),
    shown: new StoredValue({ storage: localStorage, key: "tolvane-home-section" }),
    sidebar: new StoredPreference({ storage: localStorage, key: "tolvane-launchpad-folders", choices: ["shown", "hidden"] }),
  });
  const holds = (id) => given.folders.includes(id);
  script(place, holds);
  return { folderId: place.folderId, expanded: [...place.expanded].sort(), treeShows: place.treeShows, stored: { ...localStorage } };
}

function atPlace(script, { storage = {}, folders = ["root", "a", "b", "marketplace"] } = {}) {
  return inPage(suite.page, placeDriver, script, { storage, folders });
}

describe("Home's place", () => {
  test("settles where the reader was, else where they last looked, else the top", async () => {
    // Each case: what is stored, the script, and where the place stands.
    const cases = [
      [{}, "(place, holds) => place.settle(holds, 'root')", "root"],
      [{ "tolvane-home-section": "marketplace" }, "(place, holds) => place.settle(holds, 'root')", "marketplace"],
      [{ "tolvane-home-section": "gone" }, "(place, holds) => place.settle(holds, 'root')", "root"],
      [{ "tolvane-home-section": "b" }, "(place, holds) => { place.goTo('a', []); place.settle(holds, 'root'); }", "a"],
      // The folder that vanished was also the one last looked at.
      [{ "tolvane-home-section": "b" }, "(place, holds) => { place.goTo('gone', []); place.settle(holds, 'root'); }", "root"],
      [{}, "(place, holds) => place.settle(() => true, null)", null],
      [{ "tolvane-home-section": "a" }, "(place, holds) => { place.settle(holds, 'root'); place.forget(); }", null],
    ];
    for (const [storage, script, folderId] of cases) {
      assert.equal((await atPlace(script, { storage })).folderId, folderId, `${JSON.stringify(storage)} ${script}`);
    }
  });

  test("holds open the folders above where it goes, and stores only folders that exist", async () => {
    const seen = await atPlace(`(place) => {
      place.goTo("c", [{ id: "root" }, { id: "a" }, { id: "b" }, { id: "c" }]);
      place.toggle("x");
      place.keepOnly(new Set(["root", "a", "c"]));
      place.toggleTree();
    }`, { storage: { "tolvane-launchpad-opened": "[\"old\", 3]", "tolvane-launchpad-folders": "sideways" } });
    assert.deepEqual(seen, {
      folderId: "c", expanded: ["a", "root"], treeShows: false,
      stored: { "tolvane-home-section": "c", "tolvane-launchpad-opened": "[\"root\",\"a\"]", "tolvane-launchpad-folders": "hidden" },
    });
    // What was open is read back from storage at a connection's end.
    assert.deepEqual((await atPlace("(place) => { place.open('z'); place.forget(); }", { storage: { "tolvane-launchpad-opened": "[\"a\"]" } })).expanded, ["a"]);
  });
});

function menusDriver(script) {
  const { LaunchpadMenus } = window.lp;
  const heard = [];
  const on = (name) => (...args) => heard.push([name, ...args.map((arg) => arg?.id ?? arg)]);
  const menus = new LaunchpadMenus({
    onOpenFolder: on("open"), onNewFolder: on("new"), onRename: on("rename"), onRemoveFolder: on("remove"),
    onMove: on("move"), onUnpin: on("unpin"), onPin: on("pin"), atRoot: (pin) => pin.id === "top",
  });
  const offers = script(menus);
  offers.forEach((offer) => offer.act());
  return { offers: offers.map(({ act, ...shown }) => shown), heard };
}

test("Home's menus offer what each thing can do, worded for where it sits", async () => {
  const folder = { kind: "folder", id: "f", name: "F", children: [] };
  // Each case: the menu asked, its entries and what choosing each does.
  const cases = [
    [`(menus) => menus.folder(${JSON.stringify(folder)}, { root: true })`,
      [{ iconId: "icon-folder", label: "Open" }, { iconId: "icon-folder-plus", label: "New folder…" }], [["open", "f"], ["new", "f"]]],
    [`(menus) => menus.folder(${JSON.stringify(folder)})`, [
      { iconId: "icon-folder", label: "Open" }, { iconId: "icon-folder-plus", label: "New folder…" }, { iconId: "icon-pencil", label: "Rename…" },
      { iconId: "icon-folder-input", label: "Move to…" }, { iconId: "icon-trash", label: "Delete" },
    ], [["open", "f"], ["new", "f"], ["rename", "f"], ["move", "f"], ["remove", "f"]]],
    ["(menus) => menus.pin({ id: 'top' })", [
      { key: "move", iconId: "icon-folder-input", label: "Move to…", item: "Move to…", title: "Move to another folder" },
      { key: "unpin", iconId: "icon-trash", label: "Remove from launchpad", item: "Remove from launchpad", title: "Remove from this launchpad" },
    ], [["move", "top"], ["unpin", "top"]]],
    // A pin shown narrowed from a sub-folder while the root shows is removed from its own folder.
    ["(menus) => menus.pin({ id: 'deep' })", [
      { key: "move", iconId: "icon-folder-input", label: "Move to…", item: "Move to…", title: "Move to another folder" },
      { key: "unpin", iconId: "icon-trash", label: "Remove from folder", item: "Remove from folder", title: "Remove from this folder" },
    ], [["move", "deep"], ["unpin", "deep"]]],
    ["(menus) => menus.app({ project: 'ops', name: 'board.html' })", [
      { key: "pin", iconId: "icon-pin", label: "Add to launchpad…", item: "Add to launchpad…", title: "Add ops / board.html to your launchpad" },
    ], [["pin", { project: "ops", name: "board.html" }]]],
    ["(menus) => menus.page()", [{ iconId: "icon-folder-plus", label: "New folder…" }], [["new", null]]],
  ];
  for (const [script, offers, heard] of cases) {
    const seen = await inPage(suite.page, menusDriver, script, {});
    assert.deepEqual(seen, { offers, heard }, script);
  }
});
