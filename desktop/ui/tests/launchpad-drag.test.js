// Dragging about Home in headless Chromium: where over a target a drop lands, what each
// drop does to the launchpad, and the drag events' marks, refusals and lingering.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, app, folder, inPage, pin } from "./launchpad-fixtures.js";

const suite = pageSuite({ sharedPage: "launchpad" });

test("a pointer takes the drop across the middle half and places beside at the edges", async () => {
  // Each case: the target's box, the pointer, the axis, the zone.
  const tile = { left: 100, top: 0, width: 200, height: 80 };
  const row = { left: 0, top: 40, width: 600, height: 40 };
  const cases = [
    [tile, { x: 149, y: 5 }, "x", "before"], [tile, { x: 150, y: 5 }, "x", "before"], [tile, { x: 151, y: 5 }, "x", "into"],
    [tile, { x: 249, y: 5 }, "x", "into"], [tile, { x: 250, y: 5 }, "x", "after"], [tile, { x: 90, y: 5 }, "x", "before"],
    [row, { x: 300, y: 49 }, "y", "before"], [row, { x: 300, y: 51 }, "y", "into"], [row, { x: 300, y: 70 }, "y", "after"],
    [{ left: 0, top: 0, width: 0, height: 0 }, { x: 0, y: 0 }, "x", "before"],
  ];
  const zones = await suite.page.evaluate((asked) => asked.map(([box, point, axis]) => window.lp.DropZone.of({ box, point, axis })), cases);
  assert.deepEqual(zones, cases.map(([, , , zone]) => zone));
});

// Runs the drops of `given.drops` one after another over a tree of pins A (app 1) and
// B (app 2) in the root, and folder F holding Q1 and Q2, with apps 1 to 3 in the
// marketplace; answers the root's shape and what was said after each.
async function dropsDriver(script, given) {
  const { LaunchpadDrops, LaunchpadTree, countedIds } = window.lp;
  let tree = new LaunchpadTree({
    root: folder("root", "", [pin("A", 1), pin("B", 2), folder("F", "F", [pin("Q1", 1), pin("Q2", 2)])]),
    limits: given.limits, newId: countedIds(),
  });
  const apps = [app(1, "one"), app(2, "two"), app(3, "three", "board.html")];
  const said = [];
  const drops = new LaunchpadDrops({
    treeNow: () => tree, appsNow: () => apps,
    apply: (changed, words) => {
      tree = changed;
      said.push(words);
    },
  });
  const shape = (entry) => (entry.kind === "folder" ? { [entry.name || "root"]: entry.children.map(shape) } : entry.id);
  await script(drops, given.name);
  return { root: shape(tree.root), said, allows: given.allows.map(([id, folderId]) => drops.allows(id, folderId)) };
}

function dropping(script, { limits = LIMITS, name = "N", allows = [] } = {}) {
  return inPage(suite.page, dropsDriver, script, { limits, name, allows });
}

describe("what a drop does to the launchpad", () => {
  test("moves what the launchpad holds and pins what the marketplace offers", async () => {
    // Each case: the drop, the root after it, what was said.
    const cases = [
      ["(drops) => drops.into('A', 'F')", { root: ["B", { F: ["Q1", "Q2", "A"] }] }, [null]],
      ["(drops) => drops.into('app:3:app/board.html', 'F')", { root: ["A", "B", { F: ["Q1", "Q2", "n1"] }] }, ["Added three / board.html to F."]],
      ["(drops) => drops.into('app:2:app/index.html', 'root')", { root: ["A", "B", { F: ["Q1", "Q2"] }, "n1"] }, ["Added two to your launchpad."]],
      ["(drops) => drops.beside('app:3:app/board.html', 'Q2', 'after')", { root: ["A", "B", { F: ["Q1", "Q2", "n1"] }] }, ["Added three / board.html to your launchpad."]],
      ["(drops) => drops.beside('app:3:app/board.html', 'Q1', 'after')", { root: ["A", "B", { F: ["Q1", "n1", "Q2"] }] }, ["Added three / board.html to your launchpad."]],
      ["(drops) => drops.beside('A', 'F', 'after')", { root: ["B", { F: ["Q1", "Q2"] }, "A"] }, [null]],
      ["(drops) => drops.beside('F', 'A', 'before')", { root: [{ F: ["Q1", "Q2"] }, "A", "B"] }, [null]],
      ["(drops) => drops.beside('A', 'A', 'after')", { root: ["A", "B", { F: ["Q1", "Q2"] }] }, []],
      ["(drops) => drops.beside('A', 'root', 'after')", { root: ["A", "B", { F: ["Q1", "Q2"] }] }, []],
      ["(drops) => drops.into('app:9:app/gone.html', 'F')", { root: ["A", "B", { F: ["Q1", "Q2"] }] }, []],
      ["(drops) => drops.into('gone', 'F')", { root: ["A", "B", { F: ["Q1", "Q2"] }] }, []],
      ["(drops) => drops.into('F', 'F')", { root: ["A", "B", { F: ["Q1", "Q2"] }] }, []],
      ["(drops, name) => drops.gather('A', 'B', async () => name)", { root: [{ N: ["B", "A"] }, { F: ["Q1", "Q2"] }] }, ["Put 2 apps in N."]],
      ["(drops, name) => drops.gather('app:3:app/board.html', 'Q1', async () => name)", { root: ["A", "B", { F: [{ N: ["Q1", "n2"] }, "Q2"] }] }, ["Put 2 apps in N."]],
      ["(drops, name) => drops.gather('F', 'B', async () => name)", { root: ["A", { N: ["B", { F: ["Q1", "Q2"] }] }] }, ["Put 2 apps in N."]],
      ["(drops) => drops.gather('A', 'B', async () => null)", { root: ["B", "A", { F: ["Q1", "Q2"] }] }, [null]],
    ];
    for (const [drop, root, said] of cases) {
      const seen = await dropping(drop);
      assert.deepEqual([seen.root, seen.said], [root, said], drop);
    }
  });

  test("asks the tree's own questions before any drop", async () => {
    const seen = await dropping("() => {}", {
      limits: { ...LIMITS, depth: 2, entries: 5 },
      allows: [["A", "F"], ["F", "F"], ["root", "F"], ["app:3:app/board.html", "F"], ["app:9:x", "F"], ["nothing", "root"]],
    });
    // Full: pins can still move, an app cannot be pinned.
    assert.deepEqual(seen.allows, [true, false, false, false, false, false]);
  });

  test("a gathering whose folder can no longer be made does nothing", async () => {
    // Each case: the limits, and whether the folder could be made after the name was given.
    const cases = [
      [{ ...LIMITS, depth: 1 }, "(drops, name) => drops.gather('Q2', 'Q1', async () => name)"],
      [{ ...LIMITS, entries: 6 }, "(drops, name) => drops.gather('app:3:app/board.html', 'A', async () => name)"],
      [{ ...LIMITS, entries: 5 }, "(drops, name) => drops.gather('A', 'B', async () => name)"],
    ];
    for (const [limits, drop] of cases) {
      const seen = await dropping(drop, { limits });
      assert.deepEqual([seen.root, seen.said], [{ root: ["A", "B", { F: ["Q1", "Q2"] }] }, []], JSON.stringify(limits));
    }
  });
});

// Lays out three 200px tiles in a row, a list row and a folder tree row inside a page
// element, all drop targets of one LaunchpadDrag; runs `script` and answers what the
// callbacks heard.
async function dragDriver(script, given) {
  const { LaunchpadDrag, heldTimers, dragEvent } = window.lp;
  const stage = document.createElement("div");
  stage.style.cssText = "position:fixed;left:0;top:0;width:800px;";
  const row = document.createElement("div");
  row.style.cssText = "display:flex;gap:0;";
  const make = (id, parent, css) => {
    const made = document.createElement("div");
    made.dataset.id = id;
    made.textContent = id;
    made.style.cssText = css;
    parent.append(made);
    return made;
  };
  const page = stage;
  page.style.height = "300px";
  document.body.append(stage);
  stage.append(row);
  const tiles = ["P1", "F", "P2"].map((id) => make(id, row, "width:200px;height:100px;flex:none;"));
  const listRow = make("R", stage, "height:40px;width:600px;");
  const treeRow = make("T", stage, "height:28px;width:200px;");
  const heard = [];
  const timers = heldTimers();
  const drag = new LaunchpadDrag({
    canDrop: (id, folderId) => !given.refused.includes(folderId),
    onInto: (id, folderId) => heard.push(["into", id, folderId]),
    onBeside: (id, beside, side) => heard.push(["beside", id, beside, side]),
    onGather: (id, onto) => heard.push(["gather", id, onto]),
    onLinger: (folderId) => heard.push(["linger", folderId]),
    timers,
  });
  drag.into(page, () => "shown");
  drag.into(treeRow, "T");
  for (const tile of tiles) {
    drag.carries(tile, tile.dataset.id);
    drag.beside(tile, { id: tile.dataset.id, folder: tile.dataset.id === "F", axis: "x", parentId: "shown", ordered: given.ordered });
  }
  drag.beside(listRow, { id: "R", folder: false, axis: "y", parentId: "shown", ordered: given.ordered });
  const targets = { P1: tiles[0], F: tiles[1], P2: tiles[2], R: listRow, T: treeRow, page };
  const marks = () => Object.entries(targets).flatMap(([name, target]) => [...target.classList].filter((mark) => mark.startsWith("launchpad-")).map((mark) => `${name} ${mark}`));
  const over = (name, dx = 0.5, dy = 0.5, options = {}) => {
    const box = targets[name].getBoundingClientRect();
    const event = dragEvent("dragover", { x: box.left + box.width * dx, y: box.top + box.height * dy, ...options });
    targets[name].dispatchEvent(event);
    return event.defaultPrevented;
  };
  const drop = (name, dx = 0.5, dy = 0.5, options = {}) => {
    const box = targets[name].getBoundingClientRect();
    targets[name].dispatchEvent(dragEvent("drop", { x: box.left + box.width * dx, y: box.top + box.height * dy, ...options }));
  };
  const start = (name) => {
    const data = new DataTransfer();
    targets[name].dispatchEvent(dragEvent("dragstart", { data }));
    return data.getData("text/plain");
  };
  const end = (name) => {
    targets[name].dispatchEvent(dragEvent("dragend"));
  };
  try {
    const answered = await script({ over, drop, start, end, marks, timers, drag });
    return { answered, heard };
  } finally {
    stage.remove();
  }
}

function dragging(script, { refused = [], ordered = true } = {}) {
  return inPage(suite.page, dragDriver, script, { refused, ordered });
}

describe("the drag events", () => {
  test("mark what a drop would do and act on it", async () => {
    // Each case: the script (dragging P1 unless it says otherwise), its answer, what was heard, and its options.
    const cases = [
      ["({ start, over, marks }) => [start('P1'), over('F', 0.2), marks()]", ["P1", true, ["P1 launchpad-dragging", "F launchpad-drop-before"]], []],
      ["({ start, over, marks }) => [start('P1'), over('F', 0.5), over('F', 0.6), marks()]", ["P1", true, true, ["P1 launchpad-dragging", "F launchpad-drop-into"]], []],
      ["({ start, over, marks }) => [start('P1'), over('P2', 0.9), marks()]", ["P1", true, ["P1 launchpad-dragging", "P2 launchpad-drop-after"]], []],
      ["({ start, over, marks }) => [start('P1'), over('R', 0.5, 0.1), marks()]", ["P1", true, ["P1 launchpad-dragging", "R launchpad-drop-before"]], []],
      // Over itself: no mark, no drop, and the page behind does not take it either.
      ["({ start, over, drop, marks }) => [start('P1'), over('P1'), drop('P1'), marks()]", ["P1", false, undefined, ["P1 launchpad-dragging"]], []],
      ["({ start, over, drop }) => [start('P1'), over('F'), drop('F')]", ["P1", true, undefined], [["into", "P1", "F"]]],
      ["({ start, over, drop }) => [start('P1'), over('P2'), drop('P2')]", ["P1", true, undefined], [["gather", "P1", "P2"]]],
      ["({ start, over, drop, marks }) => [start('P1'), over('P2', 0.1), drop('P2', 0.1), marks()]", ["P1", true, undefined, ["P1 launchpad-dragging"]], [["beside", "P1", "P2", "before"]]],
      ["({ start, over, drop }) => [start('P1'), over('T'), drop('T')]", ["P1", true, undefined], [["into", "P1", "T"]]],
      ["({ start, over, drop }) => [start('P1'), over('page'), drop('page')]", ["P1", true, undefined], [["into", "P1", "shown"]]],
      ["({ start, over, drop, marks }) => [start('F'), over('T'), marks(), drop('T')]", ["F", false, ["F launchpad-dragging", "T launchpad-drop-refused"], undefined], [], { refused: ["T"] }],
      ["({ start, over, drop, marks }) => [start('P1'), over('F', 0.1), marks(), drop('F', 0.1)]", ["P1", false, ["P1 launchpad-dragging", "F launchpad-drop-refused"], undefined], [], { refused: ["shown"] }],
      ["({ start, over, drop, marks }) => [start('P1'), over('F'), marks(), drop('F')]", ["P1", true, ["P1 launchpad-dragging", "F launchpad-drop-into"], undefined], [["into", "P1", "F"]], { refused: ["shown"] }],
      // Not in the folder's own order: nothing beside, yet a folder still takes the drop.
      ["({ start, over, marks }) => [start('P1'), over('P2', 0.9), marks()]", ["P1", false, ["P1 launchpad-dragging", "P2 launchpad-drop-refused"]], [], { ordered: false }],
      ["({ start, over, drop }) => [start('P1'), over('F'), drop('F')]", ["P1", true, undefined], [["into", "P1", "F"]], { ordered: false }],
      // A drag from elsewhere is neither accepted nor stopped.
      ["({ over, marks }) => [over('F'), marks()]", [false, []], []],
      // The drag ended before the drop: what it carried is read back from its data.
      ["({ start, end, drop, marks }) => { start('P1'); end('P1'); return [marks(), drop('F', 0.5, 0.5, { text: 'P1' })]; }", [[], undefined], [["into", "P1", "F"]]],
      ["({ start, over, end, marks }) => [start('P1'), over('F'), end('P1'), marks()]", ["P1", true, undefined, []], []],
    ];
    for (const [script, answered, heard, options] of cases) {
      assert.deepEqual(await dragging(script, options), { answered, heard }, script);
    }
  });

  test("opens a folder held over for the linger time, not one crossed on the way", async () => {
    const cases = [
      ["({ start, over, timers }) => { start('P1'); over('T'); timers.advance(799); over('T'); timers.advance(1); }", [["linger", "T"]]],
      ["({ start, over, timers }) => { start('P1'); over('F'); timers.advance(400); over('F', 0.1); timers.advance(800); }", []],
      ["({ start, over, timers }) => { start('P1'); over('T'); timers.advance(400); over('P2', 0.1); timers.advance(800); }", []],
      ["({ start, over, timers }) => { start('P1'); over('F'); timers.advance(800); }", [["linger", "F"]]],
      ["({ start, over, timers }) => { start('F'); over('T'); timers.advance(800); }", [], { refused: ["T"] }],
    ];
    for (const [script, heard, options] of cases) {
      assert.deepEqual((await dragging(script, options)).heard, heard, script);
    }
  });
});
