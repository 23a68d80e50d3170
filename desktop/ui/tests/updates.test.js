// The update dialog and the header's notice over the stub of the shell's bridge: what
// each state says, the notice that follows the states, answers overtaken by events,
// the progress bar, the action's settle time and where the keyboard goes, with
// screenshots of the dialog's states light and dark.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, later } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

const AVAILABLE = { state: "available", version: "0.8.0", notes: "Faster scans.\nFewer sign-ins." };
const READY = { state: "ready", version: "0.8.0", notes: null };

function updateBridge({ state = { state: "idle" }, check = { state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" } } = {}) {
  return new Bridge().answer("update_state", state).answer("update_check", check).answer("update_download", null)
    .answer("update_install", null).answer("record_app_log", null);
}

async function openUpdates({ bridge = updateBridge(), ...options } = {}) {
  return suite.harness.openTestPage("updates", { bridge, reducedMotion: "reduce", ...options });
}

// What the dialog shows, as a reader sees it.
function dialog(page) {
  return page.evaluate(() => {
    const find = (selector) => document.querySelector(`#updates-modal ${selector}`);
    const seen = (selector) => Boolean(find(selector)?.checkVisibility({ visibilityProperty: true }));
    const text = (selector) => (seen(selector) ? find(selector).textContent : null);
    return {
      version: text(".update-panel-version"),
      headline: text(".update-panel-headline"),
      busy: seen(".update-panel-headline .spinner"),
      detail: text(".update-panel-detail"),
      action: seen(".update-panel-action") ? [find(".update-panel-action").textContent, find(".update-panel-action").disabled] : null,
      later: seen(".update-panel-later"),
      row: seen(".update-panel-actions"),
    };
  });
}

const notice = (page) => page.evaluate(() => document.querySelector("#update-notice .update-notice")?.textContent ?? null);
const emit = (bridge, state) => bridge.emit("update-state", state);
const logged = (bridge) => bridge.commands("record_app_log").map((call) => call.args.message);

describe("the offer of each state", () => {
  test("words every state, its action and whether Later is offered", async () => {
    const { page, context } = await openUpdates();
    const cases = [
      [{ state: "idle" }, [], { headline: null, detail: null, action: "check", later: false, busy: false }],
      [{ state: "checking" }, [], { headline: "Checking for updates…", detail: null, action: "checking", later: false, busy: false }],
      [{ state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" }, [],
        { headline: "Up to date", detail: "Checked at 2026-12-16T08:00:00Z", action: "check", later: false, busy: false }],
      [AVAILABLE, [], { headline: "Version 0.8.0 is available", detail: AVAILABLE.notes, action: "download", later: false, busy: false }],
      [{ ...AVAILABLE, notes: null }, [], { headline: "Version 0.8.0 is available", detail: null, action: "download", later: false, busy: false }],
      [{ state: "downloading", version: "0.8.0", received: 5, total: 10 }, [],
        { headline: "Downloading version 0.8.0…", detail: null, action: null, later: false, busy: false }],
      [READY, [], { headline: "Version 0.8.0 is ready to install", detail: "Installing restarts Tolvane.", action: "install", later: true, busy: false }],
      [READY, ["p", "q / r.html"], {
        headline: "Version 0.8.0 is ready to install", detail: "Installing restarts Tolvane and closes your open apps. Save your work first.",
        action: "install", later: true, busy: false,
      }],
      [{ state: "installing", version: "0.8.0" }, [],
        { headline: "Installing version 0.8.0…", detail: "Tolvane restarts when it is done.", action: null, later: false, busy: true }],
      [{ state: "failed", stage: "check", reason: "the feed could not be reached", version: null }, [],
        { headline: "Could not check for updates", detail: "The feed could not be reached", action: "retry", later: false, busy: false }],
      [{ state: "failed", stage: "download", reason: "", version: null }, [],
        { headline: "The update could not be downloaded", detail: null, action: "retry", later: false, busy: false }],
      [{ state: "failed", stage: "install", reason: "signature mismatch", version: "0.8.0" }, [],
        { headline: "Version 0.8.0 could not be installed", detail: "Signature mismatch", action: "retry", later: false, busy: false }],
      [{ state: "failed", stage: "refused", reason: "the update's signature is not a minisign signature", version: "0.8.0" }, [],
        { headline: "Version 0.8.0 was refused", detail: "The update's signature is not a minisign signature", action: "check", later: false, busy: false }],
      [{ state: "failed", stage: "unpack", reason: "disk full" }, [],
        { headline: "Could not check for updates", detail: "Disk full", action: "retry", later: false, busy: false }],
      [{ state: "unavailable", reason: "dev_build" }, [], { headline: "Updates are off in a development build", detail: null, action: null, later: false, busy: false }],
      [{ state: "unavailable", reason: "linux_package" }, [],
        { headline: "Tolvane is updated by your package manager", detail: null, action: null, later: false, busy: false }],
      [{ state: "unavailable", reason: "not_installed" }, [],
        { headline: "Move Tolvane to your Applications folder to get updates", detail: null, action: null, later: false, busy: false }],
      [{ state: "unavailable", reason: "no_build_for_platform" }, [],
        { headline: "No update is published for this computer", detail: null, action: "check", later: false, busy: false }],
      [{ state: "unavailable", reason: "not_published" }, [], { headline: "No update has been published yet", detail: null, action: "check", later: false, busy: false }],
      [{ state: "unavailable", reason: "sunspots" }, [], { headline: null, detail: null, action: "check", later: false, busy: false }],
      [{ state: "rebooting" }, [], { headline: null, detail: null, action: "check", later: false, busy: false }],
      [null, [], { headline: null, detail: null, action: "check", later: false, busy: false }],
    ];
    const offers = await page.evaluate((asked) => asked.map(([state, openApps]) => {
      const offer = window.updates.UpdateOffer.of({ state, running: "0.7.1" }, { openApps, formatTime: (iso) => `at ${iso}` });
      return { headline: offer.headline, detail: offer.detail, action: offer.action?.kind ?? null, later: offer.later, busy: offer.busy };
    }), cases.map(([state, openApps]) => [state, openApps]));
    cases.forEach(([state, , wanted], at) => assert.deepEqual(offers[at], wanted, JSON.stringify(state)));
    await context.close();
  });

  test("names the running version once it is read, and only a failed install reconnects", async () => {
    const { page, context } = await openUpdates();
    const said = await page.evaluate(() => {
      const { UpdateOffer } = window.updates;
      const states = [
        { state: "failed", stage: "install", reason: "x" }, { state: "failed", stage: "download", reason: "x" },
        { state: "failed", stage: "check", reason: "x" }, { state: "installing", version: "1" }, { state: "idle" },
      ];
      return {
        versions: [UpdateOffer.of({ state: { state: "idle" }, running: "" }).version, UpdateOffer.of({ state: null, running: "0.7.1" }).version],
        reconnects: states.map((state) => UpdateOffer.reconnects(state)),
      };
    });
    assert.deepEqual(said, { versions: [null, "Version 0.7.1"], reconnects: [true, false, false, false, false] });
    await context.close();
  });
});

describe("the notice", () => {
  const cases = [
    ["a check that fails after an offer keeps the offer", [AVAILABLE, { state: "checking" }, { state: "failed", stage: "check", reason: "offline" }],
      ["Update available", "Update available", "Update available"]],
    ["a failed check with nothing offered shows none", [{ state: "checking" }, { state: "failed", stage: "check", reason: "offline" }], [null, null]],
    ["a failed download can be tried again", [{ state: "failed", stage: "download", reason: "reset", version: null }], ["Update available"]],
    ["a refused release is no update on offer", [AVAILABLE, { state: "failed", stage: "refused", reason: "not signed", version: "0.8.0" }],
      ["Update available", null]],
    ["each step of an update says its own", [{ state: "downloading", version: "0.8.0", received: 0, total: null }, READY, { state: "installing", version: "0.8.0" }],
      ["Downloading update", "Install update", "Installing update"]],
    ["nothing to say takes the button away", [READY, { state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" }, { state: "unavailable", reason: "dev_build" }],
      ["Install update", null, null]],
  ];
  for (const [name, states, wanted] of cases) {
    test(name, async () => {
      const { page, bridge, context } = await openUpdates();
      const shown = [];
      for (const state of states) {
        await emit(bridge, state);
        shown.push(await notice(page));
      }
      assert.deepEqual(shown, wanted);
      assert.equal(await page.locator("#update-notice button").count(), wanted.at(-1) === null ? 0 : 1);
      await context.close();
    });
  }

  test("a press opens the dialog on where the update got to", async () => {
    const bridge = updateBridge({ state: READY, check: READY });
    const { page, context } = await openUpdates({ bridge });
    await page.click("#update-notice .update-notice");
    await page.waitForSelector("#updates-modal:not([hidden])");
    assert.equal((await dialog(page)).headline, "Version 0.8.0 is ready to install");
    await context.close();
  });
});

describe("the status", () => {
  test("an event arriving while a read is outstanding wins over the read's older answer", async () => {
    const read = later();
    const bridge = updateBridge().answer("update_state", () => read.promise);
    const { page, context } = await openUpdates({ bridge });
    await bridge.heard("update_state", 1);
    await emit(bridge, AVAILABLE);
    read.answer({ state: "idle" });
    await page.waitForFunction(() => document.querySelector(".update-notice")?.textContent === "Update available");
    assert.deepEqual(await page.evaluate(() => window.updates.status.latest.state), AVAILABLE);
    await context.close();
  });

  test("two quick presses of Check for updates make one check", async () => {
    const check = later();
    const bridge = updateBridge().answer("update_check", () => check.promise);
    const { page, context } = await openUpdates({ bridge, clock: true });
    await page.evaluate(() => window.updates.dialog.open());
    await page.clock.runFor(1000);
    await page.click(".update-panel-action");
    await page.click(".update-panel-action");
    check.answer(AVAILABLE);
    await page.waitForFunction(() => document.querySelector(".update-panel-action")?.textContent === "Download update");
    assert.equal(bridge.commands("update_check").length, 1);
    await context.close();
  });

  test("failed commands are written to the log and change nothing on screen", async () => {
    const bridge = updateBridge({ state: AVAILABLE })
      .refuse("update_check", "the feed could not be reached")
      .refuse("update_download", "no update is offered to download")
      .refuse("update_install", { reason: "not_ready", message: "no update is ready to install" });
    const { page, context } = await openUpdates({ bridge, version: "0.7.1" });
    await page.waitForFunction(() => window.updates.status.latest.state.state === "available");
    const settled = await page.evaluate(async () => {
      const { status } = window.updates;
      await status.check();
      return [await status.download(), await status.install(), status.latest.state.state];
    });
    assert.deepEqual(settled, [false, false, "available"]);
    assert.deepEqual(logged(bridge), [
      "could not check for updates: the feed could not be reached",
      "could not download the update: no update is offered to download",
      "could not install the update: no update is ready to install",
    ]);
    await context.close();
  });

  test("a state that cannot be read is written to the log and the status stays idle", async () => {
    const bridge = updateBridge().refuse("update_state", "bridge gone");
    const { page, context } = await openUpdates({ bridge });
    await bridge.heard("record_app_log", 1);
    assert.deepEqual(logged(bridge), ["could not read the update state: bridge gone"]);
    assert.deepEqual(await page.evaluate(() => window.updates.status.latest.state), { state: "idle" });
    await context.close();
  });
});

// The progress bar as the reader sees it: shown, its width against the track, sliding, and its values.
function progress(page) {
  return page.evaluate(() => {
    const track = document.querySelector(".update-panel-track");
    const bar = track.firstElementChild;
    return {
      shown: track.checkVisibility(),
      width: Math.round((bar.getBoundingClientRect().width / track.getBoundingClientRect().width) * 100),
      sliding: bar.classList.contains("update-panel-sliding"),
      values: [track.getAttribute("aria-valuenow"), track.getAttribute("aria-valuemax")],
      role: [track.getAttribute("role"), track.getAttribute("aria-label")],
    };
  });
}

describe("the dialog", () => {
  test("opens titled, with the keyboard on its close button, and checks", async () => {
    const { page, bridge, context } = await openUpdates();
    await page.evaluate(() => window.updates.dialog.open());
    await page.waitForSelector("#updates-modal:not([hidden])");
    assert.equal(await page.locator("#updates-modal .modal-title").textContent(), "Software update");
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("modal-close")), true);
    await bridge.heard("update_check", 1);
    await page.waitForFunction(() => document.querySelector(".update-panel-headline").textContent === "Up to date");
    assert.deepEqual(await dialog(page), {
      version: "Version 0.7.1", headline: "Up to date", busy: false, detail: "Checked at 2026-12-16T08:00:00Z",
      action: ["Check for updates", false], later: false, row: true,
    });
    await context.close();
  });

  test("draws the progress of a download", async () => {
    const { page, bridge, context } = await openUpdates();
    await page.evaluate(() => window.updates.dialog.open());
    const cases = [
      [{ total: null, received: 0 }, { shown: true, width: 0, sliding: false, values: [null, null] }],
      [{ total: null, received: 20 }, { shown: true, width: 30, sliding: true, values: [null, null] }],
      [{ total: 1000, received: 250 }, { shown: true, width: 25, sliding: false, values: ["250", "1000"] }],
      [{ total: 1000, received: 1500 }, { shown: true, width: 100, sliding: false, values: ["1500", "1000"] }],
      [{ total: 0, received: 0 }, { shown: true, width: 0, sliding: false, values: [null, null] }],
    ];
    for (const [sizes, wanted] of cases) {
      await emit(bridge, { state: "downloading", version: "0.8.0", ...sizes });
      assert.deepEqual(await progress(page), { ...wanted, role: ["progressbar", "Download progress"] }, JSON.stringify(sizes));
    }
    await emit(bridge, READY);
    assert.equal((await progress(page)).shown, false);
    await context.close();
  });

  test("a press on the action within its settle time does nothing, after it acts", async () => {
    const bridge = updateBridge({ state: AVAILABLE, check: AVAILABLE });
    const { page, context } = await openUpdates({ bridge, clock: true });
    await page.evaluate(() => window.updates.dialog.open());
    await page.clock.runFor(1000);
    await page.click(".update-panel-action");
    await bridge.heard("update_download", 1);
    await emit(bridge, READY);
    await page.clock.runFor(599);
    await page.click(".update-panel-action");
    assert.equal(bridge.commands("update_install").length, 0);
    await page.clock.runFor(2);
    await page.click(".update-panel-action");
    await bridge.heard("update_install", 1);
    await context.close();
  });

  test("the keyboard leaves an action whose kind changed, and a Later that went away, for a control on offer", async () => {
    // Each case: the states shown one after another from the action holding the keyboard, and where it is after each.
    const cases = [
      [[{ ...AVAILABLE, notes: "Other notes" }, READY], ["update-panel-action", "ghost update-panel-later"]],
      [[{ state: "downloading", version: "0.8.0", received: 10, total: 100 }, READY], ["update-panel", "ghost update-panel-later"]],
      [[{ state: "checking" }, { state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" }], ["update-panel", "update-panel-action"]],
      [[READY, { state: "installing", version: "0.8.0" }], ["ghost update-panel-later", "update-panel"]],
    ];
    for (const [states, places] of cases) {
      const bridge = updateBridge({ state: AVAILABLE, check: AVAILABLE });
      const { page, context } = await openUpdates({ bridge });
      await page.evaluate(() => window.updates.dialog.open());
      await page.waitForFunction(() => document.querySelector(".update-panel-action")?.textContent === "Download update");
      await page.focus(".update-panel-action");
      const seen = [];
      for (const state of states) {
        await emit(bridge, state);
        seen.push(await page.evaluate(() => document.activeElement.className));
      }
      assert.deepEqual(seen, places, JSON.stringify(states));
      // From where it is, Tab goes on inside the panel rather than back to the close button.
      await page.keyboard.press("Tab");
      assert.notEqual(await page.evaluate(() => document.activeElement.className), "overlay-close", JSON.stringify(states));
      await context.close();
    }
  });

  test("while a check runs the detail keeps its room out of sight", async () => {
    const { page, bridge, context } = await openUpdates({ bridge: updateBridge({ check: { state: "checking" } }) });
    await emit(bridge, { state: "up_to_date", checked_at: "2026-12-16T08:00:00Z" });
    await page.evaluate(() => window.updates.dialog.open());
    await emit(bridge, { state: "checking" });
    const held = await page.evaluate(() => {
      const detail = document.querySelector(".update-panel-detail");
      return [detail.hidden, getComputedStyle(detail).visibility, detail.getBoundingClientRect().height > 0];
    });
    assert.deepEqual(held, [false, "hidden", true]);
    await emit(bridge, AVAILABLE);
    assert.equal((await dialog(page)).detail, AVAILABLE.notes);
    await context.close();
  });

  test("Later closes the dialog and a development build shows no button row", async () => {
    const bridge = updateBridge({ state: READY, check: READY });
    const { page, context } = await openUpdates({ bridge });
    await page.evaluate(() => window.updates.dialog.open());
    await page.click(".update-panel-later");
    await page.waitForSelector("#updates-modal", { state: "hidden" });
    bridge.answer("update_check", { state: "unavailable", reason: "dev_build" });
    await page.evaluate(() => window.updates.dialog.open());
    await page.waitForFunction(() => document.querySelector(".update-panel-headline").checkVisibility()
      && document.querySelector(".update-panel-headline").textContent === "Updates are off in a development build");
    assert.equal((await dialog(page)).row, false);
    await context.close();
  });
});

describe("screenshots", () => {
  const states = [
    ["available", AVAILABLE],
    ["downloading", { state: "downloading", version: "0.8.0", received: 420, total: 1000 }],
    ["ready", READY],
    ["failed", { state: "failed", stage: "download", reason: "the connection was reset", version: "0.8.0" }],
  ];
  for (const colorScheme of ["light", "dark"]) {
    test(`each state of the dialog, ${colorScheme}`, async () => {
      const bridge = updateBridge({ state: AVAILABLE, check: AVAILABLE });
      const { page, context } = await openUpdates({ bridge, colorScheme, storage: { "tolvane-theme": colorScheme } });
      await page.evaluate(() => window.updates.dialog.open());
      for (const [name, state] of states) {
        await emit(bridge, state);
        await suite.harness.screenshot(page, `updates-${name}-${colorScheme}`);
      }
      await context.close();
    });
  }
});
