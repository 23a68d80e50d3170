// The page document under its production policy: the theme painted before the first
// paint, the screens and ids the modules attach to, the icon sprite, and what the
// policy lets the page load.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { PAGE_ROOT, listPageFiles } from "../tools/page-assets.js";
import { Bridge } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

// The theme of the very first frame, read before any module runs: the page script is
// held back so only the inline script can have set it.
async function firstPaint(options) {
  const opened = await suite.harness.open({
    ...options,
    beforeLoad: async (page) => {
      await page.route("**/main.js", (route) => route.abort());
      await page.addInitScript(() => {
        requestAnimationFrame(() => {
          window.firstFrameTheme = document.documentElement.getAttribute("data-theme");
        });
      });
    },
  });
  await opened.page.waitForFunction(() => "firstFrameTheme" in window);
  const painted = await opened.page.evaluate(() => ({
    theme: window.firstFrameTheme,
    background: getComputedStyle(document.body).backgroundColor,
  }));
  await opened.context.close();
  return { ...painted, problems: opened.problems };
}

describe("the theme before the first paint", () => {
  const cases = [
    { name: "dark stored, light system", storage: { "tolvane-theme": "dark" }, colorScheme: "light", theme: "dark" },
    { name: "light stored, dark system", storage: { "tolvane-theme": "light" }, colorScheme: "dark", theme: "light" },
    { name: "nothing stored follows a dark system", storage: {}, colorScheme: "dark", theme: "dark" },
    { name: "nothing stored follows a light system", storage: {}, colorScheme: "light", theme: "light" },
    { name: "system stored follows the system", storage: { "tolvane-theme": "system" }, colorScheme: "dark", theme: "dark" },
    { name: "a value not offered follows the system", storage: { "tolvane-theme": "sepia" }, colorScheme: "dark", theme: "dark" },
    { name: "refused storage leaves the light tokens", storageRefused: true, colorScheme: "dark", theme: null },
  ];
  for (const { name, theme, ...options } of cases) {
    test(name, async () => {
      const painted = await firstPaint(options);
      assert.equal(painted.theme, theme);
      assert.equal(painted.background, theme === "dark" ? "rgb(15, 17, 21)" : "rgb(255, 255, 255)");
    });
  }

  test("an inline script one character off its hash is refused and the page starts light", async () => {
    suite.harness.pages.rewrite = (path, text) => (path === "/index.html" ? text.replace('"system";', '"system"; ') : text);
    try {
      const painted = await firstPaint({ storage: { "tolvane-theme": "dark" } });
      assert.equal(painted.theme, null);
      assert.ok(painted.problems.some((problem) => /Content Security Policy/.test(problem)), painted.problems.join("\n"));
    } finally {
      suite.harness.pages.rewrite = null;
    }
  });
});

describe("the document", () => {
  test("loads under its policy with nothing refused, the booting screen alone shown", async () => {
    // The booting screen stands until the profile listing decides which card to show.
    const bridge = new Bridge().answer("list_profiles", () => new Promise(() => {}));
    const { page, problems, context } = await suite.harness.open({ bridge });
    await page.waitForFunction(() => document.getElementById("theme-toggle"));
    const shown = await page.evaluate(() => ["connect", "booting", "logs-standalone", "shell"]
      .filter((id) => !document.getElementById(id).hidden));
    assert.deepEqual(shown, ["booting"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("asks for its script and its styles in one request each", async () => {
    const { page, problems, context } = await suite.harness.open();
    await page.waitForFunction(() => document.getElementById("theme-toggle"));
    const asked = await page.evaluate(() => performance.getEntriesByType("resource").map(({ name }) => new URL(name).pathname)
      .filter((path) => /\.(?:js|css)$/.test(path)).sort());
    assert.deepEqual(asked, ["/main.js", "/styles/index.css"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("holds every element id the modules attach to", async () => {
    const { page, context } = await suite.harness.open();
    const ids = [
      "connect", "connect-theme", "connect-form", "booting", "booting-line", "booting-said", "logs-standalone",
      "logs-back", "logs-standalone-view", "shell", "tabs", "tab-scroll", "tabs-previous", "tabs-next",
      "update-notice", "role-menu", "profile-menu", "tabviews", "view-home", "home-folders", "home-folders-toggle",
      "home-title", "home-filter", "view-options", "refresh-apps", "launchpad", "home-overlay", "home-move-loader",
      "notice-bar", "status-spinner", "status-message", "status-copy", "status-endpoint",
    ];
    // connect-theme is replaced by the toggle as soon as the page script runs.
    const missing = await page.evaluate((wanted) => wanted.filter((id) => !document.getElementById(id)), ids);
    assert.deepEqual(missing, ["connect-theme"]);
    // Floating panels and dialogs join the body once the modules run; the scripts stay as written.
    const last = await page.evaluate(() => [...document.body.querySelectorAll(":scope > script")].pop().getAttribute("src"));
    assert.equal(last, "main.js");
    await context.close();
  });

  test("draws every icon that a module names from its sprite", async () => {
    const { page, context } = await suite.harness.open();
    const symbols = new Set(await page.evaluate(() => [...document.querySelectorAll(".sprite symbol")].map((s) => s.id)));
    const named = new Set(listPageFiles().filter((path) => path.endsWith(".js"))
      .flatMap((path) => [...readFileSync(join(PAGE_ROOT, path), "utf8").matchAll(/"((?:icon|reveal|brand)-[a-z-]+)"/g)])
      .map((match) => match[1]));
    assert.deepEqual([...named].filter((id) => !symbols.has(id)), []);
    assert.equal(symbols.size, 41);
    await context.close();
  });
});

describe("what the policy lets the page load", () => {
  test("a fetch to the local server's address is blocked; only commands reach it", async () => {
    const { page, context } = await suite.harness.open();
    const fetched = await page.evaluate((url) => fetch(url).then(() => "loaded", () => "blocked"), suite.harness.apps.url("a"));
    assert.equal(fetched, "blocked");
    await context.close();
  });

  test("frames load from both loopback names over plain http", async () => {
    const { page, problems, context } = await suite.harness.open();
    const port = new URL(suite.harness.apps.origin).port;
    const addresses = [`http://127.0.0.1:${port}/apps/a/`, `http://localhost:${port}/apps/b/`];
    await page.evaluate((sources) => {
      for (const src of sources) {
        const frame = document.createElement("iframe");
        frame.src = src;
        document.body.append(frame);
      }
    }, addresses);
    for (const address of addresses) {
      const frame = await (await page.waitForSelector(`iframe[src="${address}"]`)).contentFrame();
      await frame.waitForSelector("#said");
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a frame from any other address and an image from another origin are refused", async () => {
    const { page, problems, context } = await suite.harness.open();
    const port = new URL(suite.harness.apps.origin).port;
    // The browser tells each refusal on the console, where `problems` collects it too.
    const refusal = (directive) => page.waitForEvent("console", (message) => message.text().includes(directive));
    const refused = Promise.all([refusal("frame-src"), refusal("img-src")]);
    await page.evaluate((address) => {
      const frame = document.createElement("iframe");
      frame.src = `http://[::1]:${address}/apps/a/`;
      const picture = document.createElement("img");
      picture.src = `http://localhost:${address}/picture.png`;
      document.body.append(frame, picture);
    }, port);
    await refused;
    assert.ok(problems.some((problem) => /frame-src/.test(problem)), problems.join("\n"));
    assert.ok(problems.some((problem) => /img-src/.test(problem)), problems.join("\n"));
    await context.close();
  });
});
