// The page as the window loads it, over the stub of the shell's bridge: the boot on the
// stored connection or on the connect screen, the desktop program's events about the
// local server, its set-up and updates, the page's own errors, and the reconnection
// after an update that was not installed.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal, later } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false };
const HOME = { name: "home", endpoint: "https://home.example.test", token_store: "session", default: false, terminal_signed_in: false };
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" };
const RESTARTED = { ...HANDSHAKE, base_url: "http://127.0.0.1:4200", port: 4200 };
const CONNECTED = "Connected: https://api.example.test (profile work)";
const SALES = { project: "sales", name: "index.html", project_id: 7, path: "app/index.html", status: "ACTIVE", error: null, default_branch: null };

function pageBridge() {
  return new Bridge().answer("list_profiles", [WORK, HOME]).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: null }).answer("list_all_apps", { apps: [SALES] })
    .answer("launchpad", { launchpad: { revision: 1, root: { name: "Home", entries: [] } }, limits: { depth: 3, entries: 200, name: 80 }, owner: { name: null } })
    .answer("list_roles", { roles: [{ id: 1, name: "Analyst" }], current_role_id: 1 }).answer("disconnect", null)
    .answer("update_state", { state: "idle" }).answer("update_check", { state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" })
    .answer("start_server", HANDSHAKE);
}

async function openPage({ bridge = pageBridge(), ...options } = {}) {
  return suite.harness.open({ bridge, reducedMotion: "reduce", ...options });
}

async function inShell(options) {
  const opened = await openPage(options);
  await opened.page.waitForSelector("#shell:not([hidden])");
  await opened.page.waitForFunction((said) => document.getElementById("status-endpoint").textContent === said, CONNECTED);
  await opened.bridge.heard("list_roles", 1);
  return opened;
}

// The one screen the window shows, and what it says there.
function screen(page) {
  return page.evaluate(() => {
    const shown = ["connect", "booting", "shell"].filter((id) => !document.getElementById(id).hidden);
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    return {
      shown,
      title: shown[0] === "connect" ? text(".connect-title") : null,
      error: document.querySelector("#connect-error")?.checkVisibility() ? text("#connect-error .alert-reason") : null,
      status: text("#status-message"),
      endpoint: text("#status-endpoint"),
    };
  });
}

// Opens the one app of the account from All apps, as a reader does from an empty launchpad; the local server
// hands out the address of the harness's app server under the name `served`.
async function openSales({ page, bridge }, served) {
  bridge.answer("app_url", () => ({ url: suite.harness.apps.url(served.name) }));
  await page.click('button:has-text("Browse all apps")');
  await page.click("#launchpad .app-card");
  await page.waitForSelector('#tabs .tab[data-key="sales/index.html"][aria-selected="true"]');
}

const framesShown = (page) => page.evaluate(() => [...document.querySelectorAll("#tabviews iframe")].map((frame) => new URL(frame.src).pathname));

const statusIs = (page, said) => page.waitForFunction((text) => document.getElementById("status-message").textContent === text, said);
const logged = (bridge) => bridge.commands("record_app_log").map((call) => call.args.message);

describe("the boot", () => {
  const cases = [
    ["resumes the stored connection and enters the shell", (bridge) => bridge,
      { shown: ["shell"], title: null, error: null, status: "Loaded 1 app.", endpoint: CONNECTED }],
    ["with no stored profile lands on the connect screen with no error", (bridge) => bridge.refuse("start_server", "no profile to resume"),
      { shown: ["connect"], title: "Connect", error: null, status: "", endpoint: "" }],
    ["whose server cannot be reached shows the unreachable failure",
      (bridge) => bridge.refuse("start_server", { reason: "unreachable", message: "the Tolvane server could not be reached" }),
      { shown: ["connect"], title: "Connect", error: "Could not reach https://api.example.test. It may be down, or this computer may be offline.", status: "", endpoint: "" }],
    ["whose local server cannot start says why at once",
      (bridge) => bridge.refuse("start_server", "the local server exited before announcing a port (exit status: 2): the cache folder is locked"),
      { shown: ["connect"], title: "Connect", error: "Could not start the local server.", status: "", endpoint: "" }],
    ["for a profile with no sign-in here opens on signing it in again", (bridge) => bridge.answer("start_server", async () => {
      await bridge.emit("session-ended", { profile: "work", reason: "needs_sign_in" });
      throw new Refusal("this profile has no sign-in to resume on this computer");
    }), { shown: ["connect"], title: "Sign in to work", error: null, status: "", endpoint: "" }],
  ];
  for (const [name, answering, wanted] of cases) {
    test(name, async () => {
      const bridge = answering(pageBridge());
      const { page, context, problems } = await openPage({ bridge });
      await page.waitForSelector(wanted.shown[0] === "shell" ? "#shell:not([hidden])" : "#connect:not([hidden])");
      if (wanted.shown[0] === "shell") {
        await statusIs(page, wanted.status);
      }
      assert.deepEqual(await screen(page), wanted);
      const order = bridge.calls.map((call) => call.command).filter((command) => ["note_sessions_seen", "start_server"].includes(command));
      assert.deepEqual(order.slice(0, 2), ["note_sessions_seen", "start_server"]);
      assert.deepEqual(bridge.commands("start_server")[0].args, {});
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  // Laying the shell out first holds the page a while, and the apps' answer takes longest: every read of the
  // shell and of Home is sent before anything reads the shell's layout.
  test("sends every read of the shell and Home before the shell is first laid out", async () => {
    const watchLayoutReads = () => {
      const seen = [];
      window.__seenBeforeLayout = seen;
      let native = window.__tolvaneNative;
      const posting = (message) => {
        seen.push(message.command);
        return native(message);
      };
      Object.defineProperty(window, "__tolvaneNative", { configurable: true, get: () => posting, set: (value) => { native = value; } });
      const shellShown = () => document.getElementById("shell")?.hidden === false;
      const noteRead = () => {
        if (shellShown() && !seen.includes("layout read")) {
          seen.push("layout read");
        }
      };
      const watched = [
        [Element.prototype, ["scrollWidth", "scrollHeight", "scrollLeft", "scrollTop", "clientWidth", "clientHeight"]],
        [HTMLElement.prototype, ["offsetWidth", "offsetHeight", "offsetLeft", "offsetTop"]],
      ];
      for (const [prototype, names] of watched) {
        for (const name of names) {
          const { get, set } = Object.getOwnPropertyDescriptor(prototype, name);
          Object.defineProperty(prototype, name, { configurable: true, set, get() { noteRead(); return get.call(this); } });
        }
      }
      for (const [prototype, name] of [[Element.prototype, "getBoundingClientRect"], [Element.prototype, "getClientRects"], [window, "getComputedStyle"]]) {
        const original = prototype[name];
        prototype[name] = function (...args) {
          noteRead();
          return original.apply(this, args);
        };
      }
    };
    const { page, context, problems } = await openPage({ beforeLoad: (opened) => opened.addInitScript(watchLayoutReads) });
    await statusIs(page, "Loaded 1 app.");
    const seen = await page.evaluate(() => window.__seenBeforeLayout);
    const laidOut = seen.indexOf("layout read");
    assert.ok(laidOut > 0, `the shell was never laid out by a script: ${seen}`);
    for (const read of ["list_profiles", "list_roles", "current_user", "launchpad", "list_all_apps"]) {
      assert.ok(seen.indexOf(read) >= 0 && seen.indexOf(read) < laidOut, `${read} went out after the shell was laid out: ${seen}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a session end for a profile the window is not on changes nothing; one for its own leaves", async () => {
    const { page, bridge, context } = await inShell();
    await bridge.emit("session-ended", { profile: "home", reason: "ended_by_server" });
    assert.deepEqual((await screen(page)).shown, ["shell"]);
    assert.equal(bridge.commands("disconnect").length, 0);
    await bridge.emit("session-ended", { profile: "work", reason: "ended_by_server" });
    await page.waitForSelector("#connect:not([hidden])");
    assert.equal(bridge.commands("disconnect").length, 1);
    assert.equal((await screen(page)).endpoint, "");
    await context.close();
  });
});

describe("the desktop program's events", () => {
  test("a stop and a restart of the local server are followed on the status line and re-point the open app", async () => {
    const opened = await inShell();
    const { page, bridge, context } = opened;
    const served = { name: "sales-first" };
    await openSales(opened, served);
    served.name = "sales-restarted";
    await bridge.emit("sidecar-exited", "exit status: 9");
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById("status-message").textContent, document.getElementById("status-spinner").hidden,
    ]), ["The local server stopped (it ended with code 9) — restarting it…", false]);
    await bridge.emit("sidecar-restarted", RESTARTED);
    await bridge.heard("list_all_apps", 2);
    await bridge.heard("list_roles", 2);
    const shown = await screen(page);
    assert.deepEqual([shown.status, shown.endpoint], ["The local server restarted — reconnecting the open apps.", CONNECTED]);
    await page.waitForFunction(() => document.querySelector("#tabviews iframe")?.src.includes("sales-restarted"));
    assert.deepEqual(await framesShown(page), ["/apps/sales-restarted/"]);
    await bridge.emit("sidecar-failed", "the local server keeps stopping");
    // The line says what happened and what to do, whole; the words of the failure are its tooltip and the tab's Details.
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById("status-message").textContent, document.getElementById("status-message").classList.contains("error"),
      document.getElementById("status-message").title,
      document.querySelector("#tabviews .tabview.active .alert-reason")?.textContent ?? null,
      document.querySelector("#tabviews .tabview.active .alert-details-text")?.textContent ?? null,
    ]), ["The local server stopped. Reconnect to try again.", true, "The local server stopped: it keeps stopping.",
      "This app works again once Tolvane reconnects.", "It keeps stopping."]);
    // One state: not connected, with the control the sentence names.
    assert.equal((await screen(page)).endpoint, CONNECTED.replace("Connected", "Not connected"));
    const reconnect = page.locator("#status-action");
    assert.deepEqual([await reconnect.isVisible(), await reconnect.textContent()], [true, "Reconnect"]);
    const starts = bridge.commands("start_server").length;
    await reconnect.click();
    await page.waitForFunction(() => document.getElementById("status-endpoint").textContent.startsWith("Connected"));
    assert.deepEqual(bridge.commands("start_server").slice(starts).map((call) => call.args), [{ profile: "work" }]);
    assert.equal(await reconnect.isVisible(), false);
    await context.close();
  });

  test("the failures of reads a restart began do not hide that the local server was given up on", async () => {
    const { page, bridge, context } = await inShell();
    const reads = [later(), later()];
    bridge.answer("list_all_apps", () => reads[bridge.commands("list_all_apps").length - 2].promise);
    await bridge.emit("sidecar-restarted", RESTARTED);
    await bridge.heard("list_all_apps", 2);
    await bridge.emit("sidecar-failed", "the local server keeps stopping");
    const given = { said: "The local server stopped. Reconnect to try again.", action: "Reconnect" };
    const seen = () => page.evaluate(() => ({
      said: document.getElementById("status-message").textContent,
      action: document.getElementById("status-action").hidden ? null : document.getElementById("status-action").textContent,
    }));
    reads[0].refuse("server not started");
    await page.waitForSelector("#refresh-apps[data-state='error']");
    assert.deepEqual(await seen(), given, "a quiet read");
    // A refresh pressed meanwhile says it is loading, and then again what to do.
    await page.click("#refresh-apps");
    await bridge.heard("list_all_apps", 3);
    assert.equal((await seen()).said, "Loading apps…");
    reads[1].refuse("server not started");
    await page.waitForSelector("#refresh-apps[data-state='error']");
    assert.deepEqual(await seen(), given, "a read the user asked for");
    await context.close();
  });

  test("a renewed sign-in refused too is said with what to do, and is not connected until the apps read again", async () => {
    const { page, bridge, context } = await inShell();
    await statusIs(page, "Loaded 1 app.");
    const seen = () => page.evaluate(() => ({
      said: document.getElementById("status-message").textContent, error: document.getElementById("status-message").classList.contains("error"),
      endpoint: document.getElementById("status-endpoint").textContent,
      action: document.getElementById("status-action").hidden ? null : document.getElementById("status-action").textContent,
    }));
    await bridge.emit("sign-in-refused", "home");
    assert.deepEqual(await seen(), { said: "Loaded 1 app.", error: false, endpoint: CONNECTED, action: null }, "another profile's");
    await bridge.emit("sign-in-refused", "work");
    assert.deepEqual(await seen(), {
      said: "Tolvane refused this sign-in again, just after renewing it. Sign out, then sign in again.", error: true,
      endpoint: CONNECTED.replace("Connected", "Not connected"), action: "Sign out",
    });
    await page.click("#refresh-apps");
    await bridge.heard("list_all_apps", 2);
    await page.waitForFunction((said) => document.getElementById("status-endpoint").textContent === said, CONNECTED);
    await context.close();
  });

  const setUps = [
    ["agents-configured", { configured: [], failed: [] }, { status: "Loaded 1 app.", error: false, notices: [] }],
    ["agents-configured", undefined, { status: "Loaded 1 app.", error: false, notices: [] }],
    ["agents-configured", { configured: ["claude-code", "codex"] }, { status: "Configured claude-code, codex for tolvane", error: false, notices: [] }],
    ["agents-configured", { configured: ["codex"], failed: ["claude-code"] },
      { status: "Configured codex for tolvane; couldn't configure claude-code", error: true, notices: [] }],
    ["path-configured", { error: "permission denied", notice: "Open a new terminal" },
      { status: "Couldn't add tolvane to your PATH: permission denied", error: true, notices: [] }],
    ["path-configured", { notice: "Open a new terminal to use tolvane" }, { status: "Loaded 1 app.", error: false, notices: ["Open a new terminal to use tolvane"] }],
    ["path-configured", {}, { status: "Loaded 1 app.", error: false, notices: [] }],
  ];
  test("the set-up of agents and the PATH is reported once, an error over a notice", async () => {
    for (const [event, payload, wanted] of setUps) {
      const { page, bridge, context } = await inShell();
      await statusIs(page, "Loaded 1 app.");
      await bridge.emit(event, payload);
      const shown = await page.evaluate(() => ({
        status: document.getElementById("status-message").textContent,
        error: document.getElementById("status-message").classList.contains("error"),
        notices: [...document.querySelectorAll("#notice-bar .notice-bar-notice")].map((notice) => notice.textContent),
      }));
      assert.deepEqual(shown, wanted, `${event} ${JSON.stringify(payload)}`);
      await context.close();
    }
  });

  test("a report made before the shell is up waits for it", async () => {
    const bridge = pageBridge().answer("start_server", async () => {
      await bridge.emit("path-configured", { error: "no home folder" });
      return HANDSHAKE;
    });
    const { page, context } = await inShell({ bridge });
    await statusIs(page, "Couldn't add tolvane to your PATH: no home folder");
    await context.close();
  });

  // The page script is held back until the start was asked and answered and the desktop program told of a
  // refused renewal and of the PATH: both are heard once the script runs, the refusal as the shell's own.
  test("asks for the start before the page script has loaded, and hears what was said meanwhile", async () => {
    const bridge = pageBridge();
    let askedFirst = false;
    const holdScript = (opened) => opened.route("**/main.js", async (route) => {
      try {
        await bridge.heard("start_server", 1);
        askedFirst = true;
        await bridge.emit("sign-in-refused", "work");
        await bridge.emit("path-configured", { notice: "Open a new terminal to use tolvane" });
      } finally {
        await route.continue();
      }
    });
    const { page, context, problems } = await openPage({ bridge, beforeLoad: holdScript });
    await page.waitForFunction((said) => document.getElementById("status-endpoint").textContent === said,
      CONNECTED.replace("Connected", "Not connected"));
    assert.ok(askedFirst);
    assert.deepEqual(bridge.calls.map((call) => call.command).slice(0, 2), ["note_sessions_seen", "start_server"]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#notice-bar .notice-bar-notice")].map((notice) => notice.textContent)),
      ["Open a new terminal to use tolvane"]);
    assert.equal(bridge.commands("note_sessions_seen").length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the page's own errors are written to the log and shown as errors", async () => {
    const { page, bridge, context } = await inShell();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("the launchpad tripped");
      });
    });
    await statusIs(page, "the launchpad tripped");
    await page.evaluate(() => {
      Promise.reject(new Error("a read went nowhere"));
    });
    await statusIs(page, "a read went nowhere");
    await bridge.heard("record_app_log", 2);
    const [error, rejection] = logged(bridge);
    assert.match(error, /^window error: Uncaught Error: the launchpad tripped \(.*:\d+\)$/);
    assert.equal(rejection, "unhandled rejection: Error: a read went nowhere");
    assert.equal(await page.locator("#status-copy").isVisible(), true);
    await context.close();
  });

  test("Check for Updates opens the dialog, which checks", async () => {
    const { page, bridge, context } = await inShell();
    await bridge.emit("check-updates", null);
    await page.waitForSelector("#updates-modal:not([hidden])");
    await bridge.heard("update_check", 1);
    await page.waitForFunction(() => document.querySelector("#updates-modal .update-panel-headline").textContent === "Up to date");
    await context.close();
  });
});

describe("an update that was not installed", () => {
  const FAILED_INSTALL = { state: "failed", stage: "install", reason: "the package is damaged", version: "0.8.0" };

  test("reconnects the window, and only a failed install does", async () => {
    const { page, bridge, context } = await inShell();
    for (const stage of ["check", "download"]) {
      await bridge.emit("update-state", { ...FAILED_INSTALL, stage });
    }
    assert.equal(bridge.commands("start_server").length, 1);
    bridge.answer("start_server", RESTARTED);
    await bridge.emit("update-state", FAILED_INSTALL);
    await statusIs(page, "The update was not installed. Tolvane is connected again.");
    assert.deepEqual(bridge.commands("start_server").map((call) => call.args), [{}, {}]);
    await bridge.heard("list_all_apps", 2);
    assert.equal(await page.locator("#update-notice .update-notice").textContent(), "Update available");
    // Reading the failed state back, as the dialog's check does, is no new failure.
    bridge.answer("update_check", FAILED_INSTALL);
    await bridge.emit("check-updates", null);
    await bridge.heard("update_check", 1);
    await page.waitForFunction(() => document.querySelector("#updates-modal .update-panel-action")?.textContent === "Try again");
    assert.equal(bridge.commands("start_server").length, 2);
    await context.close();
  });

  test("a reconnect that fails leaves the connection before the connect screen shows", async () => {
    const opened = await inShell();
    const { page, bridge, context } = opened;
    await openSales(opened, { name: "sales-before" });
    const start = later();
    bridge.answer("start_server", () => start.promise);
    await bridge.emit("update-state", FAILED_INSTALL);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById("status-message").textContent, document.getElementById("status-spinner").hidden,
    ]), ["The update was not installed — reconnecting…", false]);
    start.refuse("the local server exited with status 3");
    await page.waitForSelector("#connect:not([hidden])");
    const shown = await screen(page);
    assert.deepEqual([shown.error, shown.endpoint, shown.status], [null, "", ""]);
    assert.equal(bridge.commands("disconnect").length, 1);
    assert.equal(await page.locator("#role-menu").isHidden(), true);
    assert.deepEqual(await framesShown(page), []);
    // A connect from here is a connection of its own, with nothing of the one left.
    bridge.answer("start_server", { ...HANDSHAKE, profile: "home", endpoint: HOME.endpoint });
    await page.click("#profile");
    await page.click('.dropdown-menu .dropdown-option:has-text("home")');
    await page.click("#connect-submit");
    await page.waitForFunction(() => document.getElementById("status-endpoint").textContent === "Connected: https://home.example.test (profile home)");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#tabs .tab")].map((tab) => tab.dataset.key)), ["home"]);
    await context.close();
  });
});

describe("screenshots", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`the shell with an app open and an update on offer, and its dialog, ${colorScheme}`, async () => {
      const offered = { state: "available", version: "0.8.0", notes: "Faster scans." };
      const bridge = pageBridge().answer("update_state", offered).answer("update_check", offered);
      const opened = await inShell({ bridge, colorScheme, storage: { "tolvane-theme": colorScheme } });
      await openSales(opened, { name: "sales" });
      await opened.page.waitForSelector("#update-notice .update-notice");
      await suite.harness.screenshot(opened.page, `startup-shell-${colorScheme}`);
      await opened.page.click("#update-notice .update-notice");
      await opened.page.waitForSelector("#updates-modal:not([hidden]) .update-panel-action");
      await suite.harness.screenshot(opened.page, `startup-update-dialog-${colorScheme}`);
      await opened.context.close();
    });
  }
});
