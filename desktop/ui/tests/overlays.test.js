// Overlays in headless Chromium: which stays open, which one Escape closes, what a
// click elsewhere is, where the keyboard goes, and motion under the reader's setting.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

function fixtures(options) {
  return suite.harness.openTestPage("fixtures", options);
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent
  || document.activeElement?.getAttribute("aria-label") || document.activeElement?.tagName);
const openPanels = (page) => page.evaluate(() => [...document.querySelectorAll("[data-popover]:not([hidden])")]
  .map((panel) => panel.className));
// Gives the page playing(element) and endOf(playing): the ends of the animations the element and what it holds
// play now, and a wait until each has ended or been cancelled and what its end set going has run; so a test looks
// at an overlay after its fade or slide rather than after a guess at how long that takes. The ends are taken before
// a cancel, which gives an animation a new end that never comes.
const followAnimations = (page) => page.evaluate(() => {
  window.playing = (element) => element.getAnimations({ subtree: true }).map((animation) => animation.finished);
  window.endOf = async (ends) => {
    await Promise.allSettled(ends);
    await new Promise((done) => setTimeout(done, 0));
  };
});

// One action menu behind a "…" on each of two rows, and a second menu behind a
// right-click on another element; a fourth element offers nothing.
async function twoMenus(page) {
  await page.evaluate(() => {
    const { ActionMenu } = window.ui;
    const outer = new ActionMenu({ name: "outer-menu" });
    const other = new ActionMenu({ name: "other-menu" });
    window.chosen = [];
    const items = [
      { label: "Open", act: () => window.chosen.push("open") },
      { label: "Move to…", act: () => window.chosen.push("move") },
      { label: "Disabled", act: () => {} },
      { label: "Delete", act: () => window.chosen.push("delete") },
    ];
    const placed = (className, text, left, top) => {
      const element = document.createElement("div");
      element.className = className;
      element.textContent = text;
      element.style.cssText = `position:absolute;left:${left}px;top:${top}px;width:300px;padding:8px`;
      document.body.append(element);
      return element;
    };
    const rows = [placed("row", "first", 20, 20), placed("row", "second", 20, 400)];
    rows.forEach((row) => row.append(outer.trigger(`Actions for ${row.textContent}`, items, { owner: row })));
    other.onContext(placed("lone", "Right-click me", 600, 20), "Other actions", [{ label: "Other", act: () => {} }]);
    other.onContext(placed("empty", "Nothing to offer", 600, 400), "Nothing", []);
    window.menus = { outer, other, rows };
  });
}

describe("popovers and action menus", () => {
  test("opening an unrelated menu, also by right-click, closes the first", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    await page.getByRole("button", { name: "Actions for first" }).click();
    assert.deepEqual(await openPanels(page), ["floating-panel context-menu outer-menu"]);
    assert.equal(await focusedText(page), "Open");
    await page.locator(".lone").click({ button: "right" });
    assert.deepEqual(await openPanels(page), ["floating-panel context-menu other-menu"]);
    assert.equal(await page.getByRole("button", { name: "Actions for first" }).getAttribute("aria-expanded"), "false");
    await context.close();
  });

  test("a menu opened from inside another stays over it, and each Escape closes one", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      const { ActionMenu } = window.ui;
      const outer = new ActionMenu({ name: "outer-menu" });
      const inner = new ActionMenu({ name: "inner-menu" });
      const innerTrigger = inner.trigger("More", [{ label: "Inner one", act: () => {} }], { role: "menuitem" });
      const row = document.createElement("div");
      row.append(outer.trigger("Row actions", [{ label: "Open", act: () => {} }]));
      document.body.append(row);
      // The inner trigger sits inside the outer menu's panel, as a profile switcher does.
      const panelObserver = new MutationObserver(() => {
        if (!outer.element.contains(innerTrigger)) {
          outer.element.append(innerTrigger);
        }
      });
      panelObserver.observe(outer.element, { childList: true });
    });
    await page.getByRole("button", { name: "Row actions" }).click();
    await page.getByRole("menuitem", { name: "More" }).click();
    assert.deepEqual(await openPanels(page), ["floating-panel context-menu outer-menu", "floating-panel context-menu inner-menu"]);
    assert.equal(await page.evaluate(() => document.body.lastElementChild.classList.contains("inner-menu")), true);
    await page.keyboard.press("Escape");
    assert.deepEqual(await openPanels(page), ["floating-panel context-menu outer-menu"]);
    assert.equal(await focusedText(page), "More");
    await page.keyboard.press("Escape");
    assert.deepEqual(await openPanels(page), []);
    assert.equal(await focusedText(page), "Row actions");
    await context.close();
  });

  test("pressing the open menu's trigger closes it; another trigger moves it and lights its owner only", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    const first = page.getByRole("button", { name: "Actions for first" });
    const second = page.getByRole("button", { name: "Actions for second" });
    const lit = () => page.evaluate(() => window.menus.rows.map((row) => row.hasAttribute("data-menu-open")));
    await first.click();
    assert.deepEqual(await lit(), [true, false]);
    await first.click();
    assert.deepEqual(await openPanels(page), []);
    assert.deepEqual(await lit(), [false, false]);
    await first.click();
    await second.click();
    assert.deepEqual(await openPanels(page), ["floating-panel context-menu outer-menu"]);
    assert.deepEqual(await lit(), [false, true]);
    assert.deepEqual([await first.getAttribute("aria-expanded"), await second.getAttribute("aria-expanded")], ["false", "true"]);
    await context.close();
  });

  test("no tooltip lies over an open menu: its trigger, or the element right-clicked, gets it back once the menu closes", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    await page.evaluate(() => {
      window.menus.rows[1].title = "the second row";
      window.menus.other.onContext(window.menus.rows[1], "Row actions", [{ label: "Other", act: () => {} }]);
    });
    const first = page.getByRole("button", { name: "Actions for first" });
    const titles = () => page.evaluate(() => [document.querySelector(".row button").getAttribute("title"), window.menus.rows[1].getAttribute("title")]);
    assert.deepEqual(await titles(), ["Actions for first", "the second row"]);
    await first.click();
    assert.deepEqual(await titles(), [null, "the second row"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await titles(), ["Actions for first", "the second row"]);
    await page.locator(".row").nth(1).click({ button: "right", position: { x: 150, y: 10 } });
    assert.deepEqual(await titles(), ["Actions for first", null]);
    await first.click();
    assert.deepEqual(await titles(), [null, "the second row"]);
    await context.close();
  });

  test("a right-click where nothing is offered leaves the web view's own menu and opens nothing", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    await page.evaluate(() => {
      window.addEventListener("contextmenu", (event) => {
        window.nativeMenu = !event.defaultPrevented;
      });
    });
    await page.locator(".empty").click({ button: "right" });
    assert.equal(await page.evaluate(() => window.nativeMenu), true);
    assert.deepEqual(await openPanels(page), []);
    await context.close();
  });

  test("the keyboard moves among enabled items, wrapping, and an item acts after closing", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    await page.getByRole("button", { name: "Actions for first" }).click();
    await page.evaluate(() => {
      [...window.menus.outer.element.querySelectorAll(".menu-item")].find((item) => item.textContent === "Disabled").disabled = true;
    });
    const walk = [];
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "End", "Home", "ArrowUp"]) {
      await page.keyboard.press(key);
      walk.push(await focusedText(page));
    }
    assert.deepEqual(walk, ["Move to…", "Delete", "Open", "Delete", "Delete", "Open", "Delete"]);
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => window.chosen), ["delete"]);
    assert.deepEqual(await openPanels(page), []);
    await context.close();
  });

  test("moving the focus into an app's frame closes every open popover", async () => {
    const { page, context } = await fixtures();
    await twoMenus(page);
    await page.evaluate(async (url) => {
      const frame = document.createElement("iframe");
      frame.src = url;
      frame.style.cssText = "position:absolute;left:600px;top:200px";
      document.body.append(frame);
      await new Promise((done) => frame.addEventListener("load", done));
    }, suite.harness.apps.url("sales"));
    await page.getByRole("button", { name: "Actions for first" }).click();
    await page.frameLocator("iframe").locator("#said").click();
    assert.deepEqual(await openPanels(page), []);
    await context.close();
  });
});

describe("Dropdown", () => {
  async function roles(page) {
    await page.evaluate(() => {
      window.chosen = [];
      window.roles = new window.ui.Dropdown({ id: "role-picker", label: "Role", onChoose: (value) => window.chosen.push(value) });
      document.body.append(window.roles.element);
    });
  }
  const option = (value, label) => ({ value, label });

  test("with nothing in hand it is named by its label and none", async () => {
    const { page, context } = await fixtures();
    await roles(page);
    assert.equal(await page.locator("#role-picker").getAttribute("aria-label"), "Role: none");
    await page.evaluate(() => window.roles.offer([{ value: 1, label: "analyst" }], 2));
    assert.equal(await page.locator("#role-picker").getAttribute("aria-label"), "Role: none");
    assert.equal(await page.locator("#role-picker .dropdown-name").textContent(), "Role");
    await context.close();
  });

  test("opens on the option in hand, and picking it again closes without a choice", async () => {
    const { page, context } = await fixtures();
    await roles(page);
    await page.evaluate((offered) => window.roles.offer(offered, "2"), [option(1, "one"), option("2", "two"), option(3, "three")]);
    await page.locator("#role-picker").click();
    assert.equal(await focusedText(page), "two");
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => [window.chosen, window.roles.isOpen]), [[], false]);
    await page.locator("#role-picker").click();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => [window.chosen, window.roles.value]), [[3], 3]);
    assert.equal(await page.locator("#role-picker").getAttribute("aria-label"), "Role: three");
    await context.close();
  });

  test("a new list while open keeps the keyboard on the same option, or else on the one in hand", async () => {
    const { page, context } = await fixtures();
    await roles(page);
    await page.evaluate((offered) => window.roles.offer(offered, 1), [option(1, "one"), option(2, "two"), option(3, "three")]);
    await page.locator("#role-picker").click();
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedText(page), "two");
    const kept = await page.evaluate((offered) => {
      const before = document.activeElement;
      window.roles.offer(offered, 1);
      return document.activeElement === before;
    }, [option(0, "zero"), option(1, "one"), option(2, "two"), option(3, "three")]);
    assert.equal(kept, true);
    const labels = await page.locator(".dropdown-menu .dropdown-option").allTextContents();
    assert.deepEqual(labels, ["zero", "one", "two", "three"]);
    await page.evaluate((offered) => window.roles.offer(offered, 1), [option(1, "one"), option(3, "three")]);
    assert.equal(await focusedText(page), "one");
    await context.close();
  });
});

describe("FilterSearch", () => {
  async function filter(page, facets) {
    await page.evaluate((offered) => {
      window.told = [];
      const mount = document.createElement("div");
      mount.style.cssText = "margin:40px 0 0 400px";
      document.body.append(mount);
      window.filter = new window.ui.FilterSearch({
        mount, label: "Search apps", placeholder: "Search apps…",
        onSearch: (text) => window.told.push(["search", text]),
        onChoose: (id, values) => window.told.push(["choose", id, values]),
        onClear: () => window.told.push(["clear"]),
      });
      window.filter.offers(offered);
    }, facets);
  }
  const values = (count) => Array.from({ length: count }, (_, at) => ({ value: `v${at}`, label: `Value ${at}` }));

  test("a facet with five values has no narrowing box and one with six has", async () => {
    const { page, context } = await fixtures();
    await filter(page, [{ id: "five", label: "Five", noun: "fives", options: values(5) },
      { id: "six", label: "Six", noun: "sixes", options: values(6) }]);
    const funnel = page.getByRole("button", { name: "Filter apps" });
    await funnel.click();
    assert.equal(await focusedText(page), "Five");
    await page.getByRole("menuitem", { name: "Five" }).click();
    assert.equal(await page.locator(".filter-search-narrower").count(), 0);
    assert.equal(await focusedText(page), "Five");
    await page.getByRole("menuitem", { name: "Five" }).click();
    await page.getByRole("menuitem", { name: "Six" }).click();
    const narrower = page.locator(".filter-search-narrower");
    assert.deepEqual([await narrower.getAttribute("placeholder"), await narrower.getAttribute("aria-label")],
      ["Search sixes…", "Search sixes"]);
    await narrower.click();
    await page.keyboard.type("zz");
    assert.equal(await page.locator(".filter-search-nothing").textContent(), "No sixes matches what you are looking for.");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.value,
      document.activeElement.selectionStart]), ["filter-search-narrower", "zz", 2]);
    await context.close();
  });

  test("ticking reports the facet's values and counts it on the funnel; clearing reports once", async () => {
    const { page, context } = await fixtures();
    const facets = [{ id: "owner", label: "Owner", noun: "owners", options: values(3) },
      { id: "state", label: "State", noun: "states", options: values(2) }];
    await filter(page, facets);
    await page.getByRole("button", { name: "Filter apps" }).click();
    await page.getByRole("menuitem", { name: "Owner" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Value 0" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Value 2" }).click();
    assert.equal(await page.evaluate(() => document.activeElement.dataset.value), "v2");
    assert.equal(await page.getByRole("menuitemcheckbox", { name: "Value 2" }).getAttribute("aria-checked"), "true");
    assert.deepEqual(await page.evaluate(() => [window.filter.narrowing, document.querySelector(".filter-search-count").textContent]), [1, "1"]);
    await page.getByRole("menuitem", { name: "Owner" }).click();
    await page.getByRole("menuitem", { name: "Clear all filters" }).click();
    assert.deepEqual(await page.evaluate(() => window.told), [
      ["choose", "owner", ["v0"]], ["choose", "owner", ["v0", "v2"]], ["clear"],
    ]);
    assert.equal(await page.locator(".filter-search-count").isHidden(), true);
    await context.close();
  });

  test("offering facets without a ticked value reports what is left and lowers the count", async () => {
    const { page, context } = await fixtures();
    await filter(page, [{ id: "owner", label: "Owner", noun: "owners", options: values(3) },
      { id: "state", label: "State", noun: "states", options: values(2) }]);
    await page.getByRole("button", { name: "Filter apps" }).click();
    for (const [facet, value] of [["Owner", "Value 1"], ["Owner", "Value 2"]]) {
      await page.getByRole("menuitem", { name: facet }).click();
      await page.getByRole("menuitemcheckbox", { name: value }).click();
      await page.getByRole("menuitem", { name: facet }).click();
    }
    await page.getByRole("menuitem", { name: "State" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Value 0" }).click();
    await page.evaluate(() => {
      window.told = [];
      window.filter.offers([{ id: "owner", label: "Owner", noun: "owners", options: [{ value: "v2", label: "Value 2" }] }]);
    });
    assert.deepEqual(await page.evaluate(() => [window.told, window.filter.narrowing]),
      [[["choose", "owner", ["v2"]], ["choose", "state", []]], 1]);
    await context.close();
  });
});

describe("Modal", () => {
  async function modals(page, options = {}) {
    await page.evaluate((given) => {
      window.closedModals = [];
      const opener = document.createElement("button");
      opener.textContent = "Open the first";
      document.body.append(opener);
      window.first = new window.ui.Modal({ title: "First", onClose: () => window.closedModals.push("first"), ...given });
      window.second = new window.ui.Modal({ title: "Second", compact: true, onClose: () => window.closedModals.push("second"), ...given });
      const answer = window.ui.answerButton("ghost", "Cancel", () => window.second.close());
      window.second.answeredBy(answer);
      opener.addEventListener("click", () => window.first.open());
      window.first.element.querySelector(".modal-body").append(Object.assign(document.createElement("button"), {
        textContent: "Open the second", onclick: () => window.second.open({ focus: answer }),
      }));
    }, options);
  }
  const shown = (page) => page.evaluate(() => [window.first, window.second]
    .map((modal) => [modal.isOpen, modal.element.hidden]));

  test("Escape with two modals open closes the last one, and the keyboard goes back each time", async () => {
    const { page, context } = await fixtures();
    await modals(page);
    await page.getByRole("button", { name: "Open the first" }).click();
    assert.equal(await focusedText(page), "Close");
    await page.getByRole("button", { name: "Open the second" }).click();
    assert.equal(await focusedText(page), "Cancel");
    assert.equal(await page.locator(".modal-compact").getAttribute("aria-label"), "Second");
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.evaluate(() => [window.first.isOpen, window.second.isOpen, window.closedModals]), [true, false, ["second"]]);
    assert.equal(await focusedText(page), "Open the second");
    await page.keyboard.press("Escape");
    assert.equal(await focusedText(page), "Open the first");
    await page.waitForFunction(() => window.first.element.hidden && window.second.element.hidden);
    await context.close();
  });

  test("Tab and Shift+Tab stay inside the dialog on top while the page behind is inert", async () => {
    const { page, context } = await fixtures();
    await modals(page);
    const insideFirst = () => page.evaluate(() => window.first.element.contains(document.activeElement));
    const behindInert = () => page.evaluate(() => [...document.querySelectorAll("button")]
      .find((button) => button.textContent === "Open the first").closest("[inert]") !== null);
    await page.getByRole("button", { name: "Open the first" }).click();
    assert.equal(await behindInert(), true);
    const visited = [];
    for (let press = 0; press < 3; press++) {
      await page.keyboard.press("Tab");
      visited.push([await focusedText(page), await insideFirst()]);
    }
    assert.deepEqual(visited, [["Open the second", true], ["Close", true], ["Open the second", true]]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.deepEqual([await focusedText(page), await insideFirst()], ["Open the second", true]);
    // The second dialog holds the keyboard alone; the first one waits behind it.
    await page.getByRole("button", { name: "Open the second" }).click();
    assert.equal(await page.evaluate(() => window.first.element.inert), true);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => window.second.element.contains(document.activeElement)), true);
    await page.keyboard.press("Escape");
    assert.deepEqual([await page.evaluate(() => window.first.element.inert), await behindInert()], [false, true]);
    await page.keyboard.press("Escape");
    assert.deepEqual([await behindInert(), await focusedText(page)], [false, "Open the first"]);
    await context.close();
  });

  test("a dialog opened from a menu's item gives the keyboard back to the menu's button", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      const { ActionMenu, Modal } = window.ui;
      window.dialog = new Modal({ title: "Rename folder" });
      const menu = new ActionMenu({ name: "folder-menu" });
      document.body.append(menu.trigger("Actions for folder Work", [{ label: "Rename…", act: () => window.dialog.open() }]));
    });
    await page.getByRole("button", { name: "Actions for folder Work" }).click();
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    assert.equal(await page.evaluate(() => window.dialog.isOpen), true);
    await page.keyboard.press("Escape");
    assert.equal(await focusedText(page), "Actions for folder Work");
    await context.close();
  });

  test("only a click on the backdrop itself closes it", async () => {
    const { page, context } = await fixtures();
    await modals(page);
    await page.getByRole("button", { name: "Open the first" }).click();
    await page.locator(".modal-title", { hasText: "First" }).click();
    assert.equal(await page.evaluate(() => window.first.isOpen), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.evaluate(() => window.first.isOpen), false);
    await context.close();
  });

  test("a modal reopened during its fade stays on screen", async () => {
    const { page, context } = await fixtures();
    await modals(page);
    await followAnimations(page);
    await page.getByRole("button", { name: "Open the first" }).click();
    const faded = await page.evaluate(async () => {
      window.first.close();
      const fading = window.playing(window.first.element);
      window.first.open();
      await window.endOf(fading);
      return fading.length;
    });
    assert.ok(faded > 0, "reopened while its fade played");
    assert.deepEqual(await shown(page), [[true, false], [false, true]]);
    assert.equal(await page.evaluate(() => window.first.element.classList.contains("modal-leaving")), false);
    await context.close();
  });
});

describe("SidePanel", () => {
  async function panel(page) {
    await page.evaluate(() => {
      const { SidePanel, StoredSize, InfoTip, ActionMenu } = window.ui;
      window.asked = [];
      const opener = document.createElement("button");
      opener.textContent = "About the app";
      const elsewhere = document.createElement("button");
      elsewhere.textContent = "Elsewhere";
      document.body.append(opener, elsewhere);
      const width = new StoredSize({ storage: localStorage, key: "tolvane-details-width", fallback: 420, min: 320, max: 760 });
      window.panel = new SidePanel({
        title: "Sales", width, tabs: [{ key: "about", label: "About" }, { key: "readme", label: "Readme" }, { key: "branches", label: "Branches" }],
        onTab: (key) => window.asked.push(key),
      });
      const text = document.createElement("p");
      text.textContent = "A long description to select.";
      const menu = new ActionMenu();
      window.panel.show(text, new InfoTip({ text: "What this means" }).element, menu.trigger("Panel actions", [{ label: "Rename", act: () => {} }]));
      opener.addEventListener("click", () => window.panel.open());
    });
  }
  const isOpen = (page) => page.evaluate(() => window.panel.isOpen);

  test("a press begun inside and let go outside, or a click on its opener, leaves it open", async () => {
    const { page, context } = await fixtures();
    await panel(page);
    await page.getByRole("button", { name: "About the app" }).click();
    assert.equal(await focusedText(page), "Close");
    // Measured once the slide-in has ended: on a busy machine the text may still be moving in.
    await page.evaluate(() => Promise.all(window.panel.element.getAnimations().map((animation) => animation.finished)));
    const text = await page.locator(".side-panel-body p").boundingBox();
    await page.mouse.move(text.x + 5, text.y + 5);
    await page.mouse.down();
    await page.mouse.move(5, 300, { steps: 4 });
    await page.mouse.up();
    assert.equal(await isOpen(page), true);
    await page.getByRole("button", { name: "About the app" }).click();
    assert.equal(await isOpen(page), true);
    await context.close();
  });

  test("a click elsewhere closes it without moving the keyboard; Escape gives it back", async () => {
    const { page, context } = await fixtures();
    await panel(page);
    await page.getByRole("button", { name: "About the app" }).click();
    await page.getByRole("button", { name: "Elsewhere" }).click();
    assert.equal(await isOpen(page), false);
    assert.equal(await focusedText(page), "Elsewhere");
    await page.getByRole("button", { name: "About the app" }).click();
    await page.keyboard.press("Escape");
    assert.equal(await isOpen(page), false);
    assert.equal(await focusedText(page), "About the app");
    await context.close();
  });

  test("Escape with a menu open over it closes both; on an info tip's button it hides only the tip", async () => {
    const { page, context } = await fixtures();
    await panel(page);
    await page.getByRole("button", { name: "About the app" }).click();
    await page.getByRole("button", { name: "What this means" }).focus();
    assert.equal(await page.locator(".info-tip-bubble").isVisible(), true);
    await page.keyboard.press("Escape");
    assert.deepEqual([await page.locator(".info-tip-bubble").isVisible(), await isOpen(page)], [false, true]);
    await page.getByRole("button", { name: "Panel actions" }).click();
    await page.keyboard.press("Escape");
    assert.deepEqual([await openPanels(page), await isOpen(page)], [[], false]);
    await context.close();
  });

  test("tabs take the arrow keys and ask for the tab moved to; fewer than two hide the strip", async () => {
    const { page, context } = await fixtures();
    await panel(page);
    await page.getByRole("button", { name: "About the app" }).click();
    await page.getByRole("tab", { name: "About" }).focus();
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "End"]) {
      await page.keyboard.press(key);
    }
    assert.deepEqual(await page.evaluate(() => window.asked), ["readme", "branches", "about", "branches", "branches"]);
    await page.evaluate(() => window.panel.offers(["about", "branches"]));
    await page.getByRole("tab", { name: "About" }).focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await focusedText(page), "Branches");
    await page.evaluate(() => window.panel.offers(["about"]));
    assert.deepEqual(await page.evaluate(() => [window.panel.element.dataset.tabs,
      window.panel.element.querySelector(".side-panel-tabs").hidden]), ["false", true]);
    await context.close();
  });

  test("reopened while sliding out it stays on screen without a second slide-in", async () => {
    const { page, context } = await fixtures();
    await panel(page);
    await followAnimations(page);
    await page.getByRole("button", { name: "About the app" }).click();
    await page.evaluate(() => window.endOf(window.playing(window.panel.element)));
    const slides = await page.evaluate(async () => {
      window.panel.close();
      const sliding = window.playing(window.panel.element);
      window.panel.open();
      const running = window.panel.element.getAnimations().length;
      await window.endOf(sliding);
      return { sliding: sliding.length, running, hidden: window.panel.element.hidden, open: window.panel.isOpen };
    });
    assert.deepEqual(slides, { sliding: 1, running: 0, hidden: false, open: true });
    await context.close();
  });
});

describe("HoverSwap", () => {
  test("the second click of a double-click on the offered action does not act", async () => {
    const { page, context } = await fixtures();
    await page.evaluate(() => {
      window.acted = 0;
      const status = document.createElement("button");
      status.textContent = "Waiting for approval…";
      const swap = new window.ui.HoverSwap({ status, actionLabel: "Cancel", onAction: () => { window.acted += 1; } });
      document.body.append(swap.element);
      swap.offer(true);
    });
    await page.getByRole("button", { name: "Cancel" }).dblclick();
    assert.equal(await page.evaluate(() => window.acted), 1);
    await context.close();
  });
});

describe("reduced motion", () => {
  for (const reducedMotion of ["reduce", "no-preference"]) {
    test(`with ${reducedMotion}, a closed modal and side panel hide ${reducedMotion === "reduce" ? "at once" : "after their motion"}`, async () => {
      const { page, context } = await fixtures({ reducedMotion });
      const seen = await page.evaluate(async () => {
        const { Modal, SidePanel, StoredSize, Motion } = window.ui;
        const modal = new Modal({ title: "Question" });
        const width = new StoredSize({ storage: localStorage, key: "tolvane-details-width", fallback: 420, min: 320, max: 760 });
        const panel = new SidePanel({ width });
        modal.open();
        panel.open();
        const moving = modal.element.querySelector(".modal").getAnimations().length + panel.element.getAnimations().length;
        modal.close();
        panel.close();
        const started = performance.now();
        const playing = new Motion().play(document.body, [{ opacity: 1 }, { opacity: 0.5 }], 500);
        const animations = document.body.getAnimations().length;
        await playing;
        const played = performance.now() - started;
        await Promise.resolve();
        return { moving, hidden: [modal.element.hidden, panel.element.hidden], wanted: new Motion().wanted, animations, played };
      });
      if (reducedMotion === "reduce") {
        assert.deepEqual([seen.moving, seen.hidden, seen.wanted, seen.animations], [0, [true, true], false, 0]);
      } else {
        assert.deepEqual([seen.moving, seen.wanted, seen.animations], [2, true, 1]);
        assert.ok(seen.played >= 450, `played for ${seen.played} ms`);
        assert.deepEqual(seen.hidden, [true, true]);
      }
      await context.close();
    });
  }
});
