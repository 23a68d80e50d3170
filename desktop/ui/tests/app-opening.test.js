// Opening an app in a tab in headless Chromium: asking where it is served, the tab it gets
// and the branch banner, what is said when it cannot open, bringing an open tab forward,
// and asking again for the address after a restart or role move.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal, later } from "./harness/bridge.js";
import { appFrame } from "./harness/harness.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const SALES = { project: "sales", name: "index.html", default_branch: "main", status: "ACTIVE" };
const REPORT = { project: "sales", name: "report.html", default_branch: "main", status: "ACTIVE" };
const ADA = { id: 2, name: "Ada", you: false };

// Serves each app on its own stub address, named by project, file and branch.
function serving(answer = null) {
  return new Bridge().answer("app_url", (args) => answer?.(args) ?? {
    url: suite.harness.apps.url(`${args.project}-${args.name}-${args.branch ?? "standing"}`),
    ...(args.branch ? { belongs_to: ADA } : {}),
  });
}

async function openShell(bridge) {
  const opened = await suite.harness.openTestPage("shell", { bridge, reducedMotion: "reduce" });
  return { ...opened, bridge };
}

function open(page, [project, name, branch = null, app = null]) {
  return page.evaluate((args) => window.shell.opening.opener.open(...args), [project, name, branch, app]);
}

function shown(page) {
  return page.evaluate(() => ({
    tabs: [...document.querySelectorAll("#tab-scroll .tab")].map((tab) => ({
      key: tab.dataset.key, label: tab.querySelector(".tab-label").textContent, title: tab.title,
    })),
    active: window.shell.tabs.active,
    focused: document.activeElement?.dataset?.key ?? null,
    banners: [...document.querySelectorAll(".branch-banner")].map((banner) => ({
      pane: banner.closest(".tabview").dataset.tab,
      text: banner.querySelector(".branch-banner-text").textContent,
      back: banner.querySelector(".branch-banner-back").textContent,
    })),
    frames: [...document.querySelectorAll(".tabview iframe")].map((frame) => new URL(frame.src).pathname),
    said: window.shell.opening.said,
  }));
}

describe("opening an app", () => {
  test("asks where it is served and shows it in a tab keyed by app and branch, with a banner off the default branch", async () => {
    const { page, context, bridge } = await openShell(serving());
    const answers = [
      await open(page, ["sales", "index.html", null, SALES]),
      await open(page, ["sales", "report.html", "dev", REPORT]),
      await open(page, ["sales", "report.html", "main", REPORT]),
    ];
    assert.deepEqual(answers, [true, true, true]);
    assert.deepEqual(bridge.commands("app_url").map((call) => call.args), [
      { project: "sales", name: "index.html" },
      { project: "sales", name: "report.html", branch: "dev" },
      { project: "sales", name: "report.html" },
    ]);
    assert.deepEqual(await shown(page), {
      tabs: [
        { key: "sales/index.html", label: "sales", title: "sales/index.html" },
        { key: "sales/report.html@dev", label: "sales / report.html · dev", title: "sales/report.html@dev" },
        { key: "sales/report.html", label: "sales / report.html", title: "sales/report.html" },
      ],
      active: "sales/report.html",
      focused: "sales/report.html",
      banners: [{ pane: "sales/report.html@dev", text: "You are viewing this app on dev, which belongs to Ada.", back: "Open main" }],
      frames: ["/apps/sales-index.html-standing/", "/apps/sales-report.html-dev/", "/apps/sales-report.html-standing/"],
      said: ["sales", "sales / report.html · dev", "sales / report.html"].flatMap((label) => [
        { text: `Opening ${label}…`, isError: false, loading: true }, { text: null, isError: false },
      ]),
    });
    await context.close();
  });

  test("says it is opening while the address is asked for, and quick presses share one ask", async () => {
    const held = later();
    const { page, context, bridge } = await openShell(serving(() => held.promise));
    await page.evaluate((app) => {
      window.presses = Array.from({ length: 5 }, () => window.shell.opening.opener.open("sales", "index.html", null, app));
    }, SALES);
    await bridge.heard("app_url", 1);
    assert.deepEqual((await shown(page)).said, [{ text: "Opening sales…", isError: false, loading: true }]);
    held.answer({ url: suite.harness.apps.url("sales") });
    assert.deepEqual(await page.evaluate(() => Promise.all(window.presses)), [true, true, true, true, true]);
    const now = await shown(page);
    assert.deepEqual([bridge.commands("app_url").length, now.tabs.length, now.said.at(-1)], [1, 1, { text: null, isError: false }]);
    // Once answered, a press asks again.
    await open(page, ["sales", "index.html", null, SALES]);
    assert.equal(bridge.commands("app_url").length, 2);
    await context.close();
  });

  test("says why an app could not open, and opens no tab", async () => {
    const cases = [
      ["refused", () => {
        throw new Refusal({ reason: "not_found", message: "no app report.html in sales" });
      }, "Could not open sales / report.html · dev: no app report.html in sales"],
      ["no address", () => ({ address: "http://127.0.0.1:1/" }),
        "Could not open sales / report.html · dev: the local server did not say where sales/report.html is served"],
      ["not loopback", () => ({ url: "https://apps.example.test/report" }),
        "Could not open sales / report.html · dev: refusing to frame https://apps.example.test/report: a user app is served "
        + "over http by the sidecar, from an origin that is not the shell's"],
    ];
    const { page, context, bridge } = await openShell(serving());
    for (const [name, answer, said] of cases) {
      bridge.answer("app_url", answer);
      const opened = await open(page, ["sales", "report.html", "dev", REPORT]);
      const now = await shown(page);
      assert.deepEqual(now.said.at(-2), { text: "Opening sales / report.html · dev…", isError: false, loading: true }, name);
      assert.deepEqual({ opened, tabs: now.tabs, said: now.said.at(-1) }, { opened: false, tabs: [], said: { text: said, isError: true } }, name);
    }
    await context.close();
  });

  test("brings an open tab forward after asking again, keeping its document, and a failed ask opens nothing", async () => {
    const { page, context, bridge } = await openShell(serving());
    await open(page, ["sales", "index.html", null, SALES]);
    const frame = await appFrame(page, "sales-index.html-standing");
    await frame.evaluate(() => {
      window.kept = "the same document";
    });
    await page.evaluate(() => window.shell.tabs.activate("home"));
    assert.equal(await open(page, ["sales", "index.html", "main", SALES]), true);
    assert.equal(await page.evaluate(() => window.shell.tabs.active), "sales/index.html");
    assert.equal(await frame.evaluate(() => window.kept), "the same document");
    await page.evaluate(() => window.shell.tabs.activate("home"));
    bridge.refuse("app_url", "the local server did not answer");
    assert.equal(await open(page, ["sales", "index.html", null, SALES]), false);
    const now = await shown(page);
    assert.deepEqual([now.active, now.tabs.length, now.said.at(-1)], ["home", 1, { text: "Could not open sales: the local server did not answer", isError: true }]);
    assert.equal(bridge.commands("app_url").length, 3);
    await context.close();
  });

  test("opens the default branch from the banner", async () => {
    const { page, context } = await openShell(serving());
    await open(page, ["sales", "report.html", "dev", REPORT]);
    await page.locator(".branch-banner-back").click();
    await page.waitForFunction(() => window.shell.tabs.active === "sales/report.html");
    assert.deepEqual((await shown(page)).tabs.map((tab) => tab.key), ["sales/report.html@dev", "sales/report.html"]);
    await context.close();
  });
});

describe("an app's open tab", () => {
  test("points its frame at the newest address it asked for, and says in the log when none came", async () => {
    const asks = [];
    const bridge = serving((args) => (asks.length === 0 ? null : new Promise((resolve, reject) => asks.push({ args, resolve, reject }))));
    const { page, context } = await openShell(bridge);
    await open(page, ["sales", "index.html", null, SALES]);
    asks.push(null);
    const framed = () => page.evaluate(() => {
      const tab = document.querySelector(".tabview[data-tab='sales/index.html']");
      return { src: tab.querySelector("iframe").getAttribute("src") ?? "", line: !tab.querySelector(".tabview-not-reloaded").hidden };
    });
    // Two asks overlap: the older one's answer lands last and is dropped.
    await page.evaluate(() => {
      window.shell.tabs.repoint();
      window.shell.tabs.repoint();
    });
    await bridge.heard("app_url", 3);
    asks[2].resolve({ url: suite.harness.apps.url("newest") });
    await page.waitForFunction(() => document.querySelector("iframe").src.includes("newest"));
    asks[1].resolve({ url: suite.harness.apps.url("older") });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.deepEqual(await framed(), { src: suite.harness.apps.url("newest"), line: false });
    // A page of the role left, with no new address coming, shows its could-not-reload line.
    await page.evaluate(() => {
      window.shell.tabs.roleLeft();
      window.shell.tabs.repoint();
    });
    await bridge.heard("app_url", 4);
    asks[3].reject("signing key changed");
    await page.waitForFunction(() => window.shell.opening.recorded.length === 1);
    assert.deepEqual(await page.evaluate(() => window.shell.opening.recorded), ["could not re-open sales/index.html: signing key changed"]);
    assert.deepEqual((await framed()).line, true);
    // Refresh asks for a new address for a page that could not be reloaded, and reloads any other.
    await page.evaluate(() => window.shell.tabs.refresh("sales/index.html"));
    await bridge.heard("app_url", 5);
    asks[4].resolve({ url: suite.harness.apps.url("refreshed") });
    await page.waitForFunction(() => document.querySelector("iframe").src.includes("refreshed"));
    await context.close();
  });

  test("shows the details of the app as now listed, or of the record it opened with until a role move", async () => {
    const { page, context } = await openShell(serving());
    await open(page, ["sales", "index.html", null, { ...SALES, description: "as opened" }]);
    // What the tab menu's Details shows, or null when it has no app to show.
    const asked = async () => {
      await page.evaluate(() => {
        window.shell.opening.details.length = 0;
      });
      await page.locator(".tab[data-key='sales/index.html'] .tab-menu-trigger").click();
      await page.locator(".tab-menu .menu-item", { hasText: "Details" }).click();
      return page.evaluate(() => window.shell.opening.details[0]?.description ?? null);
    };
    const seen = [await asked()];
    await page.evaluate((listed) => window.shell.opening.market.show([listed]), { ...SALES, description: "as listed now" });
    seen.push(await asked());
    await page.evaluate(() => {
      window.shell.opening.market.show([]);
      window.shell.opening.roleMoves += 1;
    });
    seen.push(await asked());
    assert.deepEqual(seen, ["as opened", "as listed now", null]);
    await context.close();
  });
});
