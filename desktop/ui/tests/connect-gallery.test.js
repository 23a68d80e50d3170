// Each screen of connecting in light and dark, kept as screenshots under the artifacts
// folder (TOLVANE_PAGE_ARTIFACTS, by default build/page-artifacts).

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { lowContrast } from "./harness/contrast.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

const ROWS = [
  { name: "work-prod", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false },
  { name: "home", endpoint: "https://home.example.test", token_store: "session", default: false, terminal_signed_in: false },
  { name: "lab", endpoint: null, token_store: "session", default: false, terminal_signed_in: false },
];
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, endpoint: "https://api.example.test", profile: "lab" };

describe("the connecting screens", () => {
  for (const theme of ["light", "dark"]) {
    test(`draw in ${theme}`, async () => {
      let signedIn;
      const bridge = new Bridge().answer("list_profiles", ROWS).answer("note_sessions_seen", null).answer("sessions_written", false)
        .answer("record_app_log", null).answer("current_user", { user: { name: "Ada Lovelace", initials: "AL" } })
        .refuse("start_server", { reason: "unreachable", message: "the Tolvane server could not be reached" })
        .answer("begin_sign_in", () => new Promise((answer) => { signedIn = answer; }));
      const { page, context, problems } = await suite.harness.open({
        bridge, clock: true, reducedMotion: "reduce", storage: { "tolvane-theme": theme },
      });
      // Each screen is also read for text that does not stand out from what is behind it.
      const illegible = {};
      const shot = async (name) => {
        await suite.harness.screenshot(page, `connect-${name}-${theme}`);
        const found = await lowContrast(page);
        if (found.length > 0) {
          illegible[name] = found;
        }
      };
      await page.waitForSelector("#connect:not([hidden])");
      await shot("choose");
      await page.click("#profile");
      await shot("profiles-open");
      await page.keyboard.press("Escape");
      await page.click("#connect-submit");
      await page.waitForSelector("#connect-edit:visible");
      await shot("unreachable");
      await page.click("#connect-edit");
      await shot("edit");
      await page.click("#connect-back");
      await page.click("#profile-actions");
      await page.click('.profile-actions .menu-item:has-text("Forget")');
      await shot("forget");
      await page.keyboard.press("Escape");
      await page.click("#profile-add");
      await shot("add");
      await page.fill("#profile-name", "lab");
      await page.fill("#endpoint", "lab.example.test");
      await page.click("#connect-submit");
      await bridge.emit("sign-in-code", { user_code: "WXYZ-2345", link: "https://approve.test", expires_at: 1893456000 });
      await page.waitForSelector(".sign-in-card-approval:visible");
      await page.mouse.move(0, 0);
      await shot("approval");
      signedIn(HANDSHAKE);
      await page.waitForSelector("#shell:not([hidden])");
      await page.click(".profile-menu-trigger");
      await page.waitForFunction(() => document.querySelector(".profile-menu-name").textContent === "Ada Lovelace");
      await shot("profile-menu");
      assert.deepEqual(problems, []);
      assert.deepEqual(illegible, {});
      await context.close();
    });
  }
});
