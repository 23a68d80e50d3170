// Home with thousands of apps in the page's harness (headless Chromium, the production policy):
// opening All apps, each keystroke of a word typed in the search, and a Refresh, for this checkout and for a
// baseline checkout of the page, interleaved round by round on fresh pages; medians printed.
//
//   node benchmarks/bench_page_home.js [--apps 2000] [--rounds 5] [--baseline <git revision>]
//
// The baseline (default: where this branch left the main branch) is checked out into a
// temporary worktree and served beside this one. A keystroke is measured as the time the
// page's thread stays busy for it: the input's own handlers, then the longest task until
// the narrowed list is painted (a pause before narrowing is waiting, not work).

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { Bridge } from "../desktop/ui/tests/harness/bridge.js";
import { CHROMIUM_FLAGS, Harness } from "../desktop/ui/tests/harness/harness.js";
import { AppServer, PageServer } from "../desktop/ui/tests/harness/servers.js";

const ROOT = resolve(fileURLToPath(new URL("..", import.meta.url)));
const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false };
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" };
const LAUNCHPAD = {
  launchpad: { revision: 1, root: { kind: "folder", id: "root", name: "", children: [] } },
  limits: { depth: 3, entries: 50, name: 40 },
  owner: { name: "Ada" },
};

function appsOf(count) {
  return Array.from({ length: count }, (_, at) => ({
    project_id: 100 + at, project: `app-${at}`, name: "index.html", path: "app/index.html", status: "ACTIVE",
    git_enabled: at % 3 === 0, owner_role: { name: `team-${at % 7}`, is_system: false },
    created_by: { id: at % 11, name: `Person ${at % 11}`, you: at % 11 === 0 }, has_thumbnail: false,
  }));
}

function bridgeFor(apps) {
  return new Bridge().answer("list_profiles", [WORK]).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: { name: "Ada" } }).answer("start_server", HANDSHAKE)
    .answer("list_all_apps", { apps }).answer("list_roles", { roles: [], current_role_id: null })
    .answer("app_thumbnail", { thumbnail: null }).answer("launchpad", LAUNCHPAD);
}

const title = (page) => page.evaluate(() => document.getElementById("home-title").textContent);

// Milliseconds from a click on the tree's All apps row to the list painted.
function openAllApps(page) {
  return page.evaluate(async () => {
    const row = document.querySelector("#home-folders .folder-tree-row[data-id='marketplace']");
    const started = performance.now();
    row.click();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return performance.now() - started;
  });
}

// The thread's busy time for one keystroke: the input's handlers, then the longest task
// until the title says the list was narrowed and a frame was painted after it.
function keystroke(page, text, narrowedTitle) {
  return page.evaluate(async ([typed, wanted]) => {
    const field = document.querySelector(".filter-search-input");
    const started = performance.now();
    field.value = typed;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const handlers = performance.now() - started;
    let longest = 0;
    let last = performance.now();
    while (document.getElementById("home-title").textContent !== wanted) {
      await new Promise((resolve) => setTimeout(resolve));
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }
    const painted = performance.now();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return handlers + Math.max(longest, performance.now() - painted);
  }, [text, narrowedTitle]);
}

// Milliseconds from a press of Refresh to the button saying it is done, with the list painted.
function refresh(page) {
  return page.evaluate(async () => {
    const button = document.getElementById("refresh-apps");
    const started = performance.now();
    button.click();
    while (button.dataset.state !== "success") {
      await new Promise((resolve) => setTimeout(resolve));
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return performance.now() - started;
  });
}

async function round(harness, apps) {
  const { page, context } = await harness.open({ bridge: bridgeFor(apps), reducedMotion: "reduce" });
  await page.waitForFunction(() => document.querySelector("#home-folders .folder-tree-row[data-id='marketplace'] .folder-tree-count"));
  const opening = await openAllApps(page);
  const all = `All apps (${apps.length})`;
  if (await title(page) !== all) {
    throw new Error(`All apps did not open: ${await title(page)}`);
  }
  // Typing "app-19" a letter at a time: the first letters keep every app, the last two narrow it.
  const typing = [];
  for (let letters = 1; letters <= "app-19".length; letters++) {
    const typed = "app-19".slice(0, letters);
    typing.push(await keystroke(page, typed, `All apps (${apps.filter((app) => app.project.includes(typed)).length})`));
  }
  await keystroke(page, "", all);
  const refreshing = await refresh(page);
  await context.close();
  return { opening, typing, refreshing };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function git(...args) {
  return execFileSync("git", ["-C", ROOT, ...args], { encoding: "utf8" }).trim();
}

async function main() {
  const { values } = parseArgs({
    options: { apps: { type: "string", default: "2000" }, rounds: { type: "string", default: "5" }, baseline: { type: "string" } },
  });
  const apps = appsOf(Number(values.apps));
  const rounds = Math.max(5, Number(values.rounds));
  const baseline = values.baseline ?? git("merge-base", "HEAD", "main");
  const checkout = mkdtempSync(join(tmpdir(), "bench-page-home-"));
  git("worktree", "add", "--detach", checkout, baseline);
  const browser = await chromium.launch({
    executablePath: execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(), headless: true, args: CHROMIUM_FLAGS,
  });
  const appServer = await new AppServer().start();
  const sides = [
    ["baseline", await new PageServer({ root: join(checkout, "desktop", "ui") }).start()],
    ["this checkout", await new PageServer().start()],
  ].map(([name, pages]) => ({ name, pages, harness: new Harness(pages, appServer, browser), seen: [] }));
  try {
    for (let at = 0; at < rounds; at++) {
      for (const side of sides) {
        side.seen.push(await round(side.harness, apps));
      }
    }
  } finally {
    await browser.close();
    await Promise.all([appServer.stop(), ...sides.map(({ pages }) => pages.stop())]);
    git("worktree", "remove", "--force", checkout);
    rmSync(checkout, { recursive: true, force: true });
  }
  console.log(`Home with ${apps.length} apps, medians of ${rounds} interleaved rounds (ms); baseline ${baseline.slice(0, 10)}`);
  console.log(["", "open All apps", "keystroke", "Refresh"].map((cell) => cell.padStart(14)).join(""));
  for (const { name, seen } of sides) {
    const cells = ["opening", "typing", "refreshing"].map((key) => median(seen.flatMap((one) => one[key])).toFixed(1));
    console.log([name, ...cells].map((cell) => cell.padStart(14)).join(""));
  }
}

await main();
