// The accessibility rules of axe-core (the pinned npm package) run over the page as drawn:
// each violation as its rule and the elements it names. App frames are other origins'
// pages and are left out.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The tool's own code goes in through the test driver, which the page's policy does not govern.
export async function axeViolations(page) {
  if (!await page.evaluate(() => "axe" in window)) {
    await page.evaluate(AXE_SOURCE);
  }
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { iframes: false, resultTypes: ["violations"] });
    return violations.flatMap(({ id, nodes }) => nodes.map((node) => `${id}: ${node.target.join(" ")}`));
  });
}
