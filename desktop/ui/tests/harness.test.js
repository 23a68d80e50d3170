// The harness itself: the stub of the shell's bridge records what the page sends,
// answers as each test says, and delivers events through the page interface; a tab kept
// for a later test carries nothing of the earlier one over.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

describe("the bridge stub", () => {
  test("records commands with their arguments and answers them, refusing with text or a reason", async () => {
    const bridge = new Bridge()
      .answer("list_profiles", [{ name: "work" }])
      .answer("start_server", (args) => ({ port: 4100, profile: args.profile }))
      .refuse("disconnect", "the local server is not running")
      .refuse("switch_role", { reason: "expired", message: "sign in again" });
    // A test page, so that no page script calls commands of its own.
    const { page, context } = await suite.harness.openTestPage("fixtures", { bridge });
    const answers = await page.evaluate(async () => {
      const { invoke } = window.__TOLVANE__;
      const settle = (call) => call.then((value) => ({ value }), (failure) => ({ failure }));
      return Promise.all([
        settle(invoke("list_profiles")),
        settle(invoke("start_server", { profile: "work" })),
        settle(invoke("disconnect")),
        settle(invoke("switch_role", { roleId: 7 })),
        settle(invoke("no_such_command", {})),
      ]);
    });
    assert.deepEqual(answers, [
      { value: [{ name: "work" }] },
      { value: { port: 4100, profile: "work" } },
      { failure: "the local server is not running" },
      { failure: { reason: "expired", message: "sign in again" } },
      { failure: "command no_such_command not found" },
    ]);
    assert.deepEqual(bridge.calls.map(({ command, args }) => [command, args]), [
      ["list_profiles", {}], ["start_server", { profile: "work" }], ["disconnect", {}], ["switch_role", { roleId: 7 }],
      ["no_such_command", {}],
    ]);
    await context.close();
  });

  test("holds an answer until the test gives it, so answers can arrive out of order", async () => {
    const answers = [];
    const bridge = new Bridge().answer("list_all_apps", () => new Promise((resolve) => answers.push(resolve)));
    const { page, context } = await suite.harness.open({ bridge });
    await page.evaluate(() => {
      window.arrived = [];
      for (const which of ["older", "newer"]) {
        window.__TOLVANE__.invoke("list_all_apps", { which }).then((value) => window.arrived.push(value));
      }
    });
    while (answers.length < 2) {
      await new Promise((done) => setTimeout(done, 10));
    }
    answers[1]("newer answer");
    answers[0]("older answer");
    await page.waitForFunction(() => window.arrived.length === 2);
    assert.deepEqual(await page.evaluate(() => window.arrived), ["newer answer", "older answer"]);
    await context.close();
  });

  test("carries a byte body with its headers", async () => {
    const bridge = new Bridge().answer("save_app_file", (body, call) => ({ saved: body.length, name: call.headers["x-tolvane-file-name"] }));
    const { page, context } = await suite.harness.open({ bridge });
    const answer = await page.evaluate(() => window.__TOLVANE__.invoke("save_app_file", new Uint8Array([1, 2, 255]),
      { headers: { "x-tolvane-file-name": "report%20one.csv" } }));
    assert.deepEqual(answer, { saved: 3, name: "report%20one.csv" });
    assert.deepEqual([...bridge.commands("save_app_file")[0].body], [1, 2, 255]);
    await context.close();
  });

  test("delivers events to every listener of that name until it stops listening", async () => {
    const bridge = new Bridge();
    const { page, context } = await suite.harness.open({ bridge });
    await page.evaluate(() => {
      window.heard = [];
      const { listen } = window.__TOLVANE__;
      window.stop = listen("sidecar-exited", (event) => window.heard.push(["first", event]));
      listen("sidecar-exited", (event) => window.heard.push(["second", event.payload]));
      listen("update-state", () => window.heard.push(["update"]));
    });
    await bridge.emit("sidecar-exited", "exit status 1");
    await page.evaluate(() => window.stop());
    await bridge.emit("sidecar-exited", "exit status 2");
    assert.deepEqual(await page.evaluate(() => window.heard), [
      ["first", { event: "sidecar-exited", payload: "exit status 1" }],
      ["second", "exit status 1"],
      ["second", "exit status 2"],
    ]);
    await context.close();
  });

  test("tells the application's version and cannot be replaced by the page", async () => {
    const { page, context } = await suite.harness.open({ version: "0.7.1" });
    const seen = await page.evaluate(async () => {
      const version = await window.__TOLVANE__.version();
      try {
        window.__TOLVANE__ = null;
      } catch {
        // Refused in strict code; either way it stays.
      }
      return [version, typeof window.__TOLVANE__.invoke, Object.isFrozen(window.webkit.messageHandlers)];
    });
    assert.deepEqual(seen, ["0.7.1", "function", true]);
    await context.close();
  });

  test("serves stub apps from 127.0.0.1 whose messages reach the page from their frame's window", async () => {
    const { page, context } = await suite.harness.open();
    await page.evaluate(async (url) => {
      window.messages = [];
      const frame = document.createElement("iframe");
      frame.src = url;
      window.addEventListener("message", (event) => {
        window.messages.push({ data: event.data, fromFrame: event.source === frame.contentWindow, origin: event.origin });
      });
      document.body.append(frame);
      await new Promise((done) => frame.addEventListener("load", done));
    }, suite.harness.apps.url("sales"));
    const app = page.frames().find((frame) => frame !== page.mainFrame());
    await app.evaluate(() => window.sendUp({ type: "tolvane-print", url: "http://127.0.0.1/report" }));
    await page.waitForFunction(() => window.messages.length === 1);
    assert.deepEqual(await page.evaluate(() => window.messages), [{
      data: { type: "tolvane-print", url: "http://127.0.0.1/report" }, fromFrame: true, origin: suite.harness.apps.origin,
    }]);
    await context.close();
  });
});

describe("a tab kept for a later test", () => {
  // What a test leaves in its tab, in each place a later test could find it.
  async function leaveTraces(page) {
    await page.emulateMedia({ colorScheme: "dark", reducedMotion: "reduce" });
    await page.evaluate(async () => {
      localStorage.setItem("left", "1");
      sessionStorage.setItem("left", "1");
      document.cookie = "left=1";
      await new Promise((resolve) => {
        const opening = indexedDB.open("left");
        opening.onupgradeneeded = () => opening.result.createObjectStore("left");
        opening.onsuccess = () => resolve(opening.result.close());
      });
    });
    await page.mouse.move(20, 20);
  }

  function traces(page) {
    return page.evaluate(async () => ({
      stored: [Object.keys(localStorage), Object.keys(sessionStorage), document.cookie, (await indexedDB.databases()).length],
      media: [matchMedia("(prefers-color-scheme: dark)").matches, matchMedia("(prefers-reduced-motion: reduce)").matches],
      size: [innerWidth, innerHeight],
      hovered: document.querySelectorAll(":hover").length,
    }));
  }

  test("keeps none of the earlier test's storage, media, size, pointer, scripts or bridge", async () => {
    const earlier = new Bridge().answer("list_profiles", ["earlier"]);
    const first = await suite.harness.openTestPage("fixtures", {
      bridge: earlier, version: "0.0.1", storage: { seeded: "earlier" }, viewport: { width: 640, height: 480 },
    });
    await leaveTraces(first.page);
    await first.context.close();
    const later = new Bridge().answer("list_profiles", ["later"]);
    const second = await suite.harness.openTestPage("fixtures", { bridge: later });
    assert.equal(second.page, first.page, "the harness kept the tab");
    assert.deepEqual(await traces(second.page), {
      stored: [[], ["harness-seeded"], "", 0], media: [false, false], size: [1180, 800], hovered: 0,
    });
    const seen = await second.page.evaluate(async () => [await window.__TOLVANE__.version(), await window.__TOLVANE__.invoke("list_profiles")]);
    assert.deepEqual(seen, ["0.7.1", ["later"]]);
    assert.deepEqual([earlier.calls.length, later.calls.length, second.problems], [0, 1, []]);
    await second.context.close();
  });
});
