// The frame pane in headless Chromium: which addresses are framed, the frame's
// boundary against the shell, the load grace on a fake clock, and the page states a
// role move walks a frame through.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { appFrame } from "./harness/harness.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const REFUSAL = ": a user app is served over http by the sidecar, from an origin that is not the shell's";
// An app server that takes the request and never answers: a frame that never loads.
const stalled = createServer((request, answer) => held.push(answer));
let stalledOrigin;
// The answers the stalled server holds, for a test that lets one through late.
const held = [];

before(() => new Promise((resolve) => {
  stalled.listen(0, "127.0.0.1", () => {
    stalledOrigin = `http://127.0.0.1:${stalled.address().port}`;
    resolve();
  });
}));
after(() => new Promise((resolve) => {
  stalled.closeAllConnections();
  stalled.close(() => resolve());
}));

async function openShell(options = {}) {
  return suite.harness.openTestPage("shell", { reducedMotion: "reduce", ...options });
}

function pane(page, key) {
  return page.evaluate((tab) => {
    const framed = window.shell.frames.get(tab);
    return {
      state: framed.pageState,
      covered: framed.element.classList.contains("tabview-covered"),
      inert: framed.element.inert,
      loading: !framed.loading.hidden,
      notReloaded: !framed.notReloadedLine.hidden,
      src: framed.frame.getAttribute("src"),
    };
  }, key);
}

// The words the pane shows in place of its page, or null.
function troubleSaid(page, key) {
  return page.evaluate((tab) => {
    const trouble = document.querySelector(`.tabview[data-tab="${tab}"] .tabview-trouble`);
    return trouble.hidden
      ? null
      : [...trouble.querySelectorAll(".alert-title, .alert-reason, .alert-action")].map((part) => part.textContent);
  }, key);
}

const loadingShown = (page, key) => page.evaluate((tab) => !document.querySelector(`.tabview[data-tab="${tab}"] .tab-loading`).hidden, key);

async function loaded(page, key) {
  await page.waitForFunction((tab) => window.shell.frames.get(tab)?.loading.hidden, key);
}

describe("the addresses a frame is pointed at", () => {
  test("frames only plain http on a loopback host that is not the page's own origin", async () => {
    const { page, context } = await openShell();
    const cases = [
      ["http://127.0.0.1:4100/apps/p/", true],
      ["http://127.0.0.1:9/report.html?token=t", true],
      ["http://localhost:4100/apps/p/", true],
      ["https://127.0.0.1:4100/apps/p/", false],
      ["file:///etc/passwd", false],
      ["http://example.test/apps/p/", false],
      ["http://127.0.0.2:4100/apps/p/", false],
      ["tolvane://page/index.html", false],
      ["http://[::1/", false],
      [`${suite.harness.pages.origin}/index.html`, false],
      ["/index.html", false],
    ];
    const answers = await page.evaluate((urls) => urls.map((url) => {
      try {
        const framed = window.shell.FramedTab.userApp("p/index.html", url);
        return { framed: true, src: framed.frame.getAttribute("src"), sandbox: framed.frame.getAttribute("sandbox"),
          allow: framed.frame.hasAttribute("allow"), title: framed.frame.title };
      } catch (error) {
        return { framed: false, message: error.message };
      }
    }), cases.map(([url]) => url));
    for (const [at, [url, framed]] of cases.entries()) {
      if (framed) {
        assert.deepEqual(answers[at], { framed: true, src: url, allow: false, title: "p/index.html",
          sandbox: "allow-scripts allow-same-origin allow-modals allow-downloads" }, url);
      } else {
        assert.deepEqual(answers[at], { framed: false, message: `refusing to frame ${url}${REFUSAL}` }, url);
      }
    }
    await context.close();
  });

  test("checks every navigation, so a re-pointed frame is refused without navigating", async () => {
    const { page, context } = await openShell();
    const url = suite.harness.apps.url("first");
    await page.evaluate((address) => window.shell.openFramed("p/index.html", address), url);
    await loaded(page, "p/index.html");
    const refused = await page.evaluate(() => {
      try {
        window.shell.frames.get("p/index.html").point("https://127.0.0.1:4100/apps/p/");
        return null;
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(refused, `refusing to frame https://127.0.0.1:4100/apps/p/${REFUSAL}`);
    assert.equal((await pane(page, "p/index.html")).src, url);
    await context.close();
  });
});

describe("the boundary between an app and the shell", () => {
  test("an app frame can read neither the shell's document nor reach its bridge", async () => {
    const { page, context, bridge } = await openShell();
    await page.evaluate((url) => window.shell.openFramed("p/index.html", url), suite.harness.apps.url("probe"));
    const frame = await appFrame(page, "probe");
    await frame.waitForFunction(() => document.readyState === "complete");
    const attempts = await frame.evaluate(() => {
      const tries = {
        "parent.document": () => window.parent.document.title,
        "top.document": () => window.top.document.title,
        "parent bridge": () => window.parent.__TOLVANE__.invoke("disconnect"),
        "top bridge": () => window.top.__TOLVANE__.invoke("disconnect"),
        "parent shell events": () => window.parent.__TOLVANE_SHELL__.deliver("x", {}),
        "parent native handler": () => window.parent.webkit.messageHandlers.tolvane.postMessage({ command: "disconnect" }),
      };
      return Object.fromEntries(Object.entries(tries).map(([name, attempt]) => {
        try {
          attempt();
          return [name, "reached"];
        } catch {
          return [name, "failed"];
        }
      }));
    });
    assert.deepEqual(attempts, {
      "parent.document": "failed", "top.document": "failed", "parent bridge": "failed", "top bridge": "failed",
      "parent shell events": "failed", "parent native handler": "failed",
    });
    assert.deepEqual(bridge.calls, []);
    await context.close();
  });
});

describe("a role move", () => {
  test("leaves no page of the old role alive when the first page of the new role starts", async () => {
    const { page, context } = await openShell();
    for (const name of ["a", "b"]) {
      await page.evaluate(([key, url]) => window.shell.openFramed(key, url), [`${name}/index.html`, suite.harness.apps.url(name)]);
      await loaded(page, `${name}/index.html`);
    }
    // Apps of one server share its origin: before the move the second app could read the first.
    assert.deepEqual(await (await appFrame(page, "b")).evaluate(() => window.readableSiblings), [suite.harness.apps.url("a")]);
    const oldWindowsClosed = await page.evaluate(() => {
      const windows = [...window.shell.frames.values()].map((framed) => framed.frame.contentWindow);
      window.shell.tabs.roleLeft();
      return windows.map((old) => old.closed);
    });
    assert.deepEqual(oldWindowsClosed, [true, true]);
    await page.evaluate((url) => window.shell.frames.get("a/index.html").point(url), suite.harness.apps.url("a-new"));
    const fresh = await appFrame(page, "a-new");
    await fresh.waitForFunction(() => document.readyState === "complete");
    assert.deepEqual(await fresh.evaluate(() => window.readableSiblings), []);
    await context.close();
  });

  test("keeps the pane covered until the new page is revealed, and ignores reloads meanwhile", async () => {
    const { page, context } = await openShell();
    const key = "p/index.html";
    await page.evaluate((url) => window.shell.openFramed("p/index.html", url), suite.harness.apps.url("old"));
    await loaded(page, key);
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: false, inert: false, loading: false, notReloaded: false, src: suite.harness.apps.url("old") });
    await page.evaluate(() => {
      window.shell.tabs.roleLeft();
      window.shell.frames.get("p/index.html").reload();
      window.shell.tabs.uncover();
    });
    assert.deepEqual(await pane(page, key),
      { state: "of the role left", covered: true, inert: true, loading: true, notReloaded: false, src: null });
    const replacing = await page.evaluate((url) => {
      const framed = window.shell.frames.get("p/index.html");
      framed.point(url);
      return framed.pageState;
    }, suite.harness.apps.url("new"));
    assert.equal(replacing, "being replaced");
    await page.waitForFunction(() => window.shell.frames.get("p/index.html").pageState === "stands");
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: true, inert: true, loading: true, notReloaded: false, src: suite.harness.apps.url("new") });
    await page.evaluate(() => window.shell.tabs.revealNewPages());
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: false, inert: false, loading: false, notReloaded: false, src: suite.harness.apps.url("new") });
    await context.close();
  });

  test("a page that gets no new address goes blank and says so; pointing it again replaces it", async () => {
    const { page, context } = await openShell();
    const key = "p/index.html";
    await page.evaluate((url) => window.shell.openFramed("p/index.html", url), suite.harness.apps.url("old"));
    await loaded(page, key);
    await page.evaluate(() => {
      window.shell.tabs.roleLeft();
      window.shell.tabs.notReloaded();
    });
    assert.deepEqual(await pane(page, key),
      { state: "blank", covered: true, inert: true, loading: true, notReloaded: true, src: null });
    await page.evaluate(() => window.shell.tabs.revealNewPages());
    assert.deepEqual(await pane(page, key),
      { state: "blank", covered: false, inert: false, loading: false, notReloaded: true, src: null });
    assert.equal(await page.locator(".tabview-not-reloaded").textContent(), "This app could not be reloaded in the new role.");
    await page.evaluate((url) => window.shell.frames.get("p/index.html").point(url), suite.harness.apps.url("again"));
    await page.waitForFunction(() => window.shell.frames.get("p/index.html").pageState === "stands");
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: false, inert: false, loading: false, notReloaded: false, src: suite.harness.apps.url("again") });
    await context.close();
  });

  test("notReloaded leaves a page that stands as it is, and a plain cover lifts with uncover", async () => {
    const { page, context } = await openShell();
    const key = "p/index.html";
    await page.evaluate((url) => window.shell.openFramed("p/index.html", url), suite.harness.apps.url("kept"));
    await loaded(page, key);
    await page.evaluate(() => {
      window.shell.tabs.cover();
      window.shell.tabs.notReloaded();
    });
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: true, inert: true, loading: true, notReloaded: false, src: suite.harness.apps.url("kept") });
    await page.evaluate(() => window.shell.tabs.uncover());
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: false, inert: false, loading: false, notReloaded: false, src: suite.harness.apps.url("kept") });
    await context.close();
  });
});

describe("the load grace", () => {
  test("uncovers a first page that never loads after 15 s, and blanks a replacement that never loads", async () => {
    const { page, context } = await openShell({ clock: true });
    const key = "p/index.html";
    await page.evaluate((url) => window.shell.openFramed("p/index.html", url), `${stalledOrigin}/first`);
    await page.clock.runFor(14999);
    assert.equal((await pane(page, key)).loading, true);
    await page.clock.runFor(1);
    assert.deepEqual(await pane(page, key),
      { state: "stands", covered: false, inert: false, loading: false, notReloaded: false, src: `${stalledOrigin}/first` });
    await page.evaluate((url) => {
      window.shell.tabs.roleLeft();
      window.shell.frames.get("p/index.html").point(url);
    }, `${stalledOrigin}/replacement`);
    // Every navigation restarts the timer: the first one's end is long past.
    await page.clock.runFor(14999);
    assert.equal((await pane(page, key)).state, "being replaced");
    await page.clock.runFor(1);
    assert.deepEqual(await pane(page, key),
      { state: "blank", covered: true, inert: true, loading: true, notReloaded: true, src: null });
    assert.equal(await troubleSaid(page, key), null);
    await context.close();
  });
});

describe("a page the pane cannot show", () => {
  test("an app whose page never comes says so with Retry, and is logged; a page that comes later is shown", async () => {
    const bridge = new Bridge().answer("app_url", () => ({ url: `${stalledOrigin}/never` }));
    const { page, context } = await openShell({ clock: true, bridge });
    const key = "sales/index.html";
    await page.evaluate(() => window.shell.opening.opener.open("sales", "index.html"));
    await page.clock.runFor(15000);
    assert.deepEqual(await troubleSaid(page, key), ["This app could not be loaded", "The local server sent no page for it.", "Retry"]);
    assert.equal(await loadingShown(page, key), false);
    assert.deepEqual(await page.evaluate(() => window.shell.opening.recorded),
      ["could not load sales/index.html: no page came from the local server"]);
    const asked = held.length;
    await page.getByRole("button", { name: "Retry" }).click();
    assert.equal(await troubleSaid(page, key), null);
    assert.equal(await loadingShown(page, key), true);
    // The page asked for again turns up before the grace runs out: the pane shows it.
    for (const since = Date.now(); held.length === asked;) {
      assert.ok(Date.now() - since < 10000, `no new request: ${held.length} ${await page.evaluate(() => document.querySelector("iframe[src]")?.src)}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    held.at(-1).writeHead(200, { "content-type": "text/html" }).end("<p>late</p>");
    await page.waitForFunction((tab) => document.querySelector(`.tabview[data-tab="${tab}"] .tab-loading`).hidden, key);
    assert.equal(await troubleSaid(page, key), null);
    await context.close();
  });

  test("a stopped local server is said on every app tab, whose Reconnect asks again and goes once the tab is pointed anew", async () => {
    const { page, context } = await openShell();
    await page.evaluate(([one, two]) => {
      window.shell.openFramed("a/index.html", one);
      window.shell.openFramed("b/index.html", two);
      window.reconnects = 0;
      window.shell.tabs.serverStopped("the tool ended with exit status 3", () => { window.reconnects += 1; });
    }, [suite.harness.apps.url("a"), suite.harness.apps.url("b")]);
    const said = ["The local server stopped", "This app works again once Tolvane reconnects.", "Reconnect"];
    assert.deepEqual(await troubleSaid(page, "a/index.html"), said);
    assert.deepEqual(await troubleSaid(page, "b/index.html"), said);
    // The words of the failure are folded away under the sentence.
    assert.equal(await page.evaluate(() => document.querySelector(".tabview.active .alert-details-text")?.textContent), "the tool ended with exit status 3.");
    await page.locator(".tabview.active").getByRole("button", { name: "Reconnect" }).click();
    assert.equal(await page.evaluate(() => window.reconnects), 1);
    await page.evaluate((url) => window.shell.frames.get("b/index.html").point(url), suite.harness.apps.url("b2"));
    assert.equal(await troubleSaid(page, "b/index.html"), null);
    assert.deepEqual(await troubleSaid(page, "a/index.html"), said);
    await context.close();
  });
});
