// The connect screen in the page as the window loads it, over the stub of the shell's
// bridge: listing, connecting, signing in through the approval code and countdown,
// sign-ins made elsewhere, editing and forgetting, and every failure worded.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, later, resumesNothing } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: false, terminal_signed_in: false };
const HOME = { name: "home", endpoint: "https://home.example.test", token_store: "session", default: false, terminal_signed_in: false };
const STALE = { name: "lab", endpoint: null, token_store: "session", default: false, terminal_signed_in: false };
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: "https://api.example.test", profile: "work" };
const BROWSER_LEAD = "Your browser opens so you can approve this computer.";
const REACH_WORK = "Could not reach https://api.example.test. It may be down, or this computer may be offline.";

function bridgeFor(rows, bridge = new Bridge()) {
  return bridge.answer("list_profiles", rows).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: null }).answer("list_all_apps", { apps: [] })
    .answer("update_state", { state: "idle" });
}

// The starts the screen asked for, after the boot's.
const connects = (bridge) => bridge.commands("start_server").slice(1);

async function openScreen({ rows = [WORK, HOME], bridge = bridgeFor(rows), ...options } = {}) {
  resumesNothing(bridge);
  const opened = await suite.harness.open({ bridge, reducedMotion: "reduce", ...options });
  await opened.page.waitForSelector("#connect:not([hidden])");
  return opened;
}

// What the card shows: its words, the error line and which controls stand on it.
function card(page) {
  return page.evaluate(() => {
    const find = (selector) => document.querySelector(selector);
    const seen = (selector) => Boolean(find(selector)?.checkVisibility());
    const text = (selector) => (seen(selector) ? find(selector).textContent : null);
    return {
      title: text(".connect-title"),
      lead: text(".connect-lead"),
      endpoint: text(".connect-endpoint"),
      button: find(".connect-submit-label").textContent,
      error: seen("#connect-error") ? find("#connect-error .alert-reason").textContent : null,
      advice: text("#connect-error .alert-advice"),
      controls: ["profile", "profile-add", "connect-back", "connect-edit", "profile-name", "endpoint"].filter((id) => seen(`#${id}`)),
    };
  });
}

// The failure word for word under a Details expander of `scope`, or null when there is none.
const detailsOf = (page, scope = "#connect-error") => page.evaluate((where) => {
  const details = document.querySelector(`${where} .alert-details`);
  return details && !details.hidden ? details.querySelector(".alert-details-text").textContent : null;
}, scope);
const values = (page) => page.evaluate(() => [document.querySelector("#profile-name").value, document.querySelector("#endpoint").value]);
const waitForText = (page, selector, text) => page.waitForFunction(
  ([where, wanted]) => document.querySelector(where)?.textContent === wanted, [selector, text]);

async function choose(page, name) {
  await page.click("#profile");
  await page.click(`.dropdown-menu .dropdown-option:has-text("${name}")`);
}

async function act(page, label, trigger = "#profile-actions") {
  await page.click(trigger);
  await page.click(`.profile-actions .menu-item:has-text("${label}")`);
}

describe("the connect screen lands", () => {
  test("a machine with no profiles, or whose listing failed, opens on adding 'default' without Back", async () => {
    for (const refusal of [null, "tolvane: the configuration cannot be read"]) {
      const bridge = bridgeFor([]);
      if (refusal) {
        bridge.refuse("list_profiles", refusal);
      }
      const { page, context, problems } = await openScreen({ bridge });
      assert.deepEqual(await card(page), {
        title: "Add a profile", lead: BROWSER_LEAD, endpoint: null, button: "Sign in with browser",
        error: refusal ? "Couldn't list the profiles on this machine." : null, advice: null, controls: ["profile-name", "endpoint"],
      });
      assert.equal(await detailsOf(page), refusal);
      assert.deepEqual(await values(page), ["default", ""]);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test("on the usable default, badges and notes on each profile, and a stale one leads to signing in", async () => {
    const { page, context } = await openScreen({ rows: [{ ...STALE, default: true }, WORK, { ...HOME, default: true }] });
    assert.equal(await page.locator("#profile .dropdown-name").textContent(), "home");
    await page.click("#profile");
    const rows = await page.locator(".dropdown-menu .dropdown-option").evaluateAll((options) => options.map((option) => [
      option.querySelector(".dropdown-name").textContent, option.querySelector(".dropdown-note").textContent,
      option.querySelector(".status-badge-label")?.textContent ?? null, option.querySelector(".avatar").textContent,
    ]));
    assert.deepEqual(rows, [
      ["lab", "No sign-in on this machine", "Signed out", "LA"], ["work", "https://api.example.test", null, "WO"],
      ["home", "https://home.example.test", "Default", "HO"],
    ]);
    await page.click('.dropdown-menu .dropdown-option:has-text("lab")');
    assert.equal(await page.locator(".profile-note").textContent(), "No sign-in on this machine. Sign in again to use it.");
    assert.equal((await card(page)).button, "Sign in…");
    await page.click("#connect-submit");
    assert.deepEqual(await card(page), {
      title: "Sign in to lab", lead: BROWSER_LEAD, endpoint: null, button: "Sign in with browser", error: null, advice: null,
      controls: ["connect-back", "profile-name", "endpoint"],
    });
    assert.deepEqual(await values(page), ["lab", ""]);
    await context.close();
  });
});

describe("connecting", () => {
  test("connects the profile in hand and enters the shell, which says who and where", async () => {
    const bridge = bridgeFor([WORK, HOME, { ...STALE, endpoint: "https://lab.test", token_store: "keyring" }])
      .answer("start_server", HANDSHAKE).answer("current_user", { user: { name: "Ada Lovelace", initials: "AL" } });
    const { page, context, problems } = await openScreen({ bridge });
    await page.click("#connect-submit");
    await page.waitForSelector("#shell:not([hidden])");
    assert.deepEqual(connects(bridge).map((call) => call.args), [{ profile: "work" }]);
    await waitForText(page, ".profile-menu-name", "Ada Lovelace");
    assert.equal(await page.locator("#status-endpoint").textContent(), "Connected: https://api.example.test (profile work)");
    await page.click(".profile-menu-trigger");
    assert.equal(await page.locator(".profile-menu-subtitle").textContent(), "work · example.test");
    await page.click(".profile-menu-switch .action-menu-trigger");
    assert.deepEqual(await page.locator(".profile-switch-menu .menu-item").allTextContents(), ["home"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("says each connect failure in the screen's words, the advice its own text deserves, and its text under Details", async () => {
    const START = "Could not start the local server.";
    const cases = [
      ["the local server exited with status 3", START, "The local server could not start. Its log will say why.", "Connect",
        "the local server exited with status 3"],
      [{ reason: "gate_closed" }, START, null, "Connect", null],
      [{ reason: "failed", message: "token revoked" }, START, "Sign in again — a sign-in that has been revoked or has expired reads like this.", "Connect",
        "token revoked"],
      [{ reason: "failed", message: "unexpected handshake line: parse error at line 1, column 1: syntax error while parsing value - invalid literal" },
        START, null, "Connect", "unexpected handshake line: parse error at line 1, column 1: syntax error while parsing value - invalid literal"],
      [{ reason: "unreachable", message: "the Tolvane server could not be reached" }, REACH_WORK, null, "Try again", null],
    ];
    for (const [failure, said, advice, button, details] of cases) {
      const bridge = bridgeFor([WORK, HOME]).refuse("start_server", failure);
      const { page, context } = await openScreen({ bridge });
      await page.click("#connect-submit");
      await page.waitForSelector("#connect-submit:not([disabled])");
      const shown = await card(page);
      assert.deepEqual([shown.error, shown.advice, shown.button, await detailsOf(page)], [said, advice, button, details], JSON.stringify(failure));
      assert.equal(shown.controls.includes("connect-edit"), button === "Try again");
      await context.close();
    }
  });

  test("an unreachable profile is flagged until another is chosen", async () => {
    const bridge = bridgeFor([WORK, HOME]).refuse("start_server", { reason: "unreachable", message: "x" });
    const { page, context } = await openScreen({ bridge });
    await page.click("#connect-submit");
    await waitForText(page, ".connect-submit-label", "Try again");
    await choose(page, "home");
    assert.deepEqual(await card(page), { ...(await card(page)), error: null, button: "Connect" });
    assert.deepEqual((await card(page)).controls, ["profile", "profile-add"]);
    await choose(page, "work");
    assert.equal((await card(page)).button, "Connect");
    await context.close();
  });

  test("a start that fails after its session ended says nothing and stays busy until the sign-in is up", async () => {
    const start = later();
    const listing = later();
    const bridge = bridgeFor([WORK, HOME]).answer("start_server", () => start.promise);
    const { page, context } = await openScreen({ bridge });
    await page.click("#connect-submit");
    bridge.answer("list_profiles", () => listing.promise);
    await bridge.emit("session-ended", { profile: "work", reason: "needs_sign_in" });
    start.refuse("this profile has no sign-in to resume on this computer");
    await page.waitForFunction(() => document.querySelector("#connect-submit").getAttribute("aria-busy") === "true");
    listing.answer([WORK, HOME]);
    await page.waitForSelector("#connect:not([hidden]) #connect-submit:not([disabled])");
    assert.deepEqual(await card(page), {
      title: "Sign in to work", lead: BROWSER_LEAD, endpoint: "https://api.example.test", button: "Sign in with browser",
      error: null, advice: null, controls: ["connect-back"],
    });
    assert.equal(await page.locator(".sign-in-card-said").textContent(), "Sign in with your browser to use profile work.");
    await context.close();
  });
});

// Each case: how the page is brought to wait, the Cancel it then offers and what that asks of the desktop program.
const held = () => later().promise;
const WAITS = [
  ["the boot", async () => {
    const opened = await suite.harness.open({ bridge: bridgeFor([WORK]).answer("start_server", held), reducedMotion: "reduce" });
    return { ...opened, cancel: "#booting-cancel", stops: "cancel_start" };
  }],
  ["a connect", async () => {
    const opened = await openScreen({ bridge: bridgeFor([WORK, HOME]).answer("start_server", held) });
    await opened.page.click("#connect-submit");
    return { ...opened, cancel: ".connect-swap .hover-swap-action", stops: "cancel_start" };
  }],
  ["a sign-in", async () => {
    const opened = await openScreen({ bridge: bridgeFor([WORK, HOME]).answer("begin_sign_in", held) });
    await opened.page.click("#profile-add");
    await opened.page.fill("#profile-name", "lab");
    await opened.page.fill("#endpoint", "lab.example.test");
    await opened.page.click("#connect-submit");
    return { ...opened, cancel: ".connect-swap .hover-swap-action", stops: "cancel_sign_in" };
  }],
];

describe("a connect that waits", () => {
  test("offers Cancel, which stops the start and leaves the card as it was, without an error", async () => {
    const start = later();
    const bridge = bridgeFor([WORK, HOME]).answer("start_server", () => start.promise).answer("cancel_start", null);
    const { page, context } = await openScreen({ bridge });
    await page.click("#connect-submit");
    await page.waitForFunction(() => document.querySelector("#connect-submit").getAttribute("aria-busy") === "true");
    await page.evaluate(() => document.querySelector(".connect-swap .hover-swap-action").click());
    await bridge.heard("cancel_start", 1);
    start.refuse("the connection was cancelled");
    await page.waitForSelector("#connect-submit:not([disabled])");
    assert.deepEqual([(await card(page)).error, (await card(page)).button], [null, "Connect"]);
    await context.close();
  });

  test("shows every Cancel without the pointer over it, the booting screen's centred under its line", async () => {
    for (const [waiting, bringUp] of WAITS) {
      const { page, context, cancel } = await bringUp();
      await page.waitForSelector(`${cancel}:not([hidden])`);
      await page.mouse.move(0, 0);
      const seen = await page.evaluate((selector) => {
        const button = document.querySelector(selector);
        const box = button.getBoundingClientRect();
        const centre = box.left + box.width / 2;
        const column = button.closest(".connect-column").getBoundingClientRect();
        return {
          visible: button.checkVisibility({ opacityProperty: true, visibilityProperty: true }),
          onTop: document.elementFromPoint(centre, box.top + box.height / 2)?.closest("button") === button,
          offCentre: Math.round(Math.abs(centre - (column.left + column.width / 2))),
        };
      }, cancel);
      assert.deepEqual([seen.visible, seen.onTop], [true, true], waiting);
      if (waiting === "the boot") {
        assert.equal(seen.offCentre, 0);
      }
      await context.close();
    }
  });

  test("stops on Escape as on Cancel", async () => {
    for (const [waiting, bringUp] of WAITS) {
      const { page, context, cancel, bridge, stops } = await bringUp();
      await page.waitForSelector(`${cancel}:not([hidden])`);
      await page.keyboard.press("Escape");
      await bridge.heard(stops, 1).catch((failure) => assert.fail(`${waiting}: ${failure.message}`));
      await context.close();
    }
  });
});

describe("refusals of the screen's own", () => {
  test("are said without advice and ask nothing of the desktop program", async () => {
    const cases = [
      [["  ", "api.example.test"], "Give the new profile a name."],
      [["lab", "  "], "Enter the endpoint URL."],
    ];
    const { page, context, bridge } = await openScreen();
    const booted = bridge.calls.length;
    await page.click("#profile-add");
    for (const [[name, endpoint], said] of cases) {
      await page.fill("#profile-name", name);
      await page.fill("#endpoint", endpoint);
      await page.click("#connect-submit");
      assert.deepEqual([(await card(page)).error, (await card(page)).advice], [said, null]);
    }
    await page.click("#connect-back");
    await act(page, "Edit");
    await page.fill("#profile-name", "job");
    await page.fill("#endpoint", "elsewhere.example.test");
    await page.click("#connect-submit");
    assert.equal((await card(page)).error, "Change the name and the address one at a time.");
    assert.deepEqual(bridge.calls.slice(booted).filter((call) => !["list_profiles", "note_sessions_seen", "sessions_written"].includes(call.command)), []);
    await context.close();
  });
});

describe("a browser sign-in", () => {
  async function startSigningIn(options = {}) {
    const begun = later();
    const bridge = bridgeFor([WORK, HOME]).answer("begin_sign_in", () => begun.promise).answer("open_sign_in_page", null)
      .answer("cancel_sign_in", () => {
        begun.refuse({ reason: "cancelled" });
        return null;
      });
    const opened = await openScreen({ bridge, clock: true, ...options });
    const { page } = opened;
    await page.click("#profile-add");
    await page.fill("#profile-name", " lab ");
    await page.fill("#endpoint", "lab.example.test");
    await page.click("#connect-submit");
    return { ...opened, begun };
  }

  const code = (bridge) => bridge.emit("sign-in-code", { user_code: "WXYZ-2345", link: "https://approve.test/x", expires_at: 1893456000 });
  const countdown = (page) => page.evaluate(() => {
    const line = document.querySelector(".sign-in-card-countdown");
    return line.checkVisibility() ? line.textContent : null;
  });

  test("shows the code, counts down to the approval page and enters the shell on the answer", async () => {
    const { page, context, bridge, begun } = await startSigningIn();
    assert.deepEqual(bridge.commands("begin_sign_in").map((call) => call.args), [{ name: "lab", endpoint: "https://lab.example.test" }]);
    assert.deepEqual([(await card(page)).title, (await card(page)).lead, (await card(page)).button],
      ["Sign in to lab", "https://lab.example.test", "Starting the sign-in…"]);
    await code(bridge);
    await waitForText(page, ".connect-submit-label", "Waiting for approval…");
    assert.equal(await page.locator(".sign-in-card-code").textContent(), "WXYZ-2345");
    assert.match(await page.locator(".sign-in-card-expiry").textContent(), /^The code works until \d{1,2}:\d{2}/);
    assert.equal(await page.evaluate(() => document.activeElement.className), "sign-in-card-there");
    const seen = [await countdown(page)];
    for (let second = 0; second < 3; second++) {
      await page.clock.runFor(1000);
      seen.push(await countdown(page));
    }
    assert.deepEqual(seen, ["Your browser opens in 3…", "Your browser opens in 2…", "Your browser opens in 1…", null]);
    assert.equal(bridge.commands("open_sign_in_page").length, 1);
    await code(bridge);
    assert.equal(await page.locator(".sign-in-card-code").textContent(), "WXYZ-2345");
    begun.answer({ ...HANDSHAKE, profile: "lab", endpoint: "https://lab.example.test", token: "never kept" });
    await page.waitForSelector("#shell:not([hidden])");
    assert.equal(await page.locator("#status-endpoint").textContent(), "Connected: https://lab.example.test (profile lab)");
    await context.close();
  });

  test("an approval page that could not open says so plainly, and the cancel of its sign-in takes that away", async () => {
    const { page, context, bridge } = await startSigningIn();
    bridge.refuse("open_sign_in_page", "could not open the approval page: Operation not supported");
    await code(bridge);
    await page.click(".sign-in-card-there");
    await page.waitForSelector("#connect-error:visible");
    assert.deepEqual([(await card(page)).error, await detailsOf(page)],
      ["Couldn't open the approval page.", "could not open the approval page: Operation not supported"]);
    await page.keyboard.press("Escape");
    await waitForText(page, ".connect-submit-label", "Sign in with browser");
    assert.deepEqual([(await card(page)).error, await detailsOf(page)], [null, null]);
    await context.close();
  });

  test("'there' opens the page at once and the countdown opens it no second time", async () => {
    const { page, context, bridge } = await startSigningIn();
    await code(bridge);
    await page.clock.runFor(1000);
    await page.click(".sign-in-card-there");
    assert.equal(await countdown(page), null);
    await page.clock.runFor(5000);
    assert.equal(bridge.commands("open_sign_in_page").length, 1);
    await context.close();
  });

  test("a cancel asked twice cancels once and returns to the ready sign-in with no failure", async () => {
    const { page, context, bridge } = await startSigningIn();
    await code(bridge);
    await page.locator(".hover-swap-action").dblclick({ force: true });
    await waitForText(page, ".connect-submit-label", "Sign in with browser");
    assert.equal(bridge.commands("cancel_sign_in").length, 1);
    assert.equal(bridge.commands("begin_sign_in").length, 1);
    await page.clock.runFor(5000);
    assert.equal(bridge.commands("open_sign_in_page").length, 0);
    const shown = await card(page);
    assert.deepEqual([shown.title, shown.error, shown.controls], ["Add a profile", null, ["connect-back", "profile-name", "endpoint"]]);
    assert.deepEqual(await values(page), [" lab ", "lab.example.test"]);
    await context.close();
  });

  test("Escape cancels while the sign-in starts, and does nothing on an idle card", async () => {
    const { page, context, bridge } = await startSigningIn();
    await page.keyboard.press("Escape");
    await waitForText(page, ".connect-submit-label", "Sign in with browser");
    await page.keyboard.press("Escape");
    assert.equal(bridge.commands("cancel_sign_in").length, 1);
    await context.close();
  });

  test("a refusal is worded on the card, an https move adds its line, and the boxes come back as typed", async () => {
    const cases = [
      [{ reason: "denied" }, true, "You declined the sign-in. Plain http works only for this computer, so this signs in over https."],
      ["the bridge went away", false, "The sign-in failed — try again.", "The sign-in failed: the bridge went away"],
      [{ reason: "failed", message: "Traceback (most recent call last):\n  File \"tolvane\", line 1\nKeyError: 'code'" }, false,
        "The sign-in failed — try again.", "The sign-in failed: Traceback (most recent call last):\n  File \"tolvane\", line 1\nKeyError: 'code'"],
      [{ reason: "unreachable" }, false, "Could not reach https://lab.example.test. It may be down, or this computer may be offline."],
    ];
    for (const [refusal, switched, said, details = null] of cases) {
      const { page, context, bridge, begun } = await startSigningIn();
      if (switched) {
        await bridge.emit("sign-in-switched-to", "https://lab.example.test");
      }
      begun.refuse(refusal);
      await waitForText(page, ".connect-submit-label", "Sign in with browser");
      assert.equal(await page.locator(".sign-in-card .alert-reason").textContent(), said);
      assert.equal(await detailsOf(page, ".sign-in-card"), details);
      assert.deepEqual((await card(page)).controls, ["connect-back", "profile-name", "endpoint"]);
      assert.equal(await page.evaluate(() => document.activeElement.id), "profile-name");
      await context.close();
    }
  });
});

describe("a sign-in that could not reach its server", () => {
  test("offers Try again, and Edit for the profile it signed in, whichever is chosen", async () => {
    const bridge = bridgeFor([WORK, HOME]).refuse("begin_sign_in", { reason: "unreachable" });
    const { page, context } = await openScreen({ bridge });
    await choose(page, "home");
    await page.click("#profile-add");
    await page.fill("#profile-name", "work");
    assert.equal(await page.locator(".credentials-note").isVisible(), true);
    await page.fill("#endpoint", "elsewhere.example.test");
    await page.click("#connect-submit");
    await waitForText(page, ".connect-submit-label", "Try again");
    assert.deepEqual((await card(page)).controls, ["connect-back", "connect-edit", "profile-name", "endpoint"]);
    await page.click("#connect-edit");
    assert.deepEqual([(await card(page)).title, await values(page)], ["Edit work", ["work", "https://api.example.test"]]);
    await context.close();
  });
});

describe("sign-ins made elsewhere", () => {
  async function watching(rows) {
    const opened = await openScreen({ rows, clock: true, bridge: bridgeFor(rows).answer("start_server", HANDSHAKE) });
    return opened;
  }

  // As the desktop program does, the write is told once, to the first who asks after it.
  const written = async ({ page, bridge }, rows) => {
    let told = false;
    bridge.answer("sessions_written", () => !told && (told = true)).answer("list_profiles", rows);
    await page.clock.runFor(2000);
  };

  test("resume the profile in hand once it holds a session, but not while its list is open", async () => {
    const opened = await watching([WORK, HOME]);
    const { page, context, bridge } = opened;
    await page.click("#profile");
    await written(opened, [{ ...WORK, terminal_signed_in: true }, HOME]);
    assert.equal(connects(bridge).length, 0);
    await page.keyboard.press("Escape");
    await page.clock.runFor(2000);
    await page.waitForSelector("#shell:not([hidden])");
    assert.deepEqual(connects(bridge).map((call) => call.args), [{ profile: "work" }]);
    await context.close();
  });

  test("a write that brings another profile in leaves the one in hand, and the listing is refreshed", async () => {
    const opened = await watching([WORK, HOME]);
    const { page, context, bridge } = opened;
    await written(opened, [WORK, { ...HOME, terminal_signed_in: true, default: true }]);
    assert.equal(connects(bridge).length, 0);
    await page.click("#profile");
    assert.equal(await page.locator('.dropdown-option:has-text("home") .status-badge-label').textContent(), "Default");
    await context.close();
  });

  test("a profile whose sign-out was refused is held back until a listing shows it without a session", async () => {
    const holding = { ...WORK, terminal_signed_in: true };
    const bridge = bridgeFor([holding, HOME]).answer("start_server", HANDSHAKE).answer("disconnect", null)
      .refuse("sign_out", "the sign-out failed: the service is down");
    const opened = await openScreen({ bridge, clock: true });
    const { page, context } = opened;
    await page.click("#connect-submit");
    await page.waitForSelector("#shell:not([hidden])");
    await page.click(".profile-menu-trigger");
    await page.click('.profile-menu .menu-item:has-text("Sign out")');
    // Leaving starts one turn later, on the page's paused clock.
    await page.clock.runFor(1);
    await page.waitForSelector("#connect:not([hidden])");
    assert.equal(bridge.commands("disconnect").length, 1);
    assert.deepEqual([(await card(page)).error, await page.locator("#profile .dropdown-name").textContent()],
      ["Could not sign out of this profile everywhere.", "work"]);
    assert.equal(await detailsOf(page), "the sign-out failed: the service is down");
    const starts = () => connects(bridge).length;
    await written(opened, [holding, HOME]);
    assert.equal(starts(), 1);
    await written(opened, [WORK, HOME]);
    assert.equal(starts(), 1);
    await written(opened, [holding, HOME]);
    await page.waitForSelector("#shell:not([hidden])");
    assert.equal(starts(), 2);
    await context.close();
  });

  test("a machine with no profiles resumes the default one signed in from a terminal", async () => {
    const opened = await watching([]);
    await written(opened, [{ ...WORK, default: true, terminal_signed_in: true }]);
    await opened.page.waitForSelector("#shell:not([hidden])");
    assert.deepEqual(connects(opened.bridge).map((call) => call.args), [{}]);
    await opened.context.close();
  });
});

describe("editing and forgetting", () => {
  test("a rename is written and the screen lands on the new name; retyping the address changes nothing", async () => {
    const bridge = bridgeFor([WORK, HOME]).answer("save_profile", null);
    const { page, context } = await openScreen({ bridge });
    await act(page, "Edit");
    assert.deepEqual([(await card(page)).title, await values(page)], ["Edit work", ["work", "https://api.example.test"]]);
    await page.fill("#endpoint", "api.example.test/");
    await page.click("#connect-submit");
    await page.waitForSelector("#profile:visible");
    assert.equal(bridge.commands("save_profile").length, 0);
    await act(page, "Edit");
    bridge.answer("list_profiles", [{ ...WORK, name: "job" }, HOME]);
    await page.fill("#profile-name", " job ");
    await page.click("#connect-submit");
    await waitForText(page, "#profile .dropdown-name", "job");
    assert.deepEqual(bridge.commands("save_profile").map((call) => call.args), [{ name: "work", newName: "job" }]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "profile");
    await context.close();
  });

  test("an edit that moves the address signs in there", async () => {
    const bridge = bridgeFor([WORK, HOME]).answer("begin_sign_in", () => new Promise(() => {}));
    const { page, context } = await openScreen({ bridge });
    await act(page, "Edit");
    await page.fill("#endpoint", "new.example.test");
    await page.click("#connect-submit");
    assert.deepEqual(bridge.commands("begin_sign_in").map((call) => call.args), [{ name: "work", endpoint: "https://new.example.test" }]);
    assert.deepEqual([(await card(page)).title, (await card(page)).lead], ["Sign in to work", "https://new.example.test"]);
    await context.close();
  });

  test("forgetting asks first; Escape keeps the profile, Forget removes it and lands on what is left", async () => {
    const bridge = bridgeFor([WORK, HOME]).answer("forget_profile", null);
    const { page, context } = await openScreen({ bridge });
    await act(page, "Forget");
    assert.equal(await page.locator("#forget-question").textContent(),
      "'work' and its sign-in, which the terminal shares, will be removed from this machine. Connecting to it again will need a new sign-in.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "forget-confirm");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#forget-modal", { state: "hidden" });
    assert.equal(bridge.commands("forget_profile").length, 0);
    bridge.answer("list_profiles", [HOME]);
    await act(page, "Forget");
    await page.click("#forget-confirm");
    await waitForText(page, "#profile .dropdown-name", "home");
    assert.deepEqual(bridge.commands("forget_profile").map((call) => call.args), [{ name: "work" }]);
    await context.close();
  });

  test("a failed save or forget is said in the screen's words, with the failure's own text under Details", async () => {
    const cases = [["save_profile", "Edit", "tolvane: a profile named job exists", "Could not save the profile.", "tolvane: a profile named job exists"],
      ["save_profile", "Edit", { reason: "x" }, "Could not save the profile.", null],
      ["forget_profile", "Forget", "", "Could not forget the profile.", null]];
    for (const [command, label, failure, said, details] of cases) {
      const bridge = bridgeFor([WORK, HOME]).refuse(command, failure);
      const { page, context } = await openScreen({ bridge });
      await act(page, label);
      if (label === "Edit") {
        await page.fill("#profile-name", "job");
        await page.click("#connect-submit");
      } else {
        await page.click("#forget-confirm");
      }
      await page.waitForSelector("#connect-error:visible");
      assert.equal((await card(page)).error, said);
      assert.equal(await detailsOf(page), details);
      await context.close();
    }
  });
});

describe("names from outside", () => {
  // Ends in a right-to-left override: unisolated, it reverses the words that follow it.
  const HOSTILE = { ...WORK, name: "<b>bold</b>\u202Eevil" };
  // Its letters as written: the override is not drawn.
  const WRITTEN = "<b>bold</b>evil";

  test("a profile's name is shown as written, isolated, so that an override in it reorders nothing around it", async () => {
    const bridge = bridgeFor([HOSTILE, HOME]).answer("start_server", () => later().promise);
    const { page, context } = await openScreen({ bridge });
    await page.click("#connect-submit");
    await bridge.emit("session-ended", { profile: HOSTILE.name, reason: "ended_by_server" });
    await page.waitForFunction(() => document.querySelector(".sign-in-card-said")?.textContent.includes("ended"));
    // Where each sentence's name and the words after it are drawn: the words stay to the right of the whole name.
    const drawn = await page.evaluate(() => [".connect-title", ".sign-in-card-said"].map((selector) => {
      const line = document.querySelector(selector);
      const name = line.querySelector("bdi");
      const after = [...line.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.compareDocumentPosition(name) & Node.DOCUMENT_POSITION_PRECEDING);
      const range = document.createRange();
      if (after) {
        range.selectNodeContents(after);
      }
      return { text: line.textContent, name: name?.textContent, dir: name?.dir, wordsRightOfName: after ? range.getClientRects()[0].left >= name.getClientRects()[0].right - 1 : null };
    }));
    assert.deepEqual(drawn, [
      { text: `Sign in to ${WRITTEN}`, name: WRITTEN, dir: "auto", wordsRightOfName: null },
      { text: `Your session for ${WRITTEN} ended — sign in again`, name: WRITTEN, dir: "auto", wordsRightOfName: true },
    ]);
    await context.close();
  });
});
