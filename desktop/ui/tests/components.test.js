// The components that do not float, in headless Chromium with a fake clock where their
// answers are timed.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

function fixtures(options) {
  return suite.harness.openTestPage("fixtures", options);
}

describe("CopyButton", () => {
  // Pressed from the keyboard, so no pointer lies over it, and read once its colours have eased.
  const press = async (page) => {
    await page.locator(".copy-button").focus();
    await page.keyboard.press("Enter");
    await page.evaluate(() => Promise.all(document.querySelector(".copy-button").getAnimations().map((easing) => easing.finished)));
  };
  const state = (page) => page.evaluate(() => {
    const button = document.querySelector(".copy-button");
    return {
      word: button.querySelector(".copy-button-label")?.textContent ?? null,
      icon: button.querySelector("use").getAttribute("href"),
      title: button.title,
      name: button.getAttribute("aria-label"),
      classes: [...button.classList].filter((name) => name !== "copy-button"),
      colour: getComputedStyle(button).color,
    };
  });

  test("shows the last copy's answer for 1500 ms after the last press, then offers again", async () => {
    const { page, context } = await fixtures({ clock: true });
    await page.evaluate(() => {
      window.answers = [false, true];
      const clipboard = { write: async () => window.answers.shift() };
      document.body.append(new window.ui.CopyButton({ text: () => "path", title: "Copy path", clipboard }).element);
    });
    assert.deepEqual(await state(page), {
      word: null, icon: "#icon-copy", title: "Copy path", name: "Copy path", classes: [], colour: "rgb(100, 107, 120)",
    });
    await press(page);
    assert.deepEqual(await state(page), {
      word: "Couldn't copy", icon: "#icon-circle-alert", title: "Couldn't copy", name: "Couldn't copy",
      classes: ["copy-button-failed"], colour: "rgb(200, 30, 30)",
    });
    await page.clock.runFor(1000);
    await press(page);
    assert.deepEqual(await state(page), {
      word: "Copied", icon: "#icon-check", title: "Copied", name: "Copied", classes: ["copy-button-done"], colour: "rgb(21, 128, 61)",
    });
    await page.clock.runFor(1499);
    assert.equal((await state(page)).word, "Copied");
    await page.clock.runFor(1);
    assert.deepEqual((await state(page)).classes, []);
    assert.equal((await state(page)).word, null);
    await context.close();
  });

  test("a labelled button keeps its word when it offers again, and its press goes no further", async () => {
    const { page, context } = await fixtures({ clock: true });
    await page.evaluate(() => {
      window.rowPressed = false;
      const row = document.createElement("div");
      row.addEventListener("click", () => { window.rowPressed = true; });
      const clipboard = { write: async () => true };
      row.append(new window.ui.CopyButton({ text: () => "x", title: "Copy code", label: "Copy", clipboard }).element);
      document.body.append(row);
    });
    await page.locator(".copy-button").click();
    assert.equal((await state(page)).word, "Copied");
    await page.clock.runFor(1500);
    assert.deepEqual([(await state(page)).word, (await state(page)).title], ["Copy", "Copy code"]);
    assert.equal(await page.evaluate(() => window.rowPressed), false);
    await context.close();
  });
});

describe("Clipboard", () => {
  test("falls back to a selection, and answers false leaving no text box where neither way works", async () => {
    const { page, context } = await fixtures();
    const seen = await page.evaluate(async () => {
      const refusing = { writeText: () => Promise.reject(new Error("not allowed")) };
      const copied = [];
      document.execCommand = (command) => {
        copied.push([command, document.activeElement.value]);
        return true;
      };
      const throughSelection = await new window.ui.Clipboard({ clipboard: refusing }).write("first");
      document.execCommand = () => false;
      const nowhere = await new window.ui.Clipboard({ clipboard: null }).write("second");
      return { throughSelection, copied, nowhere, boxes: document.querySelectorAll("textarea").length };
    });
    assert.deepEqual(seen, { throughSelection: true, copied: [["copy", "first"]], nowhere: false, boxes: 0 });
    await context.close();
  });

  test("answers true when the asynchronous clipboard writes", async () => {
    const { page, context } = await fixtures();
    const written = await page.evaluate(async () => {
      const kept = [];
      const answer = await new window.ui.Clipboard({ clipboard: { writeText: async (text) => kept.push(text) } }).write("t");
      return [answer, kept];
    });
    assert.deepEqual(written, [true, ["t"]]);
    await context.close();
  });
});

describe("RefreshButton", () => {
  test("a new refresh while a result is held keeps its spinner until it settles", async () => {
    const { page, context } = await fixtures({ clock: true });
    await page.evaluate(() => {
      window.asked = 0;
      const button = document.createElement("button");
      button.className = "ghost toolbar-icon-button refresh-button";
      document.body.append(button);
      window.refresh = new window.ui.RefreshButton({
        button,
        labels: { idle: "Refresh apps", pending: "Refreshing apps…", success: "Apps refreshed", error: "Refresh failed" },
        onRefresh: () => { window.asked += 1; },
      });
    });
    const shown = () => page.evaluate(() => {
      const button = document.querySelector(".refresh-button");
      return [button.dataset.state, button.disabled, button.getAttribute("aria-busy"), button.getAttribute("aria-label"),
        button.title, button.querySelector("use").getAttribute("href")];
    });
    assert.deepEqual(await shown(), ["idle", false, null, "Refresh apps", "Refresh apps", "#icon-refresh"]);
    await page.locator(".refresh-button").click();
    assert.equal(await page.evaluate(() => window.asked), 1);
    await page.evaluate(() => window.refresh.pending());
    assert.deepEqual(await shown(), ["pending", true, "true", "Refreshing apps…", "Refreshing apps…", "#icon-refresh"]);
    await page.evaluate(() => window.refresh.settled("the server did not answer"));
    assert.deepEqual(await shown(), ["error", false, null, "Refresh failed", "the server did not answer", "#icon-x"]);
    await page.clock.runFor(1000);
    await page.evaluate(() => window.refresh.pending());
    await page.clock.runFor(1000);
    assert.equal((await shown())[0], "pending");
    await page.evaluate(() => window.refresh.settled(null));
    assert.deepEqual(await shown(), ["success", false, null, "Apps refreshed", "Apps refreshed", "#icon-check"]);
    await page.clock.runFor(1500);
    assert.equal((await shown())[0], "idle");
    await context.close();
  });
});

describe("Chip", () => {
  const cases = [
    { name: "a press acts", drift: 0, acts: 1 },
    { name: "a drag of 3 px across its text acts", drift: 3, acts: 1 },
    { name: "a drag of 5 px across its text does not act", drift: 5, acts: 0 },
  ];
  for (const { name, drift, acts } of cases) {
    test(name, async () => {
      const { page, context } = await fixtures();
      await page.evaluate(() => {
        window.acted = 0;
        document.body.append(new window.ui.Chip({
          mark: "icon-folder", label: "A folder with a long name", title: "Show it", onAct: () => { window.acted += 1; },
        }).element);
      });
      const box = await page.locator(".chip").boundingBox();
      await page.mouse.move(box.x + 20, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 20 + drift, box.y + box.height / 2);
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.acted), acts);
      await context.close();
    });
  }

  test("Enter acts, and a double-click acts once", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      window.acted = 0;
      document.body.append(new window.ui.Chip({ mark: "icon-git-branch", label: "main", title: "Open main", literal: true,
        onAct: () => { window.acted += 1; } }).element);
    });
    await page.locator(".chip").focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => window.acted), 1);
    await page.locator(".chip").dblclick();
    assert.equal(await page.evaluate(() => window.acted), 2);
    await context.close();
  });
});

describe("ResizeEdge", () => {
  async function details(page, kept) {
    await page.evaluate((stored) => {
      if (stored !== null) {
        localStorage.setItem("tolvane-details-width", stored);
      }
      const panel = document.createElement("aside");
      panel.style.cssText = "position:fixed;right:0;top:0;bottom:0;background:var(--panel)";
      const width = new window.ui.StoredSize({ storage: localStorage, key: "tolvane-details-width", fallback: 420, min: 320, max: 760 });
      window.edge = new window.ui.ResizeEdge({ target: panel, width, edge: "start", label: "Resize the panel", className: "side-panel-handle" });
      panel.append(window.edge.element);
      document.body.append(panel);
    }, kept);
  }
  const width = (page) => page.evaluate(() => [document.querySelector("aside").getBoundingClientRect().width,
    document.querySelector(".resize-edge").getAttribute("aria-valuenow"), localStorage.getItem("tolvane-details-width")]);

  test("a kept width outside the bounds applies the fallback", async () => {
    const { page, context } = await fixtures();
    await details(page, "900");
    assert.deepEqual(await width(page), [420, "420", "900"]);
    await context.close();
  });

  test("with the handle on the left, ArrowLeft widens by 24 px up to the maximum, stored at once", async () => {
    const { page, context } = await fixtures();
    await details(page, "740");
    await page.locator(".resize-edge").focus();
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await width(page), [760, "760", "760"]);
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await width(page), [736, "736", "736"]);
    await context.close();
  });

  test("a drag resizes to the pointer's distance from the fixed side and stores the width when let go", async () => {
    const { page, context } = await fixtures();
    await details(page, null);
    const edge = await page.locator(".resize-edge").boundingBox();
    await page.mouse.move(edge.x + 3, edge.y + 100);
    await page.mouse.down();
    await page.mouse.move(1180 - 500.4, edge.y + 100, { steps: 3 });
    assert.deepEqual(await width(page), [500, "500", null]);
    await page.mouse.move(100, edge.y + 100);
    await page.mouse.up();
    assert.deepEqual(await width(page), [760, "760", "760"]);
    await context.close();
  });
});

describe("ScrollStrip", () => {
  async function strip(page, widths) {
    await page.evaluate((sizes) => {
      const row = document.createElement("div");
      row.style.cssText = "position:relative;display:flex;width:400px;overflow-x:auto;white-space:nowrap";
      const previous = document.createElement("button");
      const next = document.createElement("button");
      for (const size of sizes) {
        const item = document.createElement("span");
        item.style.cssText = `flex:none;width:${size}px;height:20px`;
        row.append(item);
      }
      document.body.append(previous, row, next);
      window.strip = new window.ui.ScrollStrip({ viewport: row, previous, next });
      window.row = row;
      window.strip.update();
    }, widths);
  }
  const edges = (page) => page.evaluate(() => {
    const [previous, next] = document.querySelectorAll("button");
    return { more: window.row.dataset.more, previous: [previous.hidden, previous.disabled], next: [next.hidden, next.disabled],
      at: Math.round(window.row.scrollLeft) };
  });

  test("a strip that does not overflow hides both buttons and has nothing more", async () => {
    const { page, context } = await fixtures();
    await strip(page, [100, 100]);
    assert.deepEqual(await edges(page), { more: "", previous: [true, true], next: [true, true], at: 0 });
    await context.close();
  });

  test("revealing an item wider than the row scrolls to its start", async () => {
    const { page, context } = await fixtures({ reducedMotion: "reduce" });
    await strip(page, [300, 300, 600, 100]);
    await page.evaluate(() => window.strip.reveal(window.row.children[2]));
    await page.waitForFunction(() => Math.round(window.row.scrollLeft) === 600);
    await page.evaluate(() => window.strip.update());
    assert.deepEqual(await edges(page), { more: "start end", previous: [false, false], next: [false, false], at: 600 });
    await context.close();
  });

  test("revealing an item removed before it can be reached is forgotten", async () => {
    const { page, context } = await fixtures({ reducedMotion: "reduce" });
    await strip(page, [300, 300, 300]);
    const at = await page.evaluate(async () => {
      const item = window.row.children[2];
      item.remove();
      window.strip.reveal(item);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return window.row.scrollLeft;
    });
    assert.equal(at, 0);
    await context.close();
  });
});

describe("SearchBox", () => {
  test("clearing reports the empty text once and keeps the keyboard in the field; reset reports nothing", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      window.searched = [];
      const mount = document.createElement("div");
      mount.className = "search-box";
      document.body.append(mount);
      window.search = new window.ui.SearchBox({ mount, label: "Search the log", placeholder: "Search…",
        onSearch: (text) => window.searched.push(text) });
    });
    const field = page.getByRole("searchbox", { name: "Search the log" });
    assert.equal(await page.getByRole("button", { name: "Clear search" }).isHidden(), true);
    await field.click();
    await page.keyboard.type("ab");
    assert.equal(await page.locator(".search-box").getAttribute("data-filled"), "");
    await page.getByRole("button", { name: "Clear search" }).click();
    assert.deepEqual(await page.evaluate(() => [window.searched, document.activeElement.className]),
      [["a", "ab", ""], "search-box-input"]);
    await page.keyboard.type("c");
    await page.evaluate(() => window.search.reset());
    assert.deepEqual(await page.evaluate(() => [window.searched, document.querySelector(".search-box").hasAttribute("data-filled")]),
      [["a", "ab", "", "c"], false]);
    await context.close();
  });
});

describe("the simple components", () => {
  test("a status badge reads its title after its label", async () => {
    const { page, context } = await fixtures();
    const read = await page.evaluate(() => {
      const badge = new window.ui.StatusBadge({ label: "Failed", tone: "error", busy: true, title: "It stopped: exit 3" });
      document.body.append(badge.element);
      return [badge.element.textContent, badge.element.title, badge.element.querySelectorAll(".spinner").length];
    });
    assert.deepEqual(read, ["Failed: It stopped: exit 3", "It stopped: exit 3", 1]);
    await context.close();
  });

  test("alerts: roles by tone and announcement, the fallback for an empty failure, advice shown only with words", async () => {
    const { page, context } = await fixtures();
    const seen = await page.evaluate(() => {
      const { Alert } = window.ui;
      const quiet = new Alert({ announce: false });
      const error = new Alert({ title: "Couldn't connect" });
      const warning = new Alert({ tone: "warning" });
      const info = new Alert({ tone: "info" });
      error.says({ reason: "expired" });
      error.advises("Sign in again.");
      const advised = error.element.querySelector(".alert-advice").hidden;
      error.advises("");
      return {
        roles: [quiet, error, warning, info].map((alert) => alert.element.getAttribute("role")),
        said: error.element.querySelector(".alert-reason").textContent,
        advised,
        adviceAfter: error.element.querySelector(".alert-advice").hidden,
        infoIcon: info.element.querySelector("use").getAttribute("href"),
      };
    });
    assert.deepEqual(seen, { roles: [null, "alert", "status", "status"], said: "Something went wrong.", advised: false,
      adviceAfter: true, infoIcon: "#icon-info" });
    await context.close();
  });

  test("a detail list row with a control names it by the label's id", async () => {
    const { page, context } = await fixtures();
    const named = await page.evaluate(() => {
      const list = new window.ui.DetailList();
      const control = document.createElement("input");
      control.id = "cache-switch";
      list.add({ label: "Result cache", value: control, control, info: "Keeps answers on this machine" });
      document.body.append(list.element);
      return [control.getAttribute("aria-labelledby"), document.getElementById("cache-switch-label")?.textContent,
        list.element.querySelectorAll(".info-tip").length];
    });
    assert.deepEqual(named, ["cache-switch-label", "Result cache", 1]);
    await context.close();
  });

  test("a list table marks the sorted column only, and no column marks none", async () => {
    const { page, context } = await fixtures();
    const marks = await page.evaluate(() => {
      const { ListTable, SortOrder } = window.ui;
      const pressed = [];
      const table = new ListTable({ columns: [{ key: "name", label: "Name", sortable: true },
        { key: "owner", label: "Owner", sortable: true }, { key: "menu", label: "Actions", labelHidden: true }],
      onSort: (key) => pressed.push(key) });
      document.body.append(table.element);
      const read = () => [...table.element.querySelectorAll("th")].map((cell) => [cell.querySelector(".list-table-sort")?.textContent ?? null,
        cell.getAttribute("aria-sort"), cell.classList.contains("sorted")]);
      table.markSorted(new SortOrder({ column: "owner", descending: true }));
      const descending = read();
      table.markSorted(new SortOrder());
      table.element.querySelector("th button").click();
      return { descending, none: read(), pressed };
    });
    assert.deepEqual(marks, {
      descending: [["", null, false], ["↓", "descending", true], [null, null, false]],
      none: [["", null, false], ["", null, false], [null, null, false]],
      pressed: ["name"],
    });
    await context.close();
  });

  test("onActivate acts on a click inside and on Enter or Space on the element itself only", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      window.acts = [];
      const tile = document.createElement("div");
      tile.className = "tile";
      tile.tabIndex = 0;
      const inner = document.createElement("input");
      tile.append("A tile", inner);
      document.body.append(tile);
      window.ui.onActivate(tile, (event) => window.acts.push(event ? event.type : "key"));
    });
    await page.locator(".tile").click({ position: { x: 5, y: 5 } });
    await page.locator(".tile").focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press(" ");
    await page.locator(".tile input").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => window.acts), ["click", "key", "key"]);
    await context.close();
  });

  test("placeFloating keeps an element 8 px inside the window and lines up its end", async () => {
    const { page, context } = await fixtures();
    const placed = await page.evaluate(() => {
      const anchor = document.createElement("button");
      anchor.style.cssText = "position:fixed;left:1170px;top:20px;width:40px;height:20px;padding:0";
      const menu = document.createElement("div");
      menu.style.cssText = "position:fixed;width:300px;height:100px";
      document.body.append(anchor, menu);
      window.ui.placeFloating(menu, { anchor });
      const start = menu.getBoundingClientRect().toJSON();
      anchor.style.left = "600px";
      window.ui.placeFloating(menu, { anchor, align: "end" });
      const end = menu.getBoundingClientRect().toJSON();
      window.ui.placeFloating(menu, { anchor, point: { x: -50, y: 790 } });
      const point = menu.getBoundingClientRect().toJSON();
      return { start: [start.right, start.top], end: [end.right, end.top], point: [point.left, point.top] };
    });
    assert.deepEqual(placed, { start: [1172, 44], end: [640, 44], point: [8, 692] });
    await context.close();
  });

  test("a segmented choice marks the value in hand and reports only a different one", async () => {
    const { page, context } = await fixtures();
    const seen = await page.evaluate(() => {
      let layout = "tiles";
      const changes = [];
      const choice = new window.ui.SegmentedChoice({
        label: "Layout",
        options: [{ value: "tiles", label: "Tiles" }, { value: "list", label: "List", iconId: "icon-list" }],
        value: () => layout,
        onChange: (value) => { changes.push(value); layout = value; },
      });
      document.body.append(choice.element);
      const checked = () => [...choice.element.querySelectorAll("button")].map((button) => button.getAttribute("aria-checked"));
      const [tiles, list] = choice.element.querySelectorAll("button");
      tiles.click();
      list.click();
      const afterList = checked();
      layout = "tiles";
      choice.reflect();
      return { changes, afterList, reflected: checked(), group: choice.element.getAttribute("aria-label") };
    });
    assert.deepEqual(seen, { changes: ["list"], afterList: ["false", "true"], reflected: ["true", "false"], group: "Layout" });
    await context.close();
  });
});
