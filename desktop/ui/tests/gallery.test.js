// The components page in light and dark, kept as screenshots under the artifacts folder
// (TOLVANE_PAGE_ARTIFACTS, by default build/page-artifacts).

import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { Harness } from "./harness/harness.js";

let harness;
before(async () => {
  harness = await Harness.start();
});
after(() => harness.close());

describe("the components page", () => {
  for (const theme of ["light", "dark"]) {
    test(`draws in ${theme} with nothing refused`, async () => {
      const { page, context, problems } = await harness.open({
        path: "/tests/components.html", storage: { "tolvane-theme": theme }, reducedMotion: "reduce",
        viewport: { width: 1180, height: 1700 },
      });
      await page.waitForFunction(() => document.body.dataset.ready === "true");
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const file = await harness.screenshot(page, `components-${theme}`);
      await page.locator(".dropdown").click();
      await harness.screenshot(page, `components-${theme}-dropdown-open`);
      assert.deepEqual(problems, []);
      assert.ok(statSync(file).size > 10000);
      await context.close();
    });
  }
});
