// The Settings tab in headless Chromium over the stub of the shell's bridge: the two
// machine-wide switches through the local server's answers and failures, and the
// locations list with its reveals and copies; screenshots in both themes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal, later } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const ALLOWED = { cache: true, execution: true, allowed: { cache: true, execution: true }, policy_known: true };
const POLICY_UNKNOWN = "Couldn't check your account's policy — it still applies to every query.";
const LOCATIONS = [
  { key: "desktop", group: "Programs", label: "Desktop app", action: "Show in folder", path: "/opt/tolvane/tolvane_desktop", note: null },
  { key: "config", group: "Configuration", label: "Config", action: "Open folder", path: "/home/ada/.config/tolvane", note: null },
  { key: "tool", group: "Programs", label: "Command-line tool", action: "Show in folder", path: null, note: "Not found on this machine." },
  { key: "logs", group: "Configuration", label: "Logs", action: "Open folder", path: "/home/ada/.local/state/tolvane/logs", note: "Kept for 7 days." },
];

function bridgeFor({ settings = ALLOWED, locations = LOCATIONS } = {}) {
  return new Bridge().answer("local_settings", settings).answer("machine_locations", locations)
    .answer("set_local_settings", (args) => ({ ...settings, ...args }));
}

async function openSettings({ bridge = bridgeFor(), colorScheme = "light", refresh = true } = {}) {
  const opened = await suite.harness.openTestPage("settings", { bridge, colorScheme, reducedMotion: "reduce" });
  if (refresh) {
    await opened.page.evaluate(() => window.settings.settings.refresh());
  }
  return opened;
}

const refresh = (page, options) => page.evaluate((asked) => window.settings.settings.refresh(asked), options);

// Each switch as the reader sees it, and the status line.
const switches = (page) => page.evaluate(() => {
  const one = (field) => {
    const control = document.getElementById(`setting-${field}`);
    const label = document.getElementById(control.getAttribute("aria-labelledby")).textContent;
    return { label, on: control.checked, locked: control.disabled, denied: document.getElementById(`setting-${field}-denied`).checkVisibility() };
  };
  return { cache: one("cache"), execution: one("execution"), status: document.getElementById("settings-status").textContent };
});

const state = (label, { on = true, locked = false } = {}) => ({ label, on, locked, denied: locked });
const CACHE = "Store query results locally";
const EXECUTION = "Local query processing";

describe("the switches", () => {
  for (const { name, answer, cache, execution, status = "" } of [
    { name: "both allowed and on", answer: ALLOWED, cache: state(CACHE), execution: state(EXECUTION) },
    { name: "no allowed member", answer: { cache: true, execution: false, policy_known: true },
      cache: state(CACHE), execution: state(EXECUTION, { on: false }) },
    { name: "the cache forbidden though on", answer: { ...ALLOWED, allowed: { cache: false, execution: true } },
      cache: state(CACHE, { on: false, locked: true }), execution: state(EXECUTION) },
    { name: "no cache member", answer: { execution: true, allowed: {}, policy_known: true }, cache: state(CACHE), execution: state(EXECUTION) },
    { name: "a policy that could not be checked", answer: { ...ALLOWED, policy_known: false },
      cache: state(CACHE), execution: state(EXECUTION), status: POLICY_UNKNOWN },
  ]) {
    test(`an answer with ${name} shows each switch as the local server and the account have it`, async () => {
      const { page, context } = await openSettings({ bridge: bridgeFor({ settings: answer }) });
      assert.deepEqual(await switches(page), { cache, execution, status });
      await context.close();
    });
  }

  test("each row names its switch, carries its field and explains itself in a tip", async () => {
    const { page, context } = await openSettings();
    const rows = await page.evaluate(() => [...document.querySelectorAll("[data-field]")].map((row) => [
      row.dataset.field, row.querySelector(".info-tip").getAttribute("aria-label").slice(0, 26),
      row.querySelector("input.switch").getAttribute("role"),
    ]));
    assert.deepEqual(rows, [["cache", "Keeps an encrypted copy of", "switch"], ["execution", "Process queries locally to", "switch"]]);
    assert.equal(await page.getByRole("switch", { name: CACHE }).count(), 1);
    await context.close();
  });

  test("a failed read says its failure and leaves the switches as they were", async () => {
    const bridge = bridgeFor({ settings: { ...ALLOWED, execution: false } });
    const { page, context } = await openSettings({ bridge });
    bridge.refuse("local_settings", "server not started");
    await refresh(page);
    assert.deepEqual(await switches(page), { cache: state(CACHE), execution: state(EXECUTION, { on: false }), status: "server not started" });
    bridge.answer("local_settings", ALLOWED);
    await refresh(page);
    assert.equal((await switches(page)).status, "", "the next read clears the line");
    await context.close();
  });

  for (const { name, answer, status, on } of [
    { name: "takes it", answer: (args) => ({ ...ALLOWED, ...args }), status: "Saved.", on: true },
    { name: "still says off", answer: () => ({ ...ALLOWED, execution: false }), status: "", on: false },
  ]) {
    test(`turning a switch on sends only that field, and an answer that ${name} says ${status || "nothing"}`, async () => {
      const bridge = bridgeFor({ settings: { ...ALLOWED, execution: false } });
      const { page, context } = await openSettings({ bridge });
      bridge.answer("set_local_settings", answer);
      await page.evaluate(() => {
        document.getElementById("settings-status").textContent = "earlier words";
      });
      await page.getByRole("switch", { name: EXECUTION }).click();
      await bridge.heard("set_local_settings", 1);
      await page.waitForFunction((wanted) => document.getElementById("settings-status").textContent === wanted, status);
      assert.deepEqual(bridge.commands("set_local_settings").map((call) => call.args), [{ execution: true }]);
      assert.equal((await switches(page)).execution.on, on, "the switch shows what the local server answered");
      await context.close();
    });
  }

  test("a failed write says so, records it, and re-reads keeping the words while the switch goes back", async () => {
    const bridge = bridgeFor({ settings: { ...ALLOWED, cache: false } });
    const { page, context } = await openSettings({ bridge });
    bridge.refuse("set_local_settings", "settings file is read-only");
    await page.getByRole("switch", { name: CACHE }).click();
    await bridge.heard("local_settings", 2);
    await page.waitForFunction(() => !document.getElementById("setting-cache").checked);
    assert.deepEqual(await switches(page), { cache: state(CACHE, { on: false }), execution: state(EXECUTION), status: "settings file is read-only" });
    assert.deepEqual(await page.evaluate(() => window.settings.recorded), ["settings write failed: settings file is read-only"]);
    await context.close();
  });
});

describe("answers that cross", () => {
  // Each case holds back the opening read, then makes a newer request that is answered first.
  for (const { name, act, wanted } of [
    {
      name: "a second read",
      act: (page) => refresh(page),
      wanted: { cache: state(CACHE, { on: false }), execution: state(EXECUTION), status: "" },
    },
    {
      name: "a failed write's re-read",
      act: async (page, bridge) => {
        bridge.refuse("set_local_settings", "settings file is read-only");
        await page.getByRole("switch", { name: EXECUTION }).click();
        await bridge.heard("local_settings", 2);
        await page.waitForFunction(() => document.getElementById("settings-status").textContent !== "");
      },
      wanted: { cache: state(CACHE, { on: false }), execution: state(EXECUTION), status: "settings file is read-only" },
    },
    {
      name: "a write",
      act: async (page, bridge) => {
        bridge.answer("set_local_settings", (args) => ({ ...ALLOWED, cache: false, ...args }));
        await page.getByRole("switch", { name: EXECUTION }).click();
        await page.waitForFunction(() => document.getElementById("settings-status").textContent === "Saved.");
      },
      wanted: { cache: state(CACHE, { on: false }), execution: state(EXECUTION), status: "Saved." },
    },
  ]) {
    test(`an older read landing after ${name} does not set the switches`, async () => {
      const opening = later();
      const bridge = bridgeFor().answer("local_settings", () => opening.promise);
      const { page, context } = await openSettings({ bridge, refresh: false });
      const opened = page.evaluate(() => window.settings.settings.refresh());
      await bridge.heard("local_settings", 1);
      bridge.answer("local_settings", { ...ALLOWED, cache: false });
      await act(page, bridge);
      opening.answer({ ...ALLOWED, execution: false });
      await opened;
      assert.deepEqual(await switches(page), wanted);
      await context.close();
    });
  }
});

describe("the locations", () => {
  const listed = (page) => page.evaluate(() => [...document.querySelectorAll(".locations-group")].map((group) => ({
    group: group.querySelector(".locations-group-name").textContent,
    rows: [...group.querySelectorAll(".detail-list-row")].map((row) => ({
      label: row.dataset.label,
      reveal: row.querySelector(".location-reveal")?.getAttribute("aria-label") ?? null,
      title: row.querySelector(".location-reveal")?.title ?? null,
      copy: row.querySelector(".copy-button")?.title ?? null,
      note: row.querySelector(".location-note")?.textContent ?? null,
    })),
  })));

  test("rows are grouped under each group's first appearance in answer order; a row without a path shows only its note", async () => {
    const { page, context } = await openSettings();
    assert.deepEqual(await listed(page), [
      { group: "Programs", rows: [
        { label: "Desktop app", reveal: "Show in folder: /opt/tolvane/tolvane_desktop", title: "Show in folder", copy: "Copy path", note: null },
        { label: "Command-line tool", reveal: null, title: null, copy: null, note: "Not found on this machine." },
      ] },
      { group: "Configuration", rows: [
        { label: "Config", reveal: "Open folder: /home/ada/.config/tolvane", title: "Open folder", copy: "Copy path", note: null },
        { label: "Logs", reveal: "Open folder: /home/ada/.local/state/tolvane/logs", title: "Open folder", copy: "Copy path", note: "Kept for 7 days." },
      ] },
    ]);
    await context.close();
  });

  test("a reveal remarks under its own row: a folder opened instead, a failure, and nothing once exact", async () => {
    const bridge = bridgeFor();
    const { page, context } = await openSettings({ bridge });
    const remarks = () => page.evaluate(() => [...document.querySelectorAll(".location-remark")]
      .map((line) => (line.hidden ? null : line.textContent)));
    const steps = [
      ["Open folder: /home/ada/.local/state/tolvane/logs", () => ({ opened: "/home/ada/.local/state", exact: false }),
        [null, null, null, "Not created yet — opened /home/ada/.local/state instead."]],
      ["Show in folder: /opt/tolvane/tolvane_desktop", () => {
        throw new Refusal("no file manager answered");
      }, ["Couldn't open: no file manager answered", null, null, "Not created yet — opened /home/ada/.local/state instead."]],
      ["Open folder: /home/ada/.local/state/tolvane/logs", () => ({ opened: "/home/ada/.local/state/tolvane/logs", exact: true }),
        ["Couldn't open: no file manager answered", null, null, null]],
    ];
    for (const [index, [name, answer, wanted]] of steps.entries()) {
      bridge.answer("reveal_location", answer);
      await page.getByRole("button", { name }).click();
      await bridge.heard("reveal_location", index + 1);
      await page.waitForFunction((said) => JSON.stringify([...document.querySelectorAll(".location-remark")]
        .map((line) => (line.hidden ? null : line.textContent))) === said, JSON.stringify(wanted));
      assert.deepEqual(await remarks(), wanted, name);
    }
    assert.deepEqual(bridge.commands("reveal_location").map((call) => call.args.key), ["logs", "desktop", "logs"]);
    assert.equal((await switches(page)).status, "", "a reveal never speaks in the switches' line");
    await refresh(page);
    assert.deepEqual(await remarks(), [null, null, null, null], "showing the list again forgets the remarks");
    await context.close();
  });

  test("copying a path says so in place and adds no line", async () => {
    const { page, context } = await openSettings();
    const row = page.locator('.detail-list-row[data-label="Config"]');
    await row.getByRole("button", { name: "Copy path" }).click();
    await row.getByRole("button", { name: "Copied" }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.settings.clipboard.copied), ["/home/ada/.config/tolvane"]);
    assert.equal(await row.locator(".location-remark:not([hidden])").count(), 0);
    await context.close();
  });

  test("a failed read of the locations says only that in their place, and the switches still show", async () => {
    const bridge = bridgeFor().refuse("machine_locations", "server not started");
    const { page, context } = await openSettings({ bridge });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#locations .detail-section-body > div > *")]
      .map((line) => `${line.id}: ${line.textContent}`)), ["locations-status: Couldn't read where things are: server not started"]);
    assert.deepEqual(await switches(page), { cache: state(CACHE), execution: state(EXECUTION), status: "" });
    await context.close();
  });
});

describe("screenshots", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`the Settings tab, ${colorScheme}`, async () => {
      const bridge = bridgeFor({ settings: { ...ALLOWED, allowed: { cache: false, execution: true } } })
        .answer("reveal_location", { opened: "/home/ada/.local/state", exact: false });
      const { page, context } = await openSettings({ bridge, colorScheme });
      await page.getByRole("button", { name: "Open folder: /home/ada/.local/state/tolvane/logs" }).click();
      await page.waitForSelector(".location-remark:not([hidden])");
      await suite.harness.screenshot(page, `settings-${colorScheme}`);
      await context.close();
    });
  }
});
