// One browser and its servers for a whole test file, and, when named, one test page
// that every test of the file shares.

import { after, before } from "node:test";
import { Harness } from "./harness.js";

export function pageSuite({ sharedPage = null } = {}) {
  const suite = { harness: null, page: null };
  before(async () => {
    suite.harness = await Harness.start();
    if (sharedPage) {
      ({ page: suite.page } = await suite.harness.openTestPage(sharedPage));
    }
  });
  after(() => suite.harness.close());
  return suite;
}
