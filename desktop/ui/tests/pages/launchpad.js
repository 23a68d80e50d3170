// The launchpad's modules on window.lp, with a command bridge whose answers the test
// hands out one by one, for tests that drive them inside the page.

import { LaunchpadDocument } from "../../home/launchpad-document.js";
import { LaunchpadStore } from "../../home/launchpad-store.js";
import { LaunchpadTree } from "../../home/launchpad-tree.js";

// Every call waits until the test answers or refuses it, in any order.
function heldBridge() {
  const calls = [];
  const invoke = (command, args) => new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    calls,
    invoke,
    sent: () => calls.map(({ command, args }) => (args === undefined ? [command] : [command, structuredClone(args)])),
    async answer(at, value) {
      calls[at].resolve(value);
      await settled();
    },
    async refuse(at, failure) {
      calls[at].reject(failure);
      await settled();
    },
  };
}

// Ids counted from 1, so a test can name what a change made.
function countedIds(prefix = "n") {
  let next = 0;
  return () => `${prefix}${++next}`;
}

window.lp = { LaunchpadDocument, LaunchpadStore, LaunchpadTree, heldBridge, countedIds };
document.body.dataset.ready = "true";
