// The header's profile menu: who the connection is, the profiles it can be switched to,
// the theme, Settings and Sign out.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

async function withMenu() {
  const opened = await suite.harness.openTestPage("connect", { reducedMotion: "reduce" });
  await opened.page.evaluate(() => {
    const { ProfileMenu, ActionMenu, ConnectionIdentity } = window.connect;
    const mount = document.createElement("div");
    document.getElementById("gallery").append(mount);
    window.told = [];
    window.menu = new ProfileMenu({
      mount, switcher: new ActionMenu({ name: "profile-switch-menu" }),
      onTheme: (preference) => window.told.push(["theme", preference]), onSettings: () => window.told.push(["settings"]),
      onSwitch: (name) => window.told.push(["switch", name]), onSignOut: () => window.told.push(["sign out"]),
    });
    window.menu.show(new ConnectionIdentity({ endpoint: "https://ann:pw@api.example.test", profile: "work-prod" }));
    window.menu.offer([{ name: "home", endpoint: "https://bob:pw@home.example.test" }]);
  });
  return opened;
}

describe("ProfileMenu", () => {
  test("shows who the connection is and acts on each entry after closing", async () => {
    const { page, context } = await withMenu();
    const trigger = page.locator(".profile-menu-trigger");
    assert.deepEqual(await trigger.evaluate((button) => [button.title, button.getAttribute("aria-label"), button.textContent]),
      ["work-prod · https://api.example.test", "Profile menu WP", "WP"]);
    await trigger.click();
    assert.equal(await page.locator(".profile-menu-subtitle").getAttribute("title"), "https://api.example.test");
    await page.click('.profile-menu .segmented-option:has-text("Dark")');
    await page.click('.profile-menu .menu-item:has-text("Settings")');
    assert.equal(await page.locator(".profile-menu").isVisible(), false);
    await trigger.click();
    await page.click(".profile-menu-switch .action-menu-trigger");
    assert.equal(await page.locator('.profile-switch-menu .menu-item:has-text("home")').getAttribute("title"), "https://home.example.test");
    await page.click('.profile-switch-menu .menu-item:has-text("home")');
    await trigger.click();
    await page.click('.profile-menu .menu-item:has-text("Sign out")');
    assert.deepEqual(await page.evaluate(() => window.told), [["theme", "dark"], ["settings"], ["switch", "home"], ["sign out"]]);
    await context.close();
  });

  test("an empty offer removes the switch button and takes the keyboard from it to the trigger", async () => {
    const { page, context } = await withMenu();
    await page.click(".profile-menu-trigger");
    await page.locator(".profile-menu-switch .action-menu-trigger").focus();
    await page.evaluate(() => window.menu.offer([]));
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector(".profile-menu-switch").childElementCount, document.activeElement.className,
    ]), [0, "profile-menu-trigger"]);
    await context.close();
  });
});
