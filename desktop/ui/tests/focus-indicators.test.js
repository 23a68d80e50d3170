// Where the keyboard is must show, light and dark: every control that Tab reaches on Home
// and on the connect screen, the items of a menu and of a dropdown as the arrow keys walk
// them, each drawn with and without the keyboard on it.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { focusIndicator } from "./harness/focus-indicator.js";
import { focusStylesShort } from "./harness/focus-styles.js";
import { pageSuite } from "./harness/page-suite.js";
import { LIMITS, app, folder, pin } from "./launchpad-fixtures.js";

const suite = pageSuite();
const PROFILES = [
  { name: "work", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false },
  { name: "home", endpoint: "https://home.example.test", token_store: "session", default: false, terminal_signed_in: false },
];
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: PROFILES[0].endpoint, profile: "work" };
const APPS = [app(1, "sales", "index.html", { status: "ACTIVE" }), app(2, "ops", "board.html", { status: "ACTIVE" })];
const LAUNCHPAD = {
  launchpad: { revision: 1, root: folder("root", "", [folder("w", "Work", []), pin("pSales", 1, "app/index.html", { project: "sales" })]) },
  limits: LIMITS, owner: { name: "Ada" },
};
// Enough of a walk to pass the toolbar, the folder tree and the tiles.
const TAB_PRESSES = 14;

function bridgeFor({ resumes }) {
  const bridge = new Bridge().answer("list_profiles", PROFILES).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: { name: "Ada Lovelace", initials: "AL" } })
    .answer("list_all_apps", { apps: APPS }).answer("list_roles", { roles: [], current_role_id: null })
    .answer("app_thumbnail", { thumbnail: null }).answer("launchpad", LAUNCHPAD).answer("update_state", { state: "idle" });
  return resumes ? bridge.answer("start_server", HANDSHAKE) : bridge.refuse("start_server", { reason: "needs_sign_in", message: "sign in" });
}

const focusedName = (page) => page.evaluate(() => {
  const found = document.activeElement;
  return `${found.tagName.toLowerCase()}.${[...found.classList].join(".")} "${(found.getAttribute("aria-label") ?? found.textContent).trim().slice(0, 30)}"`;
});
const blur = (page) => () => page.evaluate(() => document.activeElement.blur());

// What falls short: each control the keyboard is on after a press of `key`, judged with `unfocus`.
async function walk(page, { key, presses, unfocus, inside = "body" }) {
  const short = [];
  for (let press = 0; press < presses; press++) {
    await page.keyboard.press(key);
    if (!await page.evaluate((where) => Boolean(document.activeElement?.closest(where)) && document.activeElement !== document.body, inside)) {
      continue;
    }
    const name = await focusedName(page);
    const { changed, asked } = await focusIndicator(page, unfocus(page));
    if (changed < asked) {
      short.push(`${name}: ${changed} of ${asked} px`);
    }
  }
  return short;
}

// What falls short among the items of the list just opened, the keyboard on its first: each is judged against itself
// once ArrowDown took the keyboard on to the next.
async function walkItems(page, count) {
  const short = [];
  for (let item = 0; item < count; item++) {
    const name = await focusedName(page);
    const { changed, asked } = await focusIndicator(page, () => page.keyboard.press("ArrowDown"));
    if (changed < asked) {
      short.push(`${name}: ${changed} of ${asked} px`);
    }
  }
  return short;
}

for (const theme of ["light", "dark"]) {
  describe(`in ${theme}`, () => {
    test("every control Tab reaches on Home and the connect screen shows the keyboard on it", async () => {
      for (const resumes of [true, false]) {
        const { page, context } = await suite.harness.open({ bridge: bridgeFor({ resumes }), reducedMotion: "reduce", storage: { "tolvane-theme": theme } });
        await page.waitForSelector(resumes ? "#launchpad-tiles:not([hidden])" : "#connect:not([hidden])");
        const short = await walk(page, { key: "Tab", presses: TAB_PRESSES, unfocus: blur });
        assert.deepEqual(short, [], resumes ? "Home" : "connect");
        await context.close();
      }
    });

    test("the item the arrow keys are on in a menu and in a dropdown stands out", async () => {
      // Each case: the screen, the control that opens the list, and how many of its items are walked.
      const cases = [
        [true, "#launchpad-tiles [data-id='w'] .action-menu-trigger", 2],
        [false, "#profile", 2],
      ];
      for (const [resumes, opener, count] of cases) {
        const { page, context } = await suite.harness.open({ bridge: bridgeFor({ resumes }), reducedMotion: "reduce", storage: { "tolvane-theme": theme } });
        await page.waitForSelector(`${opener}:visible`);
        await page.focus(opener);
        await page.keyboard.press("Enter");
        await page.waitForSelector(".floating-panel:not([hidden])");
        if (resumes) {
          await suite.harness.screenshot(page, `focus-menu-${theme}`);
        }
        assert.deepEqual(await walkItems(page, count), [], opener);
        await context.close();
      }
    });
  });
}

const allApps = (page) => page.click("#home-folders .folder-tree-row[data-id='marketplace']");
// Each screen: whether the server resumes, what is done to reach it, and where its controls are.
const SCREENS = [
  ["Home", true, [], "body"],
  ["connect", false, [], "body"],
  ["All apps", true, [allApps], "body"],
  ["the list", true, [allApps, (page) => page.click("#view-options .action-menu-trigger"),
    (page) => page.getByRole("menuitemradio", { name: "List" }).click(), (page) => page.keyboard.press("Escape")], "body"],
  ["the pin picker", true, [allApps, (page) => page.click(".app-card[data-id='app:1:app/index.html']", { button: "right" }),
    (page) => page.getByRole("menuitem", { name: /Add to launchpad/ }).click()], "[role='dialog']:not([hidden])"],
  ["the update dialog", true, [(page, bridge) => bridge.emit("check-updates", null), (page) => page.waitForSelector("#updates-modal:visible")],
    "#updates-modal"],
];

for (const theme of ["light", "dark"]) {
  test(`in ${theme} every control draws the page's own focus indicator, 3:1 against what it stands on`, async () => {
    for (const [screen, resumes, steps, within] of SCREENS) {
      const { page, context, bridge } = await suite.harness.open({ bridge: bridgeFor({ resumes }), reducedMotion: "reduce", storage: { "tolvane-theme": theme } });
      await page.waitForSelector(resumes ? "#launchpad-tiles:not([hidden])" : "#connect:not([hidden])");
      for (const step of steps) {
        await step(page, bridge);
      }
      // A key pressed first, so that focus moved by script shows as it does after Tab.
      await page.keyboard.press("Shift");
      const { short, judged } = await focusStylesShort(page, within);
      assert.ok(judged.length > 0, screen);
      assert.deepEqual(short, [], screen);
      await context.close();
    }
  });
}
