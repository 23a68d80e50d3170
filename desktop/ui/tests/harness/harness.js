// Headless Chromium (Debian's headless shell, driven by playwright-core) over the page server,
// with the stub of the shell's bridge and, when asked, a fake clock.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { PAGE_ROOT } from "../../tools/page-assets.js";
import { Bridge } from "./bridge.js";
import { AppServer, PageServer } from "./servers.js";

const HARNESS_ROOT = fileURLToPath(new URL(".", import.meta.url));
// Playwright gives every launch a fresh --user-data-dir of its own.
export const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
export const ARTIFACTS = process.env.TOLVANE_PAGE_ARTIFACTS
  ?? join(resolve(PAGE_ROOT, "..", ".."), "build", "page-artifacts");

// Chromium's engine without the browser around it: no address bar, extensions or profile
// services, whose processes cost more than the page's own renderer (Playwright's own choice
// for headless runs).
export function chromiumPath() {
  return execFileSync("sh", ["-c", "command -v chromium-headless-shell"], { encoding: "utf8" }).trim();
}

function seedStorage({ entries, refused }) {
  if (refused) {
    Object.defineProperty(window, "localStorage", {
      get() {
        throw new DOMException("The operation is insecure.", "SecurityError");
      },
    });
    return;
  }
  // Seeded once per tab, so a reload sees what the page itself kept.
  if (window.top !== window || sessionStorage.getItem("harness-seeded")) {
    return;
  }
  sessionStorage.setItem("harness-seeded", "1");
  for (const [key, value] of entries) {
    localStorage.setItem(key, value);
  }
}

// Pauses the page's clock a moment from its now. On a busy machine that moment may pass before the pause
// arrives, which the clock refuses ("Cannot fast-forward to the past"): then it is asked again.
async function pauseSoon(page) {
  for (let attempt = 1; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1));
      return;
    } catch (error) {
      if (attempt === 5 || !String(error).includes("to the past")) {
        throw error;
      }
    }
  }
}

// The frame the browser holds for that app, once its navigation has committed there.
// The app is named by its stub address, /apps/<name>/.
export async function appFrame(page, name) {
  for (const since = Date.now(); Date.now() - since < 10000;) {
    const frame = page.frames().find((candidate) => candidate.url().includes(`/apps/${name}/`));
    if (frame) {
      return frame;
    }
    await page.waitForTimeout(20);
  }
  throw new Error(`no frame of the app ${name} committed`);
}

export class Harness {
  static async start() {
    const [pages, apps] = await Promise.all([new PageServer().start(), new AppServer().start()]);
    const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_FLAGS });
    return new Harness(pages, apps, browser);
  }

  // Tabs whose tests have ended, emptied for the next.
  #kept = [];
  #stub = readFileSync(join(HARNESS_ROOT, "webkit-stub.js"), "utf8");
  #pageInterface = readFileSync(join(HARNESS_ROOT, "page-interface.js"), "utf8");

  constructor(pages, apps, browser) {
    this.pages = pages;
    this.apps = apps;
    this.browser = browser;
  }

  // A tab of a context of its own, so that nothing one test stores reaches another.
  async #newTab() {
    const context = await this.browser.newContext();
    const page = await context.newPage();
    return { context, page };
  }

  // Keeps the tab as a new one would be: what the test added to it taken away, its document
  // gone, nothing stored by either origin (cookies, local and session storage, databases), and
  // the pointer outside it. A tab that opened another is closed instead.
  async #putAway(tab, listeners, added) {
    const { context, page } = tab;
    for (const [event, listener] of Object.entries(listeners)) {
      page.off(event, listener);
    }
    await Promise.all(added.map((script) => script.dispose()));
    await page.goto("about:blank");
    tab.session ??= await context.newCDPSession(page);
    await Promise.all([this.pages.origin, this.apps.origin].map((origin) => tab.session.send(
      "Storage.clearDataForOrigin", { origin, storageTypes: "all" })));
    await page.mouse.move(-1, -1);
    if (context.pages().length === 1) {
      this.#kept.push(tab);
    } else {
      await context.close();
    }
  }

  // Opens a page of the app's origin; `problems` collects every console error and
  // uncaught exception, so a test can tell that nothing was refused or failed. The test
  // ends with `context.close()`. A tab with no clock and nothing added before its load is
  // kept for a later test, emptied (see #putAway): a new tab costs the browser a renderer
  // process and a cold first load of the page, most of a test's processor time.
  async open({
    path = "/index.html", storage = {}, storageRefused = false, colorScheme = "light",
    reducedMotion = "no-preference", clock = false, version = "0.7.1", bridge = new Bridge(),
    viewport = { width: 1180, height: 800 }, beforeLoad = null,
  } = {}) {
    const keep = !clock && !beforeLoad;
    const tab = (keep && this.#kept.pop()) || await this.#newTab();
    const { page } = tab;
    await page.setViewportSize(viewport);
    await page.emulateMedia({ media: null, colorScheme, reducedMotion, forcedColors: "none", contrast: "no-preference" });
    const problems = [];
    const listeners = {
      console: (message) => {
        // A failed load is told with its address by the response below.
        if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
          problems.push(message.text());
        }
      },
      response: (response) => {
        // The favicon is the browser's own request, not the page's.
        if (response.status() >= 400 && new URL(response.url()).pathname !== "/favicon.ico") {
          problems.push(`${response.status()} ${response.url()}`);
        }
      },
      pageerror: (error) => problems.push(String(error)),
    };
    for (const [event, listener] of Object.entries(listeners)) {
      page.on(event, listener);
    }
    const added = [
      await page.addInitScript(seedStorage, { entries: Object.entries(storage), refused: storageRefused }),
      await page.addInitScript({ content: this.#stub }),
      await page.addInitScript({ content: this.#pageInterface.replaceAll("__TOLVANE_VERSION__", version) }),
      await bridge.attach(page),
    ];
    if (clock) {
      await page.clock.install();
    }
    await beforeLoad?.(page);
    await page.goto(`${this.pages.origin}${path}`);
    if (clock) {
      // From here on the page's time moves only when the test says.
      await pauseSoon(page);
    }
    const close = keep ? () => this.#putAway(tab, listeners, added) : () => tab.context.close();
    return { page, context: { close }, bridge, problems };
  }

  // A test document of tests/pages/<name>.js over the page's head and sprite, once its
  // script has run; a load the policy refused or that failed is an error of the test.
  async openTestPage(name, options = {}) {
    const opened = await this.open({ path: `/tests/${name}.html`, ...options });
    await opened.page.waitForFunction(() => document.body.dataset.ready === "true");
    if (opened.problems.length > 0) {
      throw new Error(`the test page met problems:\n${opened.problems.join("\n")}`);
    }
    return opened;
  }

  async screenshot(page, name) {
    mkdirSync(ARTIFACTS, { recursive: true });
    const file = join(ARTIFACTS, `${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }

  async close() {
    await this.browser.close();
    await Promise.all([this.pages.stop(), this.apps.stop()]);
  }
}
