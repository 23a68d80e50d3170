// The components page in light and dark, kept as screenshots under the artifacts folder
// (TOLVANE_PAGE_ARTIFACTS, by default build/page-artifacts).

import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { describe, test } from "node:test";
import { lowContrast } from "./harness/contrast.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

describe("the components page", () => {
  for (const theme of ["light", "dark"]) {
    test(`draws in ${theme}`, async () => {
      const { page, context, problems } = await suite.harness.openTestPage("components", {
        storage: { "tolvane-theme": theme }, reducedMotion: "reduce", viewport: { width: 1180, height: 1700 },
      });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const file = await suite.harness.screenshot(page, `components-${theme}`);
      assert.deepEqual(await lowContrast(page), []);
      await page.locator(".dropdown").click();
      await suite.harness.screenshot(page, `components-${theme}-dropdown-open`);
      assert.deepEqual(problems, []);
      assert.ok(statSync(file).size > 10000);
      await context.close();
    });
  }
});
