// The tab strip, the status bar, the notice bar and the booting line in headless
// Chromium over the shell's chrome: opening, closing, the keyboard, the tab menu, which
// held report is said, and screenshots of the shell in both themes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

async function openShell(options = {}) {
  return suite.harness.openTestPage("shell", { reducedMotion: "reduce", ...options });
}

// Opens plain tabs (no frame) that count their builds, refreshes and releases.
function openPlain(page, specs) {
  return page.evaluate((tabs) => {
    window.seen ??= { builds: [], refreshes: [], releases: [], details: [] };
    for (const { key, label = key, details = false, app = null, owns = false } of tabs) {
      window.shell.tabs.show({
        key, label, app,
        build: () => {
          window.seen.builds.push(key);
          const pane = document.createElement("div");
          pane.className = "tabview";
          pane.textContent = key;
          return pane;
        },
        refresh: () => window.seen.refreshes.push(key),
        release: () => window.seen.releases.push(key),
        details: details ? () => window.seen.details.push(key) : undefined,
        owns: owns ? (source) => source === key : undefined,
      });
    }
  }, specs);
}

function strip(page) {
  return page.evaluate(() => ({
    keys: [...document.querySelectorAll("#tabs .tab")].map((tab) => tab.dataset.key),
    active: window.shell.tabs.active,
    selected: [...document.querySelectorAll('#tabs .tab[aria-selected="true"]')].map((tab) => tab.dataset.key),
    focusable: [...document.querySelectorAll('#tabs .tab[tabindex="0"]')].map((tab) => tab.dataset.key),
    panes: [...document.querySelectorAll("#tabviews > .active")].map((pane) => pane.dataset.tab),
    seen: window.seen,
  }));
}

describe("the tab strip", () => {
  test("opens a key once, and brings an open key forward without building it again", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [{ key: "a" }, { key: "b" }]);
    const paneBefore = await page.evaluateHandle(() => document.querySelector('[data-tab="a"]'));
    await openPlain(page, [{ key: "a" }]);
    const shown = await strip(page);
    assert.deepEqual(shown.keys, ["home", "a", "b"]);
    assert.deepEqual(shown.seen.builds, ["a", "b"]);
    assert.deepEqual([shown.active, shown.selected, shown.focusable, shown.panes], ["a", ["a"], ["a"], ["a"]]);
    assert.equal(await page.evaluate((pane) => pane.isConnected, paneBefore), true);
    const home = await page.locator('#tabs .tab[data-key="home"]');
    assert.equal(await home.locator(".tab-label").textContent(), "Launchpad");
    assert.equal(await home.locator(".tab-close, .tab-menu-trigger").count(), 0);
    await context.close();
  });

  test("closing the active tab makes Home active; closing another leaves the active one; each close releases", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [{ key: "a" }, { key: "b" }, { key: "c" }]);
    await page.locator('.tab[data-key="a"] .tab-close').click();
    let shown = await strip(page);
    assert.deepEqual([shown.keys, shown.active, shown.seen.releases], [["home", "b", "c"], "c", ["a"]]);
    assert.equal(await page.locator('[data-tab="a"]').count(), 0);
    await page.evaluate(() => window.shell.tabs.close("c"));
    shown = await strip(page);
    assert.deepEqual([shown.keys, shown.active, shown.panes], [["home", "b"], "home", ["home"]]);
    await page.evaluate(() => window.shell.tabs.closeAll());
    shown = await strip(page);
    assert.deepEqual([shown.active, shown.seen.releases], ["home", ["a", "c", "b"]]);
    assert.equal(await page.locator("#tabviews > .tabview").count(), 1);
    await context.close();
  });

  test("rebuilds the row only when the open set changes, telling keys with spaces apart", async () => {
    const { page, context } = await openShell();
    const counts = () => page.evaluate(() => ({ ...window.shell.counted, reveals: [...window.shell.counted.reveals] }));
    const before = await counts();
    await openPlain(page, [{ key: "a b" }]);
    const row = await page.evaluateHandle(() => document.querySelector('.tab[data-key="a b"]'));
    await page.evaluate(() => window.shell.tabs.activate("home"));
    await page.evaluate(() => window.shell.tabs.activate("a b"));
    assert.equal(await page.evaluate((tab) => tab.isConnected, row), true, "switching tabs keeps the row");
    const afterSwitch = await counts();
    assert.equal(afterSwitch.updates, before.updates + 1);
    assert.deepEqual(afterSwitch.reveals, ["a b"]);
    await page.evaluate(() => window.shell.tabs.close("a b"));
    await openPlain(page, [{ key: "a" }, { key: "b" }]);
    await page.evaluate(() => window.shell.tabs.activate("a"));
    const afterTwo = await counts();
    assert.equal(afterTwo.updates, before.updates + 4, "closing and each opening rebuild the row");
    assert.deepEqual(afterTwo.reveals, ["a b", "a", "b", "a"]);
    await context.close();
  });

  test("moves among tabs with the arrows, Home and End, wrapping at the ends, and activates with Enter", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [{ key: "a" }, { key: "b" }]);
    await page.evaluate(() => window.shell.tabs.activate("home"));
    await page.locator('.tab[data-key="home"]').focus();
    const steps = [["ArrowRight", "a"], ["ArrowRight", "b"], ["ArrowRight", "home"], ["ArrowLeft", "b"],
      ["Home", "home"], ["End", "b"]];
    for (const [key, wanted] of steps) {
      await page.keyboard.press(key);
      const [active, focused] = await page.evaluate(() => [window.shell.tabs.active, document.activeElement.dataset.key]);
      assert.deepEqual([active, focused], [wanted, wanted], key);
    }
    await page.evaluate(() => {
      window.shell.tabs.activate("home");
      document.querySelector('.tab[data-key="a"]').focus();
    });
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => window.shell.tabs.active), "a");
    await context.close();
  });

  test("a tab's own keys: Shift+F10 opens its menu, Escape gives the keyboard back, Delete closes it; its buttons take no keyboard", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [{ key: "a", label: "A" }, { key: "b", label: "B" }]);
    const controls = await page.evaluate(() => [...document.querySelectorAll('.tab[data-key="a"] > :not(.tab-label)')]
      .map((control) => [control.className, control.tabIndex, control.getAttribute("aria-hidden")]));
    assert.deepEqual(controls, [["action-menu-trigger tab-menu-trigger", -1, "true"], ["tab-close", -1, "true"]]);
    await page.locator('.tab[data-key="a"]').focus();
    await page.keyboard.press("Shift+F10");
    assert.deepEqual(await page.locator(".tab-menu .menu-item:visible").allTextContents(), ["Refresh", "Close tab"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.key), "a");
    await page.keyboard.press("Delete");
    assert.deepEqual((await strip(page)).keys, ["home", "b"]);
    await context.close();
  });

  test("offers Details only where the tab has them, and acts on the tab the menu was opened for", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [{ key: "app", label: "p", details: true }, { key: "logs", label: "Logs" }]);
    const items = () => page.locator(".tab-menu .menu-item:visible").allTextContents();
    const trigger = page.locator('.tab[data-key="app"] .tab-menu-trigger');
    assert.equal(await trigger.getAttribute("title"), "Actions for p");
    await trigger.click();
    assert.deepEqual(await items(), ["Details", "Refresh", "Close tab"]);
    assert.equal(await trigger.getAttribute("aria-expanded"), "true");
    await trigger.click();
    assert.equal(await page.locator(".tab-menu").isHidden(), true, "the control closes its own menu");
    const defaultKept = await page.evaluate(() => {
      const tab = document.querySelector('.tab[data-key="logs"]');
      return tab.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 20 }));
    });
    assert.equal(defaultKept, false, "the web view's own menu is suppressed");
    assert.deepEqual(await items(), ["Refresh", "Close tab"]);
    await page.locator(".tab-menu .menu-item", { hasText: "Refresh" }).click();
    await trigger.click();
    await page.locator(".tab-menu .menu-item", { hasText: "Details" }).click();
    await trigger.click();
    await page.locator(".tab-menu .menu-item", { hasText: "Close tab" }).click();
    const shown = await strip(page);
    assert.deepEqual([shown.seen.refreshes, shown.seen.details, shown.keys], [["logs"], ["app"], ["home", "logs"]]);
    assert.equal(await page.locator(".tab-menu").isHidden(), true);
    await context.close();
  });

  test("knows its app tabs: their labels, which one owns a window, and closing those that are gone", async () => {
    const { page, context } = await openShell();
    await openPlain(page, [
      { key: "p/index.html", label: "p", owns: true, app: { project: "p", name: "index.html" } },
      { key: "logs", label: "Logs" },
      { key: "q/r.html", label: "q / r.html", owns: true, app: { project: "q", name: "r.html" } },
      { key: "p/index.html@dev", label: "p · dev", owns: true, app: { project: "p", name: "index.html" } },
    ]);
    const answers = await page.evaluate(() => {
      const { tabs } = window.shell;
      return {
        labels: tabs.appLabels(),
        owner: tabs.owning("q/r.html"),
        nobody: tabs.owning("logs"),
        gone: tabs.closeAppsWhere((app) => app.project === "p"),
        left: tabs.appLabels(),
      };
    });
    assert.deepEqual(answers, {
      labels: ["p", "q / r.html", "p · dev"], owner: { key: "q/r.html", label: "q / r.html" }, nobody: null,
      gone: ["p", "p · dev"], left: ["q / r.html"],
    });
    await context.close();
  });
});

describe("the status bar, the notice bar and the booting line", () => {
  test("says one held report when the shell shows: the first error, else the last", async () => {
    const { page, context } = await openShell();
    const cases = [
      { held: [["note one", false], ["broke", true], ["note two", false]], said: "broke", error: true },
      { held: [["first", false], ["second", false]], said: "second", error: false },
      { held: [["a", true], ["b", true]], said: "a", error: true },
      { held: [], said: "before", error: false },
    ];
    for (const { held, said, error } of cases) {
      const shown = await page.evaluate((reports) => {
        document.getElementById("status-message").textContent = "before";
        document.getElementById("status-message").classList.remove("error");
        const bar = new window.shell.StatusBar({ clipboard: { writeText: async () => {} } });
        for (const [message, isError] of reports) {
          bar.report(message, { isError });
        }
        const quiet = document.getElementById("status-message").textContent;
        bar.show();
        const line = document.getElementById("status-message");
        return { quiet, said: line.textContent, error: line.classList.contains("error"), copy: !document.getElementById("status-copy").hidden };
      }, held);
      assert.deepEqual(shown, { quiet: "before", said, error, copy: error }, JSON.stringify(held));
    }
    await context.close();
  });

  test("shows the spinner only while loading and offers to copy only a failure", async () => {
    const { page, context } = await openShell();
    const said = await page.evaluate(() => {
      const bar = new window.shell.StatusBar({ clipboard: { writeText: async () => {} } });
      const look = () => ({
        spinner: !document.getElementById("status-spinner").hidden,
        message: document.getElementById("status-message").textContent,
        copy: !document.getElementById("status-copy").hidden,
      });
      const seen = [];
      bar.say("Reconnecting…", { loading: true });
      seen.push(look());
      bar.say("Could not open p: gone", { isError: true });
      seen.push(look());
      bar.say(null);
      seen.push(look());
      bar.show();
      bar.report("after", {});
      seen.push(look());
      return seen;
    });
    assert.deepEqual(said, [
      { spinner: true, message: "Reconnecting…", copy: false },
      { spinner: false, message: "Could not open p: gone", copy: true },
      { spinner: false, message: "", copy: false },
      { spinner: false, message: "after", copy: false },
    ]);
    await context.close();
  });

  test("shows a notice once, closes one alone and shows it again when added again", async () => {
    const { page, context } = await openShell();
    const texts = await page.evaluate(async () => {
      const bar = new window.shell.NoticeBar();
      document.getElementById("notice-bar").replaceWith(bar.element);
      const seen = [[bar.texts, bar.element.hidden]];
      bar.add("");
      bar.add("one");
      bar.add("one");
      bar.add("two");
      seen.push([bar.texts, bar.element.hidden]);
      bar.element.querySelector(".notice-bar-notice .notice-bar-close").click();
      seen.push([bar.texts, bar.element.hidden]);
      bar.element.querySelector(".notice-bar-close").click();
      seen.push([bar.texts, bar.element.hidden]);
      bar.add("one");
      seen.push([bar.texts, bar.element.hidden, bar.element.querySelector(".alert-warning .alert-reason").textContent]);
      return seen;
    });
    assert.deepEqual(texts, [[[], true], [["one", "two"], false], [["two"], false], [[], true], [["one"], false, "one"]]);
    await context.close();
  });

  test("the booting line says one text at a time", async () => {
    const { page, context } = await openShell();
    const said = await page.evaluate(() => {
      const line = new window.shell.BootingLine(document.getElementById("booting-said"));
      const text = () => document.getElementById("booting-said").textContent;
      line.starting();
      const starting = text();
      line.switching("work <b>");
      const switching = text();
      line.listingProfiles();
      return [starting, switching, text()];
    });
    assert.deepEqual(said, ["Starting the local server…", "Switching to work <b>…", "Loading…"]);
    await context.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`the booting screen drawn in the ${colorScheme} theme`, async () => {
      // Nothing the page asks at start is answered, so the booting screen stays.
      const pending = () => new Promise(() => {});
      const bridge = new Bridge().answer("list_profiles", pending).answer("start_server", pending).answer("note_sessions_seen", pending);
      const { page, context } = await suite.harness.open({ bridge, colorScheme, reducedMotion: "reduce", storage: { "tolvane-theme": colorScheme } });
      await page.waitForFunction(() => !document.getElementById("booting").hidden && document.getElementById("booting-said").textContent !== "");
      await suite.harness.screenshot(page, `booting-${colorScheme}`);
      const placed = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const [mark, line] = [box("#booting .wordmark"), box("#booting-line")];
        return {
          below: line.top >= mark.bottom,
          centred: Math.abs((line.left + line.right) / 2 - innerWidth / 2) <= 1,
          spinner: box("#booting-line .spinner").width > 0,
        };
      });
      assert.deepEqual(placed, { below: true, centred: true, spinner: true });
      await context.close();
    });
  }
});

describe("the shell as the page enters it", () => {
  test("shows Home as the one active tab, reads the apps and roles, and hears no window but an app tab's", async () => {
    const work = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: false, terminal_signed_in: false };
    const bridge = new Bridge().answer("list_profiles", [work]).answer("note_sessions_seen", null).answer("sessions_written", false)
      .answer("record_app_log", null).answer("current_user", { user: null }).answer("print_app", null)
      .answer("list_all_apps", { apps: [] }).answer("list_roles", { roles: [{ id: 1, name: "Analyst" }, { id: 2, name: "Admin" }], current_role_id: 1 })
      .answer("start_server", { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: work.endpoint, profile: "work" });
    const { page, context, problems } = await suite.harness.open({ bridge, reducedMotion: "reduce" });
    await page.waitForSelector("#shell:not([hidden])");
    await page.evaluate(() => window.postMessage({ type: "tolvane-print", url: "http://127.0.0.1:1/" }, "*"));
    await page.waitForSelector("#role-menu:not([hidden])");
    await page.waitForFunction(() => document.getElementById("status-message").textContent === "Loaded 0 apps.");
    const shown = await page.evaluate(() => ({
      tabs: [...document.querySelectorAll("#tabs .tab")].map((tab) => [tab.dataset.key, tab.getAttribute("aria-selected")]),
      panes: [...document.querySelectorAll("#tabviews > .active")].map((pane) => pane.id),
      copy: [document.getElementById("status-copy").tagName, document.getElementById("status-copy").hidden],
      notices: document.getElementById("notice-bar").hidden,
      role: document.querySelector("#role-menu .dropdown").getAttribute("aria-label"),
    }));
    assert.deepEqual(shown, { tabs: [["home", "true"]], panes: ["view-home"], copy: ["BUTTON", true], notices: true, role: "Role: Analyst" });
    assert.deepEqual(bridge.commands("print_app"), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
