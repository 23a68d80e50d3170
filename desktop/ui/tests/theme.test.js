// The theme: the stored preference, its application to the page and to app frames,
// the page following the operating system, and the toggle of the connect screen.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

function fixtures(options) {
  return suite.harness.openTestPage("fixtures", options);
}

// Two tab panes with an app frame each, and one frame outside any pane.
async function withFrames(page, appUrl) {
  await page.evaluate(async (url) => {
    const loaded = [];
    for (const parent of ["tabview", "tabview", "elsewhere"]) {
      const pane = document.createElement("div");
      pane.className = parent;
      const frame = document.createElement("iframe");
      frame.src = url;
      loaded.push(new Promise((done) => frame.addEventListener("load", done)));
      pane.append(frame);
      document.body.append(pane);
    }
    await Promise.all(loaded);
  }, appUrl);
  return page.frames().filter((frame) => frame !== page.mainFrame());
}

const heard = (frames) => Promise.all(frames.map((frame) => frame.evaluate(() => window.heard)));

describe("Theme", () => {
  test("a stored value not offered reads as system, and choosing one stores nothing", async () => {
    const { page, context } = await fixtures({ storage: { "tolvane-theme": "sepia" } });
    const seen = await page.evaluate(() => {
      const theme = window.ui.Theme.stored({ storage: localStorage });
      const read = theme.preference;
      theme.choose("neon");
      return { read, kept: localStorage.getItem("tolvane-theme"), resolved: theme.resolved };
    });
    assert.deepEqual(seen, { read: "system", kept: "sepia", resolved: "light" });
    await context.close();
  });

  test("applying sets the resolved theme on the root and tells every choice's owner", async () => {
    const { page, context } = await fixtures({ colorScheme: "dark" });
    const seen = await page.evaluate(() => {
      const told = [];
      const theme = window.ui.Theme.stored({ storage: localStorage, onChange: (preference) => told.push(preference) });
      const roots = [];
      for (const preference of ["light", "system", "dark"]) {
        theme.choose(preference);
        roots.push(document.documentElement.dataset.theme);
      }
      return { told, roots, kept: localStorage.getItem("tolvane-theme") };
    });
    assert.deepEqual(seen, { told: ["light", "system", "dark"], roots: ["light", "dark", "dark"], kept: "dark" });
    await context.close();
  });

  test("every frame in a tab pane hears the theme once the shell is up, and none before", async () => {
    const { page, context } = await fixtures();
    const [inPane, alsoInPane, outside] = await withFrames(page, suite.harness.apps.url("sales"));
    await page.evaluate(() => {
      window.shellUp = false;
      window.theme = window.ui.Theme.stored({ storage: localStorage, hasFrames: () => window.shellUp });
      window.theme.choose("dark");
      window.shellUp = true;
      window.theme.choose("light");
    });
    await inPane.waitForFunction(() => window.heard.length > 0);
    await alsoInPane.waitForFunction(() => window.heard.length > 0);
    assert.deepEqual(await heard([inPane, alsoInPane, outside]), [
      [{ type: "tolvane-theme", theme: "light" }], [{ type: "tolvane-theme", theme: "light" }], [],
    ]);
    await context.close();
  });

  test("a frame already gone is skipped and the others still hear", async () => {
    const { page, context } = await fixtures();
    const [, survivor] = await withFrames(page, suite.harness.apps.url("sales"));
    const failed = await page.evaluate(() => {
      const [gone] = document.querySelectorAll(".tabview iframe");
      // Detached but still found: its window is gone.
      const pane = gone.parentElement;
      gone.remove();
      const stale = document.createElement("iframe");
      pane.append(stale);
      Object.defineProperty(stale, "contentWindow", { get: () => { throw new Error("gone"); } });
      try {
        window.ui.Theme.stored({ storage: localStorage, hasFrames: () => true }).choose("dark");
        return null;
      } catch (error) {
        return String(error);
      }
    });
    assert.equal(failed, null);
    await survivor.waitForFunction(() => window.heard.length > 0);
    assert.deepEqual(await survivor.evaluate(() => window.heard), [{ type: "tolvane-theme", theme: "dark" }]);
    await context.close();
  });
});

describe("the page following the operating system", () => {
  const cases = [
    { stored: "system", after: "dark" },
    { stored: "light", after: "light" },
  ];
  for (const { stored, after: expected } of cases) {
    test(`with ${stored} stored, a dark system scheme paints ${expected}`, async () => {
      const { page, context, problems } = await suite.harness.open({ storage: { "tolvane-theme": stored } });
      await page.waitForFunction(() => document.getElementById("theme-toggle"));
      // A query made after the page's own hears the change after it, once the page has answered it.
      await page.evaluate(() => {
        window.schemeChanged = new Promise((heard) => matchMedia("(prefers-color-scheme: dark)").addEventListener("change", heard, { once: true }));
      });
      await page.emulateMedia({ colorScheme: "dark" });
      await page.evaluate(() => window.schemeChanged);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), expected);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
        expected === "dark" ? "rgb(15, 17, 21)" : "rgb(255, 255, 255)");
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("ThemeToggle", () => {
  test("steps system, light, dark, system and follows a choice made elsewhere", async () => {
    const { page, context } = await suite.harness.open();
    await page.evaluate(() => {
      document.getElementById("booting").hidden = true;
      document.getElementById("connect").hidden = false;
    });
    const toggle = page.locator("#theme-toggle");
    const shown = async () => ({
      title: await toggle.getAttribute("title"),
      name: await toggle.getAttribute("aria-label"),
      icon: await toggle.locator("use").getAttribute("href"),
      kept: await page.evaluate(() => localStorage.getItem("tolvane-theme")),
    });
    assert.deepEqual(await shown(), { title: "Theme: follow the system", name: "Theme: follow the system", icon: "#icon-monitor", kept: null });
    const steps = [];
    for (let press = 0; press < 3; press += 1) {
      await toggle.click();
      steps.push(await shown());
    }
    assert.deepEqual(steps.map((step) => [step.title, step.icon, step.kept]), [
      ["Theme: light", "#icon-sun", "light"],
      ["Theme: dark", "#icon-moon", "dark"],
      ["Theme: follow the system", "#icon-monitor", "system"],
    ]);
    await context.close();
  });

  test("shows a value not offered as system, and changes only through reflect", async () => {
    const { page, context } = await fixtures();
    const seen = await page.evaluate(() => {
      const mount = document.createElement("span");
      document.body.append(mount);
      const asked = [];
      const toggle = new window.ui.ThemeToggle({ mount, onChoose: (preference) => asked.push(preference) });
      toggle.reflect("dark");
      toggle.element.click();
      const afterPress = toggle.element.title;
      toggle.reflect("sepia");
      toggle.element.click();
      return { asked, afterPress, shown: toggle.element.title, replaced: !mount.isConnected };
    });
    assert.deepEqual(seen, { asked: ["system", "light"], afterPress: "Theme: dark", shown: "Theme: follow the system", replaced: true });
    await context.close();
  });
});
