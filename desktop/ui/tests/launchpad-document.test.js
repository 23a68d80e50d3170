// The launchpad's data in headless Chromium: the tree's questions and changes within its
// limits, the store's answer rule, and the document's saves one at a time over the
// revision of the previous answer.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, answerOf, folder, idsOf, inPage, pin, rootWith } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });
// root > a (depth 1) > b (depth 2) > c (depth 3); x pinned in a; y, z in the root; e empty.
const ROOT = folder("root", "", [
  folder("a", "A", [pin("x"), folder("b", "B", [folder("c", "C")])]),
  pin("y", 2), folder("e", "E"), pin("z", 3),
]);
ROOT.children[2].colour = "teal";

// Runs `ask(tree, tried, LaunchpadTree)` in the page over a tree made of `root` and
// `limits`; `tried` answers a thrown error's message.
function treeDriver(ask, made) {
  const { LaunchpadTree, countedIds } = window.lp;
  const tree = new LaunchpadTree({ root: made.root, limits: made.limits, newId: countedIds() });
  const tried = (act) => {
    try {
      return act();
    } catch (error) {
      return `refused: ${error.message}`;
    }
  };
  return ask(tree, tried, LaunchpadTree);
}

function inTree(ask, { root = ROOT, limits = LIMITS } = {}) {
  return inPage(suite.page, treeDriver, ask, { root, limits });
}

describe("the launchpad tree", () => {
  test("answers where entries are and how much it holds", async () => {
    const seen = await inTree((tree) => ({
      size: tree.size,
      path: tree.pathTo("c").map((entry) => entry.id),
      pinPath: tree.pathTo("x").map((entry) => entry.id),
      nowhere: tree.pathTo("nope"),
      parents: ["x", "c", "root", "nope"].map((id) => tree.parentOf(id)?.id ?? null),
      folders: tree.folders().map(({ folder: found, depth }) => `${found.id}${depth}`),
      within: [tree.pinsWithin("root").map((found) => found.id), tree.pinsWithin("a").map((found) => found.id), tree.pinsWithin("x")],
      contains: [tree.contains({ project_id: 2, path: "app/index.html" }), tree.contains({ project_id: 2, path: "app/other.html" })],
    }));
    assert.deepEqual(seen, {
      size: 7, path: ["root", "a", "b", "c"], pinPath: ["root", "a", "x"], nowhere: [], parents: ["a", "b", null, null],
      folders: ["root0", "a1", "b2", "c3", "e1"], within: [["x", "y", "z"], ["x"], []], contains: [true, false],
    });
  });

  test("allows folders, pins and moves only within its depth and room", async () => {
    // Each case: what is asked, the tree's limits, and the answer.
    const cases = [
      ["tree.canAddFolder('b')", LIMITS, true],
      ["tree.canAddFolder('c')", LIMITS, false],
      ["tree.canAddFolder('x')", LIMITS, false],
      ["tree.canPin('c')", LIMITS, true],
      ["tree.canPin('x')", LIMITS, false],
      ["tree.canMove('b', 'e')", LIMITS, true],
      ["tree.canMove('b', 'c')", LIMITS, false],
      ["tree.canMove('a', 'e')", LIMITS, false],
      ["tree.canMove('a', 'a')", LIMITS, false],
      ["tree.canMove('root', 'e')", LIMITS, false],
      ["tree.canMove('b', 'b')", LIMITS, false],
      ["tree.canMove('x', 'a')", LIMITS, true],
      ["tree.canMove('x', 'z')", LIMITS, false],
      ["tree.canMove('nope', 'a')", LIMITS, false],
      ["tree.canAddFolder('root')", { ...LIMITS, entries: 7 }, false],
      ["tree.canPin('root')", { ...LIMITS, entries: 7 }, false],
      ["tree.canMove('x', 'c')", { ...LIMITS, entries: 7 }, true],
      ["tree.canMove('e', 'c')", { ...LIMITS, entries: 7 }, false],
      ["tree.canMove('e', 'b')", { ...LIMITS, entries: 7 }, true],
    ];
    for (const [asked, limits, expected] of cases) {
      assert.equal(await inTree(`(tree) => ${asked}`, { limits }), expected, `${asked} with ${JSON.stringify(limits)}`);
    }
  });

  test("judges folder names by their trimmed length", async () => {
    const seen = await inTree((tree) => ["   ", "  0123456789  ", "01234567890", "Ok"].map((text) => tree.folderName(text)));
    assert.deepEqual(seen, [
      { problem: "Give the folder a name." }, { name: "0123456789" },
      { problem: "A folder's name is at most 10 characters." }, { name: "Ok" },
    ]);
  });

  test("places beside entries counting without the moving one", async () => {
    const seen = await inTree((tree) => [
      tree.placeBeside("y", "y", "after"), tree.placeBeside("y", "root", "before"), tree.placeBeside("a", "z", "after"),
      tree.placeBeside("z", "a", "before"), tree.placeBeside("x", "y", "after"), tree.placeBeside("y", "nope", "after"),
    ]);
    assert.deepEqual(seen, [null, null, { folderId: "root", index: 3 }, { folderId: "root", index: 0 }, { folderId: "root", index: 2 }, null]);
  });

  test("changes answer new trees and leave the old one as it was", async () => {
    const seen = await inTree((tree, tried) => {
      const app = { project_id: 7, path: "app/x.html", project: "sales", owner_role: { name: "Sales", is_system: false } };
      const added = tree.addFolder("e", "  New ");
      const first = tree.pin(app, "e");
      const twice = first.tree.pin(app, "e");
      const moved = tree.move("a", "root", tree.placeBeside("a", "z", "after").index);
      const renamed = tree.rename("e", " Teal ");
      return {
        added: [added.folder, added.tree.find("e").children.map((child) => child.id)],
        pinned: [first.pin, idsOf(twice.tree.find("e"))],
        moved: idsOf(moved.root),
        renamed: renamed.find("e"),
        removed: idsOf(tree.remove("a").root),
        removedSize: tree.remove("a").size,
        unchanged: [tree.size, idsOf(tree.root), tree.find("e").name],
        refused: [
          tried(() => tree.addFolder("c", "Deep")), tried(() => tree.addFolder("root", " ")), tried(() => tree.pin(app, "x")),
          tried(() => tree.rename("x", "P")), tried(() => tree.rename("e", "")), tried(() => tree.remove("root")),
          tried(() => tree.remove("nope")), tried(() => tree.move("a", "c")),
        ],
      };
    });
    assert.deepEqual(seen.added, [{ kind: "folder", id: "n1", name: "New", children: [] }, ["n1"]]);
    assert.deepEqual(seen.pinned, [
      { kind: "pin", id: "n2", project_id: 7, path: "app/x.html", project: "sales", owner_role: "Sales" }, ["n2", "n3"],
    ]);
    assert.deepEqual(seen.moved, ["y", "e", "z", "a"]);
    // A folder the page changes keeps the fields it does not know.
    assert.deepEqual(seen.renamed, { kind: "folder", id: "e", name: "Teal", children: [], colour: "teal" });
    assert.deepEqual([seen.removed, seen.removedSize], [["y", "e", "z"], 3]);
    assert.deepEqual(seen.unchanged, [7, ["a", "y", "e", "z"], "E"]);
    assert.deepEqual(seen.refused, [
      "refused: that folder cannot be added", "refused: that folder cannot be added", "refused: that app cannot be pinned there",
      "refused: that folder cannot be renamed", "refused: that folder cannot be renamed", "refused: that entry cannot be removed",
      "refused: that entry cannot be removed", "refused: that entry cannot be moved there",
    ]);
  });

  test("makes ids of 32 lower-case hexadecimal digits", async () => {
    const ids = await suite.page.evaluate(() => [window.lp.LaunchpadStore.randomId(), window.lp.LaunchpadStore.randomId()]);
    assert.match(ids[0], /^[0-9a-f]{32}$/);
    assert.notEqual(ids[0], ids[1]);
  });
});

// Runs `script(ctx)` in the page with a document over a held bridge; answers what the
// script answers plus the commands sent, the document's fields and what was said.
async function documentDriver(script, given) {
  const { LaunchpadDocument, LaunchpadStore, LaunchpadTree, heldBridge, countedIds } = window.lp;
  const bridge = heldBridge();
  const store = new LaunchpadStore({ invoke: bridge.invoke, newId: countedIds() });
  const said = [];
  const settled = [];
  const doc = new LaunchpadDocument({
    store,
    onSettled: (tree) => settled.push(tree.root.children.map((child) => child.id)),
    say: (text, options) => said.push([text, Boolean(options?.isError)]),
  });
  const ids = (tree) => tree?.root.children.map((child) => child.id) ?? null;
  const changeTo = (...pins) => doc.change(new LaunchpadTree({
    root: { kind: "folder", id: "root", name: "", children: pins.map((id) => ({ kind: "pin", id, project_id: 1, path: "app/index.html", project: "p", owner_role: null })) },
    limits: given.limits, newId: countedIds(),
  }));
  const answered = await script({ doc, store, bridge, ids, changeTo, given });
  return {
    answered, sent: bridge.sent(), said, settled,
    tree: ids(doc.tree), saved: ids(doc.saved), problem: doc.problem, saving: doc.saving, revision: store.revision, owner: store.owner,
  };
}

function withDocument(script, context = {}) {
  return inPage(suite.page, documentDriver, script, { limits: LIMITS, ...context });
}

const saveOf = (basedOn, ...ids) => ["save_launchpad", { basedOn, root: rootWith(...ids) }];

describe("the launchpad document", () => {
  test("reads the launchpad, adopting its owner and revision", async () => {
    const seen = await withDocument(async ({ doc, bridge, given }) => {
      const loading = doc.load();
      await bridge.answer(0, given.answer);
      await loading;
    }, { answer: answerOf(4, rootWith("p1")) });
    assert.deepEqual([seen.sent, seen.tree, seen.saved, seen.revision, seen.owner, seen.settled, seen.said], [
      [["launchpad"]], ["p1"], ["p1"], 4, { name: "Ada" }, [["p1"]], [],
    ]);
  });

  test("a reading that fails leaves no tree and keeps the problem for the page", async () => {
    // Each case: the answer or refusal, and the problem kept.
    const cases = [
      [{ refuse: "server not started" }, "server not started"],
      [{ refuse: {} }, "Couldn't read your launchpad."],
      [{ answer: { ...answerOf(2, rootWith()), limits: { depth: 3 } } },
        "The local server did not say how large a launchpad may grow (entries, name). It is likely older than this window: restart Tolvane."],
      [{ answer: { ...answerOf(2, rootWith()), limits: { depth: 0, entries: 1.5, name: 9 } } },
        "The local server did not say how large a launchpad may grow (depth, entries). It is likely older than this window: restart Tolvane."],
    ];
    for (const [outcome, problem] of cases) {
      const seen = await withDocument(async ({ doc, bridge, given }) => {
        const loading = doc.load();
        await (given.outcome.refuse !== undefined ? bridge.refuse(0, given.outcome.refuse) : bridge.answer(0, given.outcome.answer));
        await loading;
      }, { outcome });
      assert.deepEqual([seen.tree, seen.saved, seen.problem, seen.settled, seen.said], [null, null, problem, [], []], JSON.stringify(outcome));
      // The owner and revision of a faulty answer are still recorded.
      assert.equal(seen.revision, outcome.answer ? 2 : null);
    }
  });

  test("coalesces changes made during a save into one further save over its answer's revision", async () => {
    const seen = await withDocument(async ({ doc, bridge, changeTo, ids }) => {
      const loading = doc.load();
      await bridge.answer(0, answerOf(1, rootWith()));
      await loading;
      changeTo("a");
      changeTo("a", "b");
      changeTo("a", "b", "c");
      changeTo("a", "b", "c", "d");
      const shown = ids(doc.tree);
      await bridge.answer(1, answerOf(2, rootWith("a"), { saved: true }));
      await bridge.answer(2, answerOf(3, rootWith("a", "b", "c", "d"), { saved: true }));
      return shown;
    });
    assert.deepEqual(seen.answered, ["a", "b", "c", "d"]);
    assert.deepEqual(seen.sent, [["launchpad"], saveOf(1, "a"), saveOf(2, "a", "b", "c", "d")]);
    assert.deepEqual([seen.tree, seen.saved, seen.saving, seen.revision, seen.said, seen.settled], [["a", "b", "c", "d"], ["a", "b", "c", "d"], false, 3, [], [[]]]);
  });

  test("settles back onto what is stored when a save fails or meets a newer version", async () => {
    // Each case: how the second save is answered, what is then shown, the revision, what is said.
    const cases = [
      [{ refuse: "request failed" }, ["a"], 2, [["request failed", true]]],
      [{ refuse: null }, ["a"], 2, [["Couldn't save your launchpad.", true]]],
      [{ answer: { ...answerOf(3, rootWith("a", "b")), limits: {}, saved: true } }, ["a"], 3,
        [["The local server did not say how large a launchpad may grow (depth, entries, name). It is likely older than this window: restart Tolvane.", true]]],
      [{ answer: answerOf(7, rootWith("w"), { saved: false }) }, ["w"], 7,
        [["Your launchpad was changed in another window — this is that version.", true]]],
    ];
    for (const [outcome, shown, revision, said] of cases) {
      const seen = await withDocument(async ({ doc, bridge, changeTo, given }) => {
        const loading = doc.load();
        await bridge.answer(0, answerOf(1, rootWith()));
        await loading;
        changeTo("a");
        await bridge.answer(1, answerOf(2, rootWith("a"), { saved: true }));
        changeTo("a", "b");
        // Two more changes while the save is out are dropped with it, and nothing more is sent.
        changeTo("a", "b", "c");
        changeTo("a", "b", "c", "d");
        await (given.outcome.refuse !== undefined ? bridge.refuse(2, given.outcome.refuse) : bridge.answer(2, given.outcome.answer));
      }, { outcome });
      assert.equal(seen.sent.length, 3, JSON.stringify(outcome));
      assert.deepEqual(seen.sent[2], saveOf(2, "a", "b"));
      assert.deepEqual([seen.tree, seen.revision, seen.said, seen.saving, seen.settled.at(-1)], [shown, revision, said, false, shown], JSON.stringify(outcome));
    }
  });

  test("a reading that overlaps a save never replaces the tree being saved nor its revision", async () => {
    // Each case: the order in which the reading and the save are asked and answered, and
    // the revision the reading carries. Whatever the order, the saved tree stays shown and the
    // next save goes over the revision the save answered.
    const cases = [
      ["read asked during the save, answered before it", ["change", "load", "read", "save"], 1],
      ["read asked during the save, answered after it", ["change", "load", "save", "read"], 1],
      ["read asked before the save, answered during it", ["load", "change", "read", "save"], 1],
      ["read asked before the save, answered after it", ["load", "change", "save", "read"], 1],
      ["a newer version read during the save", ["change", "load", "read", "save"], 9],
    ];
    for (const [name, steps, readRevision] of cases) {
      const seen = await withDocument(async ({ doc, bridge, changeTo, given, ids }) => {
        const first = doc.load();
        await bridge.answer(0, answerOf(1, rootWith()));
        await first;
        let reading = null;
        let read = null;
        let save = null;
        for (const step of given.steps) {
          if (step === "change") {
            save = bridge.calls.length;
            changeTo("a");
          } else if (step === "load") {
            read = bridge.calls.length;
            reading = doc.load();
          } else if (step === "read") {
            await bridge.answer(read, answerOf(given.readRevision, rootWith("old")));
            await reading;
          } else {
            await bridge.answer(save, answerOf(2, rootWith("a"), { saved: true }));
          }
        }
        const shown = ids(doc.tree);
        changeTo("a", "b");
        return shown;
      }, { steps, readRevision });
      assert.deepEqual(seen.answered, ["a"], name);
      assert.deepEqual(seen.sent.at(-1), saveOf(2, "a", "b"), name);
      assert.deepEqual(seen.said, [], name);
    }
  });

  test("a reading or save answered after forget changes nothing", async () => {
    const seen = await withDocument(async ({ doc, bridge, changeTo }) => {
      const first = doc.load();
      await bridge.answer(0, answerOf(1, rootWith()));
      await first;
      changeTo("a");
      const late = doc.load();
      doc.forget();
      await bridge.answer(1, answerOf(2, rootWith("a"), { saved: false }));
      await bridge.answer(2, answerOf(3, rootWith("b")));
      await late;
      return null;
    });
    assert.deepEqual([seen.tree, seen.saved, seen.saving, seen.revision, seen.owner, seen.said, seen.settled], [null, null, false, null, { name: null }, [], [[]]]);
  });
});
