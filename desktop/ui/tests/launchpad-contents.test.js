// What Home shows of the launchpad in headless Chromium: what pins stand for, a folder's
// contents narrowed and counted, their order, and the choices put to the reader.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, app, folder, inPage, pin } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });
const SALES = app(1, "sales");
const OPS = app(2, "ops", "board.html", { owner_role: { name: "admins", is_system: true } });
const APP2 = app(3, "app2");
const APP10 = app(4, "app10");
// root > Zeta (z) > Inner (i) > pin of ops; root pins sales, app10, a gone app and app2; Alpha (al) is empty.
const ROOT = folder("root", "", [
  folder("z", "Zeta", [folder("i", "Inner", [pin("pOps", 2, "app/board.html")])]),
  pin("pSales", 1), pin("p10", 4), pin("pGone", 9, "app/old.html", { project: "gone", owner_role: "Finance" }), folder("al", "Alpha"), pin("p2", 3),
]);

// Makes the contents over ROOT with `given.apps` (null while read) and the filter text,
// and runs the script with them.
function contentsDriver(script, given) {
  const { AppFilter, LaunchpadContents, LaunchpadOrder, LaunchpadResolution, LaunchpadTree } = window.lp;
  const tree = given.noTree ? null : new LaunchpadTree({ root: given.root, limits: LIMITS, newId: () => "n" });
  const contents = new LaunchpadContents({
    tree, resolution: new LaunchpadResolution(given.apps), filter: new AppFilter(given.text), apps: given.apps, owner: given.owner, instance: "prod",
  });
  const brief = (entries) => entries.map((entry) => `${entry.id}@${entry.parentId}${entry.kind === "pin" ? `:${entry.state}` : ""}`);
  return script({ contents, brief, LaunchpadOrder, LaunchpadResolution });
}

function withContents(script, { apps = [SALES, OPS, APP2, APP10], text = "", owner = { name: null }, noTree = false } = {}) {
  return inPage(suite.page, contentsDriver, script, { root: ROOT, apps, text, owner, noTree });
}

describe("the launchpad's contents", () => {
  test("resolve pins to live apps, or to what they remembered", async () => {
    const seen = await withContents(`({ contents, LaunchpadResolution }) => {
      const pins = contents.entries("root").filter((entry) => entry.kind === "pin");
      return pins.map((entry) => [entry.id, entry.state, entry.app.name, entry.app === undefined, LaunchpadResolution.said(entry)]);
    }`, { apps: null });
    assert.deepEqual(seen, [
      ["pSales", "pending", "index.html", false, "Loading…"], ["p10", "pending", "index.html", false, "Loading…"],
      ["pGone", "pending", "old.html", false, "Loading…"], ["p2", "pending", "index.html", false, "Loading…"],
    ]);
    const read = await withContents(`({ contents, LaunchpadResolution }) => contents.entries("root").filter((entry) => entry.kind === "pin")
      .map((entry) => [entry.state, entry.app.project, entry.app.owner_role, entry.state === "available" ? null : LaunchpadResolution.said(entry)])`);
    assert.deepEqual(read, [
      ["available", "sales", null, null], ["available", "app10", null, null],
      ["unavailable", "gone", { name: "Finance", is_system: false }, "Not available with this profile · owned by Finance"], ["available", "app2", null, null],
    ]);
    assert.equal(await withContents(`({ LaunchpadResolution }) => LaunchpadResolution.said({ state: "unavailable", app: { owner_role: null } })`),
      "Not available with this profile");
  });

  test("show a folder's own entries, or every match below it while narrowed, with the same counts as the tree", async () => {
    // Each case: the filter text and apps, the folder, its entries, its count, and the tree's rows with counts.
    const cases = [
      ["", "root", ["z@root", "pSales@root:available", "p10@root:available", "pGone@root:unavailable", "al@root", "p2@root:available"], 5,
        ["root 5", "z 1", "al 0", "marketplace 4"]],
      ["o", "root", ["pOps@i:available", "pGone@root:unavailable"], 2, ["root 2", "z 1", "al 0 muted", "marketplace 1"]],
      ["board", "z", ["pOps@i:available"], 1, ["root 1", "z 1", "al 0 muted", "marketplace 1"]],
      ["", "marketplace", ["app:1:app/index.html@marketplace", "app:2:app/board.html@marketplace", "app:3:app/index.html@marketplace", "app:4:app/index.html@marketplace"], 4,
        ["root 5", "z 1", "al 0", "marketplace 4"]],
      ["zzz", "marketplace", [], 0, ["root 0 muted", "z 0 muted", "al 0 muted", "marketplace 0"]],
    ];
    for (const [text, id, entries, count, rows] of cases) {
      const seen = await withContents(`({ contents, brief }) => [brief(contents.entries(${JSON.stringify(id)})), contents.countIn(${JSON.stringify(id)}),
        contents.folderRows(new Set()).map((row) => [row.id, row.count, row.muted ? "muted" : ""].join(" ").trim())]`, { text });
      assert.deepEqual(seen, [entries, count, rows], `${text} in ${id}`);
    }
    assert.deepEqual(await withContents(`({ contents }) => [contents.countIn("marketplace"), contents.entries("marketplace"), contents.folderRows(new Set()).at(-1).count]`, { apps: null }),
      [null, [], null]);
  });

  test("narrow All apps as typing goes on, back and through the facets, as the filter alone would", async () => {
    // Each step: the search and the owners ticked, over the same list of apps kept from one step to the next.
    const steps = [["app", []], ["app1", []], ["app", []], ["p", []], ["p", ["admins"]], ["", ["admins"]], ["o", []], ["ops", []], ["x", []], ["", []]];
    const seen = await withContents(`({ contents: first }) => {
      const { AppFilter, LaunchpadContents } = window.lp;
      const apps = ${JSON.stringify([SALES, OPS, APP2, APP10])};
      return ${JSON.stringify(steps)}.map(([text, owners]) => {
        const filter = owners.length > 0 ? new AppFilter(text).withFacet("owner", owners) : new AppFilter(text);
        const contents = new LaunchpadContents({ tree: null, resolution: null, filter, apps, owner: null, instance: null });
        return [contents.entries("marketplace").map((entry) => entry.app.project), apps.filter((app) => filter.matches(app)).map((app) => app.project)];
      });
    }`);
    assert.equal(seen.length, steps.length);
    seen.forEach(([shown, matching], at) => assert.deepEqual(shown, matching, `step ${at}: ${steps[at]}`));
    assert.deepEqual(seen.map(([shown]) => shown.length), [2, 1, 2, 3, 1, 1, 1, 1, 3, 4]);
  });

  test("name the root and the trail, with or without a launchpad", async () => {
    const seen = await withContents(`({ contents }) => [contents.root, contents.trailTo("i").map((step) => step.id), contents.trailTo("marketplace")]`, { owner: { name: "Ada" } });
    assert.deepEqual(seen, [{ label: "Ada", note: "prod" }, ["root", "z", "i"], [{ id: "marketplace", name: "All apps" }]]);
    const without = await withContents(`({ contents }) => [contents.root.label, contents.trailTo("root"), contents.countIn("root"), contents.entries("root"), contents.folderRows(new Set()).map((row) => row.id)]`, { noTree: true });
    assert.deepEqual(without, ["Launchpad", [], 0, [], ["marketplace"]]);
  });

  test("order folders first, then apps, by a column pressed up to three times", async () => {
    const seen = await withContents(`({ contents, LaunchpadOrder }) => {
      const entries = contents.entries("root");
      const names = (order) => order.sorted(entries).map((entry) => entry.kind === "folder" ? entry.folder.name : entry.app.project);
      const once = new LaunchpadOrder().clicked("name");
      const twice = once.clicked("name");
      const thrice = twice.clicked("name");
      return [names(new LaunchpadOrder()), names(once), names(twice), thrice.arranged, names(thrice), once.clicked("owner").descending];
    }`);
    assert.deepEqual(seen, [
      ["Zeta", "sales", "app10", "gone", "Alpha", "app2"],
      ["Alpha", "Zeta", "app2", "app10", "gone", "sales"],
      ["Zeta", "Alpha", "sales", "gone", "app10", "app2"],
      true,
      ["Zeta", "sales", "app10", "gone", "Alpha", "app2"],
      false,
    ]);
  });
});

// Choices over ROOT with a picker and questions that answer as `given` says and record
// what they were asked; `given.changeWhileAsked` swaps the tree while the picker is open.
async function choicesDriver(script, given) {
  const { LaunchpadChoices, LaunchpadResolution, LaunchpadTree, countedIds } = window.lp;
  let tree = given.noTree ? null : new LaunchpadTree({ root: given.root, limits: given.limits, newId: countedIds() });
  const resolution = new LaunchpadResolution(given.apps);
  const asked = [];
  const said = [];
  const picker = {
    choose: async (question) => {
      const folders = question.tree.folders().map(({ folder: found }) => found.id);
      asked.push({ title: question.title, confirm: question.confirm, selected: question.selected, allowed: folders.filter((id) => question.allowed(question.tree, id)) });
      if (given.changeWhileAsked) {
        tree = tree.rename("al", "Changed");
      }
      // Like the picker, it answers only a folder it allows.
      if (given.pick === null || (given.pick !== "made" && !question.allowed(question.tree, given.pick))) {
        return null;
      }
      // A folder made in the picker, then chosen.
      const made = given.pick === "made" ? question.tree.addFolder("al", "Made") : { tree: question.tree, folder: { id: given.pick } };
      return { tree: made.tree, folderId: made.folder.id };
    },
  };
  const questions = {
    name: async (question) => {
      asked.push({ title: question.title, confirm: question.confirm, value: question.value ?? "", refused: question.nameOf("  ").problem ?? null });
      if (given.removeWhileAsked) {
        tree = tree.remove(given.removeWhileAsked);
      }
      return given.name;
    },
    removeHolding: async (name, apps) => {
      asked.push({ remove: name, apps });
      return given.confirm;
    },
  };
  const choices = new LaunchpadChoices({
    picker, questions, say: (text, options) => said.push([text, Boolean(options?.isError)]),
    treeNow: () => tree, folderNow: () => "z", appFor: (found) => resolution.of(found).app,
    apply: (changed, words) => {
      tree = changed;
      said.push([words, false]);
    },
  });
  const shape = (entry) => (entry.kind === "folder" ? { [entry.name || "root"]: entry.children.map(shape) } : entry.id);
  await script({ choices, find: (id) => tree.find(id), root: { label: "Ada", note: null } });
  return { asked, said, root: tree ? shape(tree.root) : null };
}

function choosing(script, options = {}) {
  return inPage(suite.page, choicesDriver, script, { root: ROOT, limits: LIMITS, apps: [SALES, OPS, APP2, APP10], pick: "al", name: "N", confirm: true, ...options });
}

const UNCHANGED = { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", { Alpha: [] }, "p2"] };

describe("the launchpad's choices", () => {
  test("pin and move to the folder chosen, asking only where they may go", async () => {
    // Each case: the choice, its options, what the picker was asked, what was said, and the root after.
    const cases = [
      ["({ choices, root }) => choices.pin({ project_id: 2, path: 'app/board.html', project: 'ops', name: 'board.html', owner_role: null }, root)", {},
        [{ title: "Add ops / board.html to your launchpad", confirm: "Add here", selected: "z", allowed: ["root", "z", "i", "al"] }],
        [["Added ops / board.html to Alpha.", false]], { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", { Alpha: ["n1"] }, "p2"] }],
      ["({ choices, find, root }) => choices.move(find('i'), root)", {},
        [{ title: "Move Inner to…", confirm: "Move here", selected: "z", allowed: ["root", "al"] }],
        [[null, false]], { root: [{ Zeta: [] }, "pSales", "p10", "pGone", { Alpha: [{ Inner: ["pOps"] }] }, "p2"] }],
      ["({ choices, find, root }) => choices.move(find('z'), root)", { limits: { ...LIMITS, depth: 2 } },
        [{ title: "Move Zeta to…", confirm: "Move here", selected: "z", allowed: [] }], [], UNCHANGED],
      ["({ choices, find, root }) => choices.move(find('pOps'), root)", { pick: "made" },
        [{ title: "Move ops / board.html to…", confirm: "Move here", selected: "z", allowed: ["root", "z", "al"] }],
        [[null, false]], { root: [{ Zeta: [{ Inner: [] }] }, "pSales", "p10", "pGone", { Alpha: [{ Made: ["pOps"] }] }, "p2"] }],
      ["({ choices, find, root }) => choices.move(find('pSales'), root)", { pick: null },
        [{ title: "Move sales to…", confirm: "Move here", selected: "z", allowed: ["z", "i", "al"] }], [], UNCHANGED],
      ["({ choices, find, root }) => choices.move(find('pSales'), root)", { changeWhileAsked: true },
        [{ title: "Move sales to…", confirm: "Move here", selected: "z", allowed: ["z", "i", "al"] }],
        [["Your launchpad changed while you were choosing — choose again.", true]], { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", { Changed: [] }, "p2"] }],
      ["({ choices, root }) => choices.pin({ project_id: 1, path: 'app/index.html', project: 'sales', name: 'index.html' }, root)", { noTree: true },
        [], [["Your launchpad is still loading — try again in a moment.", true]], null],
    ];
    for (const [script, options, asked, said, root] of cases) {
      const seen = await choosing(script, options);
      assert.deepEqual([seen.asked, seen.said, seen.root ? { root: seen.root.root } : null], [asked, said, root], script);
    }
  });

  test("name, rename, unpin and delete against the launchpad as it is when answered", async () => {
    const cases = [
      ["({ choices }) => choices.newFolder('al')", {}, [{ title: "New folder", confirm: "Create", value: "", refused: "Give the folder a name." }],
        [[null, false]], { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", { Alpha: [{ N: [] }] }, "p2"] }],
      ["({ choices }) => choices.newFolder('i')", { limits: { ...LIMITS, depth: 2 } }, [], [], UNCHANGED],
      ["({ choices }) => choices.newFolder('al')", { removeWhileAsked: "al" }, [{ title: "New folder", confirm: "Create", value: "", refused: "Give the folder a name." }],
        [], { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", "p2"] }],
      ["({ choices, find }) => choices.rename(find('z'))", { name: "Zed" }, [{ title: "Rename folder", confirm: "Rename", value: "Zeta", refused: "Give the folder a name." }],
        [[null, false], [null, false]], { root: [{ Zed: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", { Alpha: [] }, "p2"] }],
      ["({ choices, find }) => choices.rename(find('z'))", { removeWhileAsked: "z" }, [{ title: "Rename folder", confirm: "Rename", value: "Zeta", refused: "Give the folder a name." }],
        [], { root: ["pSales", "p10", "pGone", { Alpha: [] }, "p2"] }],
      ["({ choices, find }) => choices.unpin(find('pSales'))", {}, [], [["Removed sales from your launchpad. The app itself is not deleted.", false]],
        { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "p10", "pGone", { Alpha: [] }, "p2"] }],
      ["({ choices, find }) => choices.unpin(find('pOps'))", {}, [], [["Removed ops / board.html from Inner. The app itself is not deleted.", false]],
        { root: [{ Zeta: [{ Inner: [] }] }, "pSales", "p10", "pGone", { Alpha: [] }, "p2"] }],
      ["({ choices, find }) => choices.removeFolder(find('al'))", {}, [], [[null, false]], { root: [{ Zeta: [{ Inner: ["pOps"] }] }, "pSales", "p10", "pGone", "p2"] }],
      ["({ choices, find }) => choices.removeFolder(find('z'))", {}, [{ remove: "Zeta", apps: 1 }], [[null, false]], { root: ["pSales", "p10", "pGone", { Alpha: [] }, "p2"] }],
      ["({ choices, find }) => choices.removeFolder(find('z'))", { confirm: false }, [{ remove: "Zeta", apps: 1 }], [], UNCHANGED],
    ];
    for (const [script, options, asked, said, root] of cases) {
      const seen = await choosing(script, options);
      assert.deepEqual([seen.asked, seen.said, { root: seen.root.root }], [asked, said, root], `${script} ${JSON.stringify(options)}`);
    }
    // A folder holding only empty folders is asked about in the words for folders.
    const nested = await choosing("({ choices, find }) => choices.removeFolder(find('z'))", { root: folder("root", "", [folder("z", "Zeta", [folder("e", "E")])]) });
    assert.deepEqual(nested.asked, [{ remove: "Zeta", apps: 0 }]);
  });
});
