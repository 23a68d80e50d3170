// Roles and role moves in headless Chromium: the choice and its words, reading and
// switching through the bridge with the header's control, and the views a move covers,
// reloads and uncovers, on a clock the test moves by hand.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal } from "./harness/bridge.js";
import { appFrame } from "./harness/harness.js";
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
async function switcherPage(bridge, options = {}) {
  const opened = await openShell({ bridge: bridge.answer("record_app_log", null), ...options });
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
  for (const colorScheme of ["light", "dark"]) {
    test(`drawn open in the ${colorScheme} theme`, async () => {
      const bridge = new Bridge().answer("list_roles", ROLES);
      const { page, context } = await switcherPage(bridge, { colorScheme, storage: { "tolvane-theme": colorScheme } });
      await page.evaluate(() => window.switcher.offer());
      await page.click("#role-menu .dropdown");
      await page.waitForSelector(".role-menu-list:not([hidden])");
      await suite.harness.screenshot(page, `role-menu-${colorScheme}`);
      const [list, trigger] = await Promise.all([page.locator(".role-menu-list").boundingBox(), page.locator("#role-menu .dropdown").boundingBox()]);
      // Opened aligned to the trigger's end, leftwards from the window's right.
      assert.ok(Math.abs(list.x + list.width - (trigger.x + trigger.width)) <= 1);
      await context.close();
    });
  }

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

// The move views over tabs and a market that write down what is asked of them, on a
// clock of the test's own: each step is followed by what it asked, in order.
const OUTSIDE = "Your role was switched outside this window. Tolvane reconnected in the new role.";
const MOVES = [
  {
    name: "a switch answered before its move, the move 200 ms later, goes on as if the move came first",
    steps: [
      [["switchStarted"], ["cover", "home covered"]],
      [["switchAnswered"], []],
      [["advance", 200], []],
      [["moved", { roleName: "Admin" }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["market", { answered: true, leftOut: ["q"] }], []],
      [["appsRead"], ["closed q / r.html", "say Closed q / r.html: Admin cannot see it.", "revealNewPages"]],
      [["homeRead"], ["home uncovered"]],
      [["advance", 500], []],
      [["advance", 14500], ["notReloaded", "uncover", "home uncovered"]],
    ],
  },
  {
    name: "a move heard before the switch's answer ends the switch, so the answer changes nothing",
    steps: [
      [["switchStarted"], ["cover", "home covered"]],
      [["moved", { roleName: "Admin" }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["market", { answered: true, leftOut: ["q"] }], []],
      [["homeRead"], []],
      [["appsRead"], ["closed q / r.html", "say Closed q / r.html: Admin cannot see it.", "home uncovered", "revealNewPages"]],
      [["switchAnswered"], []],
      [["advance", 500], []],
    ],
  },
  {
    name: "a switch answered with no move uncovers everything after 500 ms, reloading nothing",
    steps: [
      [["switchStarted"], ["cover", "home covered"]],
      [["switchAnswered"], []],
      [["advance", 499], []],
      [["advance", 1], ["notReloaded", "uncover", "home uncovered"]],
    ],
  },
  {
    name: "a switch refused while a move from outside settles leaves that move its loaders to finish",
    steps: [
      [["moved", { roleName: "Admin", said: OUTSIDE }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["switchStarted"], ["cover", "home covered"]],
      [["switchRefused"], []],
      [["market", { answered: true }], []],
      [["appsRead"], ["revealNewPages"]],
      [["homeRead"], ["home uncovered"]],
    ],
  },
  {
    name: "a refused switch with no move uncovers at once",
    steps: [
      [["switchStarted"], ["cover", "home covered"]],
      [["switchRefused"], ["uncover", "home uncovered"]],
      [["advance", 480000], []],
    ],
  },
  {
    name: "a move whose apps' read fails closes nothing and shows the new pages after 15 s",
    steps: [
      [["moved", { roleName: "Admin" }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["appsRead"], []],
      [["homeRead"], []],
      [["advance", 15000], ["home uncovered", "revealNewPages"]],
      [["market", { answered: true, leftOut: ["q"] }], []],
      [["appsRead"], ["closed q / r.html", "say Closed q / r.html: Admin cannot see it.", "home uncovered"]],
    ],
  },
  {
    name: "a move whose Home never settles ends Home's loader after 15 s",
    steps: [
      [["moved", { roleName: "Admin" }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["market", { answered: true }], []],
      [["appsRead"], ["revealNewPages"]],
      [["advance", 14999], []],
      [["advance", 1], ["notReloaded", "uncover", "home uncovered"]],
    ],
  },
  {
    name: "a switch unanswered for 8 minutes blanks the app tabs under their covers and keeps Home covered",
    steps: [
      [["switchStarted"], ["cover", "home covered"]],
      [["advance", 479999], []],
      [["advance", 1], ["roleLeft", "notReloaded"]],
      [["switchAnswered"], []],
      [["advance", 500], ["notReloaded", "uncover", "home uncovered"]],
    ],
  },
  {
    name: "leaving the connection mid-move uncovers everything, and no later answer closes a tab",
    steps: [
      [["moved", { roleName: "Admin" }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["left"], ["revealNewPages", "notReloaded", "uncover", "home uncovered"]],
      [["market", { answered: true, leftOut: ["p", "q"] }], []],
      [["appsRead"], []],
      [["homeRead"], []],
      [["advance", 15000], []],
    ],
  },
  {
    name: "tabs closed while some projects could not be read say the listing's summary too, as an error",
    steps: [
      [["moved", { roleName: null, said: OUTSIDE }], ["roleLeft", "repoint", "home covered", "read home"]],
      [["market", { answered: true, leftOut: ["p", "q"], unreadable: ["x"], summary: "1 project could not be read." }], []],
      [["appsRead"], ["closed p", "closed q / r.html",
        `say error ${OUTSIDE} Closed p and q / r.html: this role cannot see them. 1 project could not be read.`, "revealNewPages"]],
    ],
  },
];

describe("the views a role move covers and uncovers", () => {
  test("walk each move through its steps", async () => {
    const { page, context } = await openShell();
    for (const { name, steps } of MOVES) {
      await page.evaluate(() => {
        const log = [];
        const clock = { now: 0, timers: [] };
        let homeRead = null;
        let apps = [{ project: "p", name: "index.html", label: "p" }, { project: "q", name: "r.html", label: "q / r.html" }];
        const record = (what) => () => log.push(what);
        const market = { answered: false, leftOut: [], unreadable: [], summary: "", hasLeftOut(project) {
          return this.leftOut.includes(project);
        } };
        const tabs = {
          cover: record("cover"), roleLeft: record("roleLeft"), repoint: record("repoint"), uncover: record("uncover"),
          notReloaded: record("notReloaded"), revealNewPages: record("revealNewPages"),
          closeAppsWhere: (isGone) => {
            const gone = apps.filter((app) => isGone(app));
            apps = apps.filter((app) => !gone.includes(app));
            gone.forEach((app) => log.push(`closed ${app.label}`));
            return gone.map((app) => app.label);
          },
        };
        const views = new window.shell.RoleMoveViews({
          tabs, market,
          coverHome: (covered) => log.push(covered ? "home covered" : "home uncovered"),
          readHome: () => {
            log.push("read home");
            return new Promise((resolve) => {
              homeRead = resolve;
            });
          },
          say: (message, { isError = false } = {}) => log.push(`say ${isError ? "error " : ""}${message}`),
          after: (milliseconds, run) => clock.timers.push({ at: clock.now + milliseconds, run }),
        });
        const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
        window.move = {
          log,
          async step([what, value]) {
            if (what === "advance") {
              clock.now += value;
              for (const timer of clock.timers.filter((due) => due.at <= clock.now).sort((one, two) => one.at - two.at)) {
                clock.timers.splice(clock.timers.indexOf(timer), 1);
                timer.run();
              }
            } else if (what === "market") {
              Object.assign(market, value);
            } else if (what === "homeRead") {
              homeRead?.();
            } else {
              views[what](value);
            }
            await settle();
          },
        };
      });
      for (const [at, [step, wanted]] of steps.entries()) {
        const asked = await page.evaluate(async (sent) => {
          const before = window.move.log.length;
          await window.move.step(sent);
          return window.move.log.slice(before);
        }, step);
        assert.deepEqual(asked, wanted, `${name}, step ${at + 1} (${step[0]})`);
      }
    }
    await context.close();
  });
});

describe("a role move over open app tabs", () => {
  test("ends every page of the role left before the first page of the new role starts, then closes what the role cannot see", async () => {
    const { page, context } = await openShell();
    const { apps } = suite.harness;
    for (const name of ["p", "q"]) {
      await page.evaluate(([key, url, app]) => window.shell.openFramed(key, url, { label: app.project, app }),
        [`${name}/index.html`, apps.url(`${name}-old`), { project: name, name: "index.html" }]);
      await page.waitForFunction((key) => window.shell.frames.get(key).loading.hidden, `${name}/index.html`);
    }
    await page.evaluate(([p, q]) => {
      const { shell } = window;
      shell.nextUrls.set("p/index.html", p);
      shell.nextUrls.set("q/index.html", q);
      window.market = { answered: false, unreadable: [], summary: "", hasLeftOut: (project) => project === "q" };
      window.said = [];
      window.views = new shell.RoleMoveViews({
        tabs: shell.tabs, market: window.market, coverHome: () => {}, readHome: async () => {},
        say: (message) => window.said.push(message),
      });
      window.views.moved({ roleName: "Admin", said: null });
    }, [apps.url("p-new"), apps.url("q-new")]);
    for (const name of ["p-new", "q-new"]) {
      const frame = await appFrame(page, name);
      await frame.waitForFunction(() => document.readyState === "complete");
      // The other new page may already stand beside it; no page of the role left does.
      const readable = await frame.evaluate(() => window.readableSiblings);
      assert.deepEqual(readable.filter((url) => url.includes("-old")), [], name);
    }
    await page.waitForFunction(() => [...window.shell.frames.values()].every((framed) => framed.pageState === "stands"));
    const covered = await page.evaluate(() => [...window.shell.frames.values()].map((framed) => framed.element.classList.contains("tabview-covered")));
    assert.deepEqual(covered, [true, true], "new pages stay covered until the apps are read");
    await page.evaluate(() => {
      window.market.answered = true;
      window.views.appsRead();
    });
    const after = await page.evaluate(() => ({
      open: window.shell.tabs.appLabels(),
      covered: [...window.shell.frames.values()].map((framed) => framed.element.classList.contains("tabview-covered")),
      said: window.said,
    }));
    assert.deepEqual(after, { open: ["p"], covered: [false], said: ["Closed q: Admin cannot see it."] });
    await context.close();
  });
});

describe("role moves in the page as the window loads it", () => {
  const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: false, terminal_signed_in: false };
  const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" };

  // The role the desktop program says the session is in.
  const held = { current: 1 };

  async function inShell() {
    held.current = 1;
    const bridge = new Bridge().answer("list_profiles", [WORK]).answer("note_sessions_seen", null).answer("sessions_written", false)
      .answer("record_app_log", null).answer("current_user", { user: null }).answer("start_server", HANDSHAKE)
      .answer("list_all_apps", { apps: [] }).answer("list_roles", () => ({ ...ROLES, current_role_id: held.current }))
      .answer("disconnect", null);
    const opened = await suite.harness.open({ bridge, reducedMotion: "reduce" });
    await opened.page.waitForSelector("#role-menu:not([hidden])");
    return opened;
  }

  test("a move from outside names the new role, says so and reads Home again; one for another profile is ignored", async () => {
    const { page, context, bridge } = await inShell();
    await bridge.heard("list_all_apps", 1);
    held.current = 2;
    await bridge.emit("role-changed", { handshake: { ...HANDSHAKE, profile: "home" }, role_id: 2, started_in_this_window: false });
    await bridge.emit("role-changed", { handshake: { ...HANDSHAKE, port: 4200 }, role_id: 2, started_in_this_window: false });
    await bridge.heard("list_all_apps", 2);
    await page.waitForSelector("#home-move-loader", { state: "hidden" });
    await bridge.heard("list_roles", 2);
    const shown = await page.evaluate(() => ({
      role: document.querySelector("#role-menu .dropdown").getAttribute("aria-label"),
      said: document.getElementById("status-message").textContent,
      homeInert: document.getElementById("view-home").inert,
    }));
    assert.deepEqual(shown, {
      role: "Role: Admin", homeInert: false,
      said: "Your role was switched outside this window. Tolvane reconnected in the new role.",
    });
    assert.equal(bridge.commands("list_all_apps").length, 2);
    await context.close();
  });

  test("a move whose server could not follow leaves the connection and says why on the connect screen", async () => {
    const { page, context, bridge } = await inShell();
    await bridge.emit("role-change-failed", { profile: "work", message: "the local server did not start" });
    await page.waitForSelector("#connect:not([hidden])");
    await page.waitForFunction(() => document.querySelector("#connect-error .alert-reason")?.textContent);
    assert.equal(await page.locator("#connect-error .alert-reason").textContent(),
      "Your role was switched, but Tolvane could not reconnect in the new role.");
    assert.equal(await page.locator("#connect-error .alert-details-text").textContent(),
      "Your role was switched, but Tolvane could not reconnect in the new role: the local server did not start");
    assert.equal(bridge.commands("disconnect").length, 1);
    assert.equal(await page.locator("#role-menu").isHidden(), true);
    await context.close();
  });
});
