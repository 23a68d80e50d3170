// Home with thousands of apps and hundreds of launchpad folders in the page's harness (headless Chromium, the
// production policy): opening Home, opening All apps, each keystroke of a word typed in the search, a Refresh and
// the web process's resident memory, for this checkout and for a baseline checkout of the page, interleaved round
// by round on fresh pages; medians printed with their ratio to the baseline's beside the goals (Home open <= 1 s
// and a keystroke <= 50 ms beyond the search pause at 10 000 apps and 500 folders, the web process <= 300 MB).
//
//   node benchmarks/bench_page_home.js [--apps 10000] [--folders 500] [--rounds 5] [--baseline <git revision>]
//
// The baseline (default: where this branch left the main branch) is checked out into a
// temporary worktree and served beside this one by that checkout's own page server, so
// that its page is put together as that checkout would serve it, with this checkout's
// installed packages. Opening Home is timed by the page's own
// clock, from the start of its navigation to the first frame painted after the folder tree
// and the root's tiles are drawn. A keystroke is measured as the user waits for it: from
// the input to the frame painted with the list drawn for it, less the search's pause (the
// window's benchmark, benchmarks/bench_window_home.py, measures the same from the key
// press in the desktop program's own WebKitGTK window). The web process is the
// renderer that the round's page started (the browser keeps no spare one here, and its
// own interface's renderer is not the page's).

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { Bridge } from "../desktop/ui/tests/harness/bridge.js";
import { CHROMIUM_FLAGS, Harness, chromiumPath } from "../desktop/ui/tests/harness/harness.js";
import { AppServer, PageServer } from "../desktop/ui/tests/harness/servers.js";

const ROOT = resolve(fileURLToPath(new URL("..", import.meta.url)));
const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: true, terminal_signed_in: false };
const HANDSHAKE = { base_url: "http://127.0.0.1:4100", port: 4100, catalog: "main", log: "/tmp/s.log", endpoint: WORK.endpoint, profile: "work" };
const GOALS = { home: 1000, keystroke: 50, memory: 300 };
// The pause the search waits out before it narrows, as the page sets it.
const SEARCH_PAUSE_MS = 120;
// `folders` folders at the root, each holding four pins: the shape the window's benchmark measures.
function launchpadOf(folders, apps) {
  const pin = (at) => ({ kind: "pin", id: `p${at}`, project_id: 100 + (at % apps), path: "app/index.html", project: `app-${at % apps}`, owner_role: null });
  const children = Array.from({ length: folders }, (_, top) => ({
    kind: "folder", id: `f${top}`, name: `Folder ${top}`, children: Array.from({ length: 4 }, (__, inner) => pin(top * 4 + inner)),
  }));
  return {
    launchpad: { revision: 1, root: { kind: "folder", id: "root", name: "", children } },
    limits: { depth: 3, entries: 5000, name: 40 },
    owner: { name: "Ada" },
  };
}

function appsOf(count) {
  return Array.from({ length: count }, (_, at) => ({
    project_id: 100 + at, project: `app-${at}`, name: "index.html", path: "app/index.html", status: "ACTIVE",
    git_enabled: at % 3 === 0, owner_role: { name: `team-${at % 7}`, is_system: false },
    created_by: { id: at % 11, name: `Person ${at % 11}`, you: at % 11 === 0 }, has_thumbnail: false,
  }));
}

function bridgeFor(apps, launchpad) {
  return new Bridge().answer("list_profiles", [WORK]).answer("note_sessions_seen", null).answer("sessions_written", false)
    .answer("record_app_log", null).answer("current_user", { user: { name: "Ada" } }).answer("start_server", HANDSHAKE)
    .answer("list_all_apps", { apps }).answer("list_roles", { roles: [], current_role_id: null })
    .answer("app_thumbnail", { thumbnail: null }).answer("launchpad", launchpad);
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

// The user's wait for one keystroke: from the input to the first frame painted after the
// list was drawn again for it (its title is drawn anew at every drawing, narrowed or not),
// less the search's pause, which is waiting by design.
function keystroke(page, text, narrowedTitle) {
  return page.evaluate(async ([typed, wanted, pause]) => {
    const field = document.querySelector(".filter-search-input");
    const title = document.getElementById("home-title");
    let drawn = false;
    const watch = new MutationObserver(() => {
      drawn = title.textContent === wanted;
    });
    watch.observe(title, { childList: true, subtree: true, characterData: true });
    const started = performance.now();
    field.value = typed;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const painted = await new Promise((resolve) => {
      const look = () => (drawn ? setTimeout(() => resolve(performance.now())) : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
    watch.disconnect();
    return painted - started - pause;
  }, [text, narrowedTitle, SEARCH_PAUSE_MS]);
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

// The renderer processes this run started for pages (not the browser's own interface), with their resident megabytes.
function renderers(ancestor) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const parent = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      if (command.includes("--type=renderer") && !command.includes("--top-chrome-webui") && descendsFrom(parent, ancestor)) {
        found.push({ pid: Number(pid), megabytes: Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024 });
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

function descendsFrom(pid, ancestor) {
  for (let at = pid; at > 1;) {
    if (at === ancestor) {
      return true;
    }
    at = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${at}/status`, "utf8"))[1]);
  }
  return false;
}

// Watches each frame from the document's start for Home drawn: the tree counting All apps and
// the root's folder tiles; answers the page's clock once the frame after that has been painted.
function watchHome() {
  const drawn = () => document.querySelector("#home-folders .folder-tree-row[data-id='marketplace'] .folder-tree-count")
    && document.querySelector("#launchpad-tiles .launchpad-folder");
  window.homeDrawn = new Promise((resolve) => {
    const look = () => (drawn() ? setTimeout(() => resolve(performance.now())) : requestAnimationFrame(look));
    requestAnimationFrame(look);
  });
}

async function round(harness, apps, launchpad, ancestor) {
  const before = renderers(ancestor);
  const { page, context } = await harness.open({
    bridge: bridgeFor(apps, launchpad), reducedMotion: "reduce", beforeLoad: (opening) => opening.addInitScript(watchHome),
  });
  const home = await page.evaluate(() => window.homeDrawn);
  // Of which the page's own loading, its modules run, before any answer is drawn.
  const loaded = await page.evaluate(() => performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd);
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
  const memory = renderers(ancestor).filter(({ pid }) => !before.some((was) => was.pid === pid))
    .reduce((sum, { megabytes }) => sum + megabytes, 0);
  await context.close();
  return { home, loaded, opening, typing, refreshing, memory };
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
    options: {
      apps: { type: "string", default: "10000" }, folders: { type: "string", default: "500" }, rounds: { type: "string", default: "5" },
      baseline: { type: "string" },
    },
  });
  const apps = appsOf(Number(values.apps));
  const launchpad = launchpadOf(Number(values.folders), apps.length);
  const rounds = Math.max(5, Number(values.rounds));
  const baseline = values.baseline ?? git("merge-base", "HEAD", "main");
  const checkout = mkdtempSync(join(tmpdir(), "bench-page-home-"));
  git("worktree", "add", "--detach", checkout, baseline);
  const packages = join(checkout, "node_modules");
  symlinkSync(join(ROOT, "node_modules"), packages);
  const baselineServers = pathToFileURL(join(checkout, "desktop", "ui", "tests", "harness", "servers.js"));
  const { PageServer: BaselinePageServer } = await import(baselineServers);
  const browser = await chromium.launch({
    executablePath: chromiumPath(), headless: true,
    // A spare renderer kept for the next page would be counted as this one's.
    args: [...CHROMIUM_FLAGS, "--disable-features=SpareRendererForSitePerProcess"],
  });
  const appServer = await new AppServer().start();
  const sides = [
    ["baseline", await new BaselinePageServer().start()],
    ["this checkout", await new PageServer().start()],
  ].map(([name, pages]) => ({ name, pages, harness: new Harness(pages, appServer, browser), seen: [] }));
  try {
    for (let at = 0; at < rounds; at++) {
      for (const side of sides) {
        side.seen.push(await round(side.harness, apps, launchpad, process.pid));
      }
    }
  } finally {
    await browser.close();
    await Promise.all([appServer.stop(), ...sides.map(({ pages }) => pages.stop())]);
    unlinkSync(packages);
    git("worktree", "remove", "--force", checkout);
    rmSync(checkout, { recursive: true, force: true });
  }
  console.log(`Home with ${apps.length} apps and ${values.folders} folders, medians of ${rounds} interleaved rounds `
    + `(ms; memory in MB); baseline ${baseline.slice(0, 10)}`);
  console.log(["", "open Home", "page loaded", "open All apps", "keystroke", "Refresh", "web process"].map((cell) => cell.padStart(14)).join(""));
  for (const { name, seen } of sides) {
    const cells = ["home", "loaded", "opening", "typing", "refreshing", "memory"].map((key) => median(seen.flatMap((one) => one[key])).toFixed(1));
    console.log([name, ...cells].map((cell) => cell.padStart(14)).join(""));
  }
  const [theirs, ours] = sides.map(({ seen }) => seen);
  for (const [key, name, goal, unit] of [["home", "open Home", GOALS.home, "ms"], ["typing", "keystroke", GOALS.keystroke, "ms"],
    ["memory", "web process", GOALS.memory, "MB"]]) {
    const [was, now] = [theirs, ours].map((seen) => median(seen.flatMap((one) => one[key])));
    console.log(`${name}: ${now.toFixed(1)} ${unit}, ${(now / was).toFixed(2)}x the baseline's ${was.toFixed(1)} ${unit}; `
      + `goal <= ${goal} ${unit}: ${now <= goal ? "met" : "not met"}`);
  }
}

await main();
