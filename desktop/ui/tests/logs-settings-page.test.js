// The log viewer and the Settings tab as the page opens them: from the menu's events
// over the connect screen and in the shell, and from the profile menu.

import assert from "node:assert/strict";
import { test } from "node:test";
import { Bridge, resumesNothing } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: false, terminal_signed_in: false };
const LOG = { entries: [{ sequence: 1, source: "shell", stamp: "08:00:01", message: "window opened" }], matching: 1, total: 1,
  more_before: false, anchor_lost: false, directory: "/home/ada/.local/state/tolvane/logs" };
const SETTINGS = { cache: true, execution: false, allowed: { cache: true, execution: true }, policy_known: true };

test("the log opens over the connect screen and moves into the tab strip; Settings opens from the menu and the profile menu", async () => {
  const bridge = new Bridge().answer("list_profiles", [WORK]).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: null }).answer("list_all_apps", { apps: [] })
    .answer("list_roles", { roles: [{ id: 1, name: "Analyst" }], current_role_id: 1 })
    .answer("start_server", { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" })
    .answer("read_server_log", LOG).answer("local_settings", SETTINGS).answer("machine_locations", []);
  const { page, context, problems } = await suite.harness.open({ bridge: resumesNothing(bridge), reducedMotion: "reduce" });
  await page.waitForSelector("#connect:not([hidden])");
  await bridge.emit("show-logs", null);
  await page.waitForSelector("#logs-standalone:not([hidden]) #logs-rows tr");
  // The connection goes on under the log (a sign-in finishing), which the log lies over.
  await page.evaluate(() => document.getElementById("connect-submit").click());
  await page.waitForSelector("#shell:not([hidden])");
  assert.equal(await page.locator("#logs-standalone").isVisible(), false);
  assert.equal(await page.locator(".logsview").count(), 0, "entering the shell takes the standalone log down");
  await bridge.emit("show-logs", null);
  await page.waitForSelector("#tabviews > .logsview.active #logs-rows tr");
  await bridge.emit("show-settings", null);
  await page.waitForSelector("#tabviews > .settingsview.active #setting-cache:checked");
  await page.evaluate(() => document.querySelector('#tabs .tab[data-key="home"]').click());
  await page.click(".profile-menu-trigger");
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await bridge.heard("local_settings", 2);
  const tabs = await page.evaluate(() => [...document.querySelectorAll("#tabs .tab")].map((tab) => [tab.dataset.key, tab.getAttribute("aria-selected")]));
  assert.deepEqual(tabs, [["home", "false"], ["logs", "false"], ["settings", "true"]]);
  assert.equal(bridge.commands("machine_locations").length, 2);
  assert.deepEqual(problems, []);
  await context.close();
});
