// Roles and role moves in headless Chromium: the choice and its words, reading and
// switching through the bridge with the header's control, and the views a move covers,
// reloads and uncovers, on a clock the test moves by hand.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const ROLES = { roles: [{ id: 1, name: "Analyst" }, { id: 2, name: "Admin" }, { id: 3, name: "Auditor" }], current_role_id: 1 };

async function openShell(options = {}) {
  return suite.harness.openTestPage("shell", { reducedMotion: "reduce", ...options });
}

describe("the role choice and its words", () => {
  test("knows the current role, and which switches may start", async () => {
    const { page, context } = await openShell();
    const seen = await page.evaluate((answer) => {
      const { RoleChoice } = window.shell;
      const listed = RoleChoice.of(answer);
      const unlisted = RoleChoice.of({ ...answer, current_role_id: 9 });
      const switching = listed.switching(2);
      return {
        roles: listed.roles,
        current: listed.current,
        unlistedCurrent: unlisted.current,
        unlistedSwitchable: [1, 2, 3].map((id) => unlisted.switching(id) !== null),
        switchingTo: switching.switchingTo,
        refused: [listed.switching(1), listed.switching(7), listed.switching("2"), switching.switching(3)],
        moved: [switching.movedTo(2).current, switching.movedTo(2).switchingTo, listed.movedTo(9).current],
        names: [listed.nameOf(3), listed.nameOf(9)],
        none: RoleChoice.none().roles,
      };
    }, ROLES);
    assert.deepEqual(seen, {
      roles: [{ id: 1, name: "Analyst", isCurrent: true }, { id: 2, name: "Admin", isCurrent: false }, { id: 3, name: "Auditor", isCurrent: false }],
      current: { id: 1, name: "Analyst" },
      unlistedCurrent: null,
      unlistedSwitchable: [true, true, true],
      switchingTo: { id: 2, name: "Admin" },
      refused: [null, null, null, null],
      moved: [{ id: 2, name: "Admin" }, null, null],
      names: ["Auditor", null],
      none: [],
    });
    await context.close();
  });

  test("words a move, a refusal and the tabs it closed", async () => {
    const { page, context } = await openShell();
    const said = await page.evaluate(() => {
      const { RoleChange } = window.shell;
      return [
        RoleChange.statusSentence({ started_in_this_window: true }),
        RoleChange.statusSentence({ started_in_this_window: false }),
        RoleChange.underwaySentence("Admin"),
        RoleChange.refusedSentence({ reason: "role_not_held" }, "Admin"),
        RoleChange.refusedSentence({ reason: "unreachable", message: "x" }, "Admin"),
        RoleChange.refusedSentence({ reason: "gate_closed" }, "Admin"),
        RoleChange.refusedSentence({ reason: "failed", message: "the session expired" }, "Admin"),
        RoleChange.refusedSentence({ reason: "failed" }, "Admin"),
        RoleChange.closedSentence(["p"], "Admin"),
        RoleChange.closedSentence(["p", "q"], "Admin"),
        RoleChange.closedSentence(["p", "q", "r"], null),
        RoleChange.closedSentence(["a", "b", "c", "d", "e"], null),
        RoleChange.failureSentence({ message: "the server did not start" }),
      ];
    });
    assert.deepEqual(said, [
      null,
      "Your role was switched outside this window. Tolvane reconnected in the new role.",
      "Switching to the role Admin…",
      "You no longer hold the role Admin.",
      "Could not switch to the role Admin: the Tolvane server could not be reached.",
      "Could not switch to the role Admin while an update is installing.",
      "Could not switch to the role Admin: the session expired",
      "Could not switch to the role Admin.",
      "Closed p: Admin cannot see it.",
      "Closed p and q: Admin cannot see them.",
      "Closed p, q and r: this role cannot see them.",
      "Closed a, b, c and 2 more: this role cannot see them.",
      "Your role was switched, but Tolvane could not reconnect in the new role: the server did not start",
    ]);
    await context.close();
  });

  test("raises a failed read with its reason, and turns every refused switch into an answer", async () => {
    const switches = [null, { reason: "role_not_held", message: "" }, { reason: "unreachable", message: "down" }, "broke", { message: "no reason" }];
    const refusing = new Bridge().refuse("list_roles", { reason: "unreachable", message: "the local server did not answer" });
    const { page, context } = await openShell({ bridge: refusing });
    const listed = await page.evaluate(async () => {
      const roles = new window.shell.Roles({ invoke: window.shell.invoke });
      return roles.list().then(() => "listed", (error) => error.message);
    });
    assert.equal(listed, "the local server did not answer");
    const answers = await page.evaluate(async (failures) => {
      const refusals = failures.map((failure) => (failure === null ? Promise.resolve(null) : Promise.reject(failure)));
      const roles = new window.shell.Roles({ invoke: (command, args) => refusals[args.roleId] });
      const seen = [];
      for (const at of failures.keys()) {
        seen.push(await roles.switchTo(at));
      }
      return seen;
    }, switches);
    assert.deepEqual(answers, [
      { switched: true }, { reason: "role_not_held" }, { reason: "unreachable", message: "down" }, { reason: "failed" }, { reason: "failed" },
    ]);
    await context.close();
  });
});

// The switcher and the header's control over the bridge; `after` keeps its timers for the test to run.
async function switcherPage(bridge) {
  const opened = await openShell({ bridge: bridge.answer("record_app_log", null) });
  await opened.page.evaluate(() => {
    const { shell } = window;
    window.timers = [];
    window.moves = [];
    const bar = new shell.StatusBar({ clipboard: { writeText: async () => {} } });
    bar.show();
    const menu = new shell.RoleMenu({ mount: document.getElementById("role-menu"), onRole: (roleId) => switcher.switchTo(roleId), onPress: () => switcher.offer() });
    const switcher = new shell.RoleSwitcher({
      roles: new shell.Roles({ invoke: shell.invoke }),
      roleMenu: menu,
      say: (message, options) => bar.say(message, options),
      record: (message) => shell.invoke("record_app_log", { message }),
      onSwitching: () => window.moves.push("switching"),
      onRefused: () => window.moves.push("refused"),
      onSwitched: () => window.moves.push("switched"),
      after: (milliseconds, run) => window.timers.push({ milliseconds, run }),
    });
    window.switcher = switcher;
  });
  return opened;
}

function control(page) {
  return page.evaluate(() => {
    const trigger = document.querySelector("#role-menu .dropdown");
    return {
      hidden: document.getElementById("role-menu").hidden,
      name: trigger.querySelector(".dropdown-name").textContent,
      label: trigger.getAttribute("aria-label"),
      title: trigger.title,
      disabled: trigger.disabled,
      spinner: trigger.querySelector(".spinner") !== null,
      status: document.getElementById("status-message").textContent,
      moves: window.moves,
    };
  });
}

// An answer the test settles when it wants.
function later() {
  const held = {};
  held.promise = new Promise((resolve, reject) => {
    held.answer = resolve;
    held.refuse = reject;
  });
  return held;
}

describe("the role control", () => {
  test("shows the current role, switches through the bridge, and names the new role once answered", async () => {
    const answer = later();
    const bridge = new Bridge().answer("list_roles", ROLES).answer("switch_role", () => answer.promise);
    const { page, context } = await switcherPage(bridge);
    assert.equal((await control(page)).hidden, true);
    await page.evaluate(() => window.switcher.offer());
    assert.deepEqual(await control(page), {
      hidden: false, name: "Analyst", label: "Role: Analyst", title: "Analyst", disabled: false, spinner: false, status: "", moves: [],
    });
    await page.click("#role-menu .dropdown");
    assert.deepEqual(await page.locator(".role-menu-list .dropdown-name").allTextContents(), ["Analyst", "Admin", "Auditor"]);
    assert.equal(await page.locator(".role-menu-list .role-menu-check").count(), 1);
    await page.click('.role-menu-list .dropdown-option:has-text("Admin")');
    assert.deepEqual(await control(page), {
      hidden: false, name: "Admin", label: "Switching to the role Admin…", title: "Switching to the role Admin…",
      disabled: true, spinner: true, status: "Switching to the role Admin…", moves: ["switching"],
    });
    assert.deepEqual(bridge.commands("switch_role").map((call) => call.args), [{ roleId: 2 }]);
    // A second pick while one runs is refused, not queued.
    await page.evaluate(() => window.switcher.switchTo(3));
    answer.answer(null);
    await page.waitForFunction(() => window.moves.length === 2);
    assert.deepEqual(await control(page), {
      hidden: false, name: "Admin", label: "Role: Admin", title: "Admin", disabled: false, spinner: false, status: "", moves: ["switching", "switched"],
    });
    assert.equal(bridge.commands("switch_role").length, 1);
    await context.close();
  });

  test("a refused switch says why, shows the role the window stayed in and reads the roles again", async () => {
    const bridge = new Bridge().answer("list_roles", ROLES).refuse("switch_role", { reason: "role_not_held", message: "gone" });
    const { page, context } = await switcherPage(bridge);
    await page.evaluate(() => window.switcher.offer());
    await page.waitForFunction(() => !document.getElementById("role-menu").hidden);
    await page.evaluate(() => window.switcher.switchTo(1));
    assert.equal(bridge.commands("switch_role").length, 0, "the current role is no switch");
    await page.evaluate(() => window.switcher.switchTo(3));
    await page.waitForFunction(() => window.moves.length === 2);
    const shown = await control(page);
    assert.deepEqual([shown.name, shown.disabled, shown.status, shown.moves], ["Analyst", false, "You no longer hold the role Auditor.", ["switching", "refused"]]);
    assert.equal(await page.locator("#status-message.error").count(), 1);
    await bridge.heard("list_roles", 2);
    await context.close();
  });

  test("a move heard names the role at once and drops the reads asked before it", async () => {
    const stale = later();
    const answers = [ROLES, stale.promise];
    const bridge = new Bridge().answer("list_roles", () => answers.shift());
    const { page, context } = await switcherPage(bridge);
    await page.evaluate(() => window.switcher.offer());
    await page.waitForFunction(() => !document.getElementById("role-menu").hidden);
    const named = await page.evaluate(() => {
      window.switcher.offer();
      return [window.switcher.movedTo(2), window.switcher.movedTo(9)];
    });
    assert.deepEqual(named, ["Admin", null]);
    await page.evaluate(() => window.switcher.movedTo(2));
    stale.answer(ROLES);
    // The stale answer lands before the page's next command is sent.
    await page.evaluate(() => window.shell.invoke("record_app_log", { message: "marker" }));
    assert.equal((await control(page)).name, "Admin", "a read of the role left is dropped");
    await context.close();
  });

  test("retries a failed read every 30 s until one succeeds, and writes each failure to the log", async () => {
    let reads = 0;
    const bridge = new Bridge().answer("list_roles", () => {
      reads += 1;
      if (reads < 3) {
        throw new Refusal("the local server did not answer");
      }
      return ROLES;
    });
    const { page, context } = await switcherPage(bridge);
    await page.evaluate(() => window.switcher.offer());
    await page.waitForFunction(() => window.timers.length === 1);
    await page.evaluate(() => window.switcher.offer());
    await bridge.heard("record_app_log", 2);
    assert.deepEqual(await page.evaluate(() => window.timers.map((timer) => timer.milliseconds)), [30000], "one retry at a time");
    await page.evaluate(() => window.timers.shift().run());
    await page.waitForFunction(() => !document.getElementById("role-menu").hidden);
    assert.equal(reads, 3);
    assert.deepEqual(await page.evaluate(() => window.timers.length), 0, "no retry after a success");
    assert.deepEqual(bridge.commands("record_app_log").map((call) => call.args.message), [
      "could not read the roles: the local server did not answer", "could not read the roles: the local server did not answer",
    ]);
    await context.close();
  });
});
