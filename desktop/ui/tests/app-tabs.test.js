// An app's tab in headless Chromium: its key and label, asking where it is served, the
// print and save requests its frame posts, and the branch banner, with screenshots of
// the shell holding app tabs in both themes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge } from "./harness/bridge.js";
import { lowContrast } from "./harness/contrast.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();

async function openShell(options = {}) {
  return suite.harness.openTestPage("shell", { reducedMotion: "reduce", ...options });
}

describe("an app's tab", () => {
  test("is keyed by project, name and a branch other than the standing one", async () => {
    const { page, context } = await openShell();
    const cases = [
      [{ project: "p", name: "index.html" }, { key: "p/index.html", label: "p", branch: null }],
      [{ project: "p", name: "report.html", branch: "dev", standing: "main" }, { key: "p/report.html@dev", label: "p / report.html · dev", branch: "dev" }],
      [{ project: "p", name: "report.html", branch: "main", standing: "main" }, { key: "p/report.html", label: "p / report.html", branch: null }],
      [{ project: "p", name: "index.html", branch: "dev" }, { key: "p/index.html@dev", label: "p · dev", branch: "dev" }],
      [{ project: "p", name: "index.html", branch: "" }, { key: "p/index.html", label: "p", branch: null }],
    ];
    const made = await page.evaluate((asked) => asked.map((args) => {
      const tab = new window.shell.AppTab(args);
      return { key: tab.key, label: tab.label, branch: tab.branch };
    }), cases.map(([args]) => args));
    assert.deepEqual(made, cases.map(([, wanted]) => wanted));
    await context.close();
  });

  test("asks where the app is served, with no branch for the default, and refuses an answer without an address", async () => {
    const bridge = new Bridge().answer("app_url", (args) => {
      if (args.project === "mute") {
        return { address: "http://127.0.0.1:1/" };
      }
      return args.branch ? { url: "http://127.0.0.1:1/b", belongs_to: { id: "u1", name: "Ada", you: false } } : { url: "http://127.0.0.1:1/" };
    });
    const { page, context } = await openShell({ bridge });
    const answers = await page.evaluate(async () => {
      const urls = new window.shell.AppUrls({ invoke: window.shell.invoke });
      const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error.message ?? error }));
      return [
        await settle(urls.of("p", "index.html")),
        await settle(urls.of("p", "index.html", "dev")),
        await settle(urls.of("mute", "index.html")),
      ];
    });
    assert.deepEqual(answers, [
      { value: { url: "http://127.0.0.1:1/", belongsTo: null } },
      { value: { url: "http://127.0.0.1:1/b", belongsTo: { id: "u1", name: "Ada", you: false } } },
      { error: "the local server did not say where mute/index.html is served" },
    ]);
    assert.deepEqual(bridge.commands("app_url").map((call) => call.args), [
      { project: "p", name: "index.html" }, { project: "p", name: "index.html", branch: "dev" }, { project: "mute", name: "index.html" },
    ]);
    await context.close();
  });
});

// Two app tabs whose frames talk to the page through AppRequests as the page wires it.
async function framedApps(bridge) {
  const opened = await openShell({ bridge });
  const { page } = opened;
  await page.evaluate(([first, second]) => {
    window.errors = [];
    const requests = new window.shell.AppRequests({
      invoke: window.shell.invoke, tabs: window.shell.tabs, onError: (message) => window.errors.push(message),
    });
    window.addEventListener("message", (event) => requests.handle(event));
    window.shell.openFramed("p/index.html", first, { label: "p", app: { project: "p", name: "index.html" } });
    window.shell.openFramed("q/r.html", second, { label: "q / r.html", app: { project: "q", name: "r.html" } });
  }, [suite.harness.apps.url("p"), suite.harness.apps.url("q")]);
  const frame = async (name) => {
    await page.waitForFunction((wanted) => window.shell.frames.get(wanted)?.loading.hidden, name === "p" ? "p/index.html" : "q/r.html");
    return page.frames().find((candidate) => candidate.url().includes(`/apps/${name}/`));
  };
  return { ...opened, p: await frame("p"), q: await frame("q") };
}

describe("what an app's frame asks of the shell", () => {
  test("prints and saves for the tab that sent it, the name percent-encoded in a header", async () => {
    const bridge = new Bridge().answer("print_app", null).answer("save_app_file", null);
    const { page, context, p, q } = await framedApps(bridge);
    await p.evaluate(() => window.sendUp({ type: "tolvane-print", url: "http://127.0.0.1:1/print/1" }));
    await q.evaluate(() => {
      window.sendUp({ type: "tolvane-save", name: "out/a b?é.csv", content: "x,é\n" });
      window.sendUp({ type: "tolvane-save", name: "raw.bin", content: new Uint8Array([0, 255, 7]).buffer });
      window.sendUp({ type: "tolvane-save", name: "blob.txt", content: new Blob(["hi"]) });
      window.sendUp({ type: "tolvane-save", name: "view.bin", content: new Uint8Array([9, 8, 7, 6]).subarray(1, 3) });
    });
    await bridge.heard(null, 5);
    assert.deepEqual(bridge.commands("print_app").map((call) => call.args), [{ url: "http://127.0.0.1:1/print/1", title: "p" }]);
    // Each request runs on its own: a blob is read before it is sent, so the order is not kept.
    const saved = bridge.commands("save_app_file").map((call) => [call.headers, [...call.body]])
      .sort(([one], [two]) => one["x-tolvane-file-name"].localeCompare(two["x-tolvane-file-name"]));
    assert.deepEqual(saved, [
      [{ "x-tolvane-file-name": "blob.txt" }, [...Buffer.from("hi")]],
      [{ "x-tolvane-file-name": "out%2Fa%20b%3F%C3%A9.csv" }, [...Buffer.from("x,é\n")]],
      [{ "x-tolvane-file-name": "raw.bin" }, [0, 255, 7]],
      [{ "x-tolvane-file-name": "view.bin" }, [8, 7]],
    ]);
    assert.deepEqual(await page.evaluate(() => window.errors), []);
    await context.close();
  });

  test("drops malformed requests and requests from any window but an open app tab's frame", async () => {
    const bridge = new Bridge().answer("print_app", null).answer("save_app_file", null);
    const { page, context, p, q } = await framedApps(bridge);
    await p.evaluate(() => {
      for (const data of [
        { type: "tolvane-save", name: "n.txt", content: 42 },
        { type: "tolvane-save", content: "text" },
        { type: "tolvane-print", url: 7 },
        { type: "tolvane-open", url: "http://127.0.0.1:1/" },
        "tolvane-print",
        null,
      ]) {
        window.sendUp(data);
      }
    });
    // The page itself and a closed tab's frame are no app tab's frame.
    await page.evaluate(() => {
      const print = (url, source) => window.dispatchEvent(new MessageEvent("message", { data: { type: "tolvane-print", url }, source }));
      print("http://127.0.0.1:1/self", window);
      const closed = window.shell.frames.get("p/index.html").frame.contentWindow;
      window.shell.tabs.close("p/index.html");
      print("http://127.0.0.1:1/gone", closed);
    });
    // Messages are dispatched in order: once the last one is heard, the others were dropped.
    await q.evaluate(() => window.sendUp({ type: "tolvane-print", url: "http://127.0.0.1:1/last" }));
    await bridge.heard(null, 1);
    assert.deepEqual(bridge.calls, [{ command: "print_app", args: { url: "http://127.0.0.1:1/last", title: "q / r.html" } }]);
    await context.close();
  });

  test("says a failed request with the tab's label", async () => {
    const bridge = new Bridge().refuse("print_app", "no printer").refuse("save_app_file", { reason: "io", message: "disk full" });
    const { page, context, q } = await framedApps(bridge);
    await q.evaluate(() => {
      window.sendUp({ type: "tolvane-print", url: "http://127.0.0.1:1/print/2" });
      window.sendUp({ type: "tolvane-save", name: "a.txt", content: "a" });
    });
    await page.waitForFunction(() => window.errors.length === 2);
    assert.deepEqual((await page.evaluate(() => window.errors)).sort(),
      ["Could not print q / r.html: no printer", "Could not save a file from q / r.html: disk full"]);
    await context.close();
  });
});

describe("the branch banner", () => {
  test("says whose branch it is and offers the default branch", async () => {
    const { page, context } = await openShell();
    const cases = [
      [{ branch: "dev", standing: "main" }, "You are viewing this app on dev.", "Open main", null],
      [{ branch: "dev" }, "You are viewing this app on dev.", "Open the default branch", null],
      [{ branch: "dev", belongsTo: { id: "1", name: "Me", you: true } }, "You are viewing this app on dev, which is yours.", "Open the default branch", null],
      [{ branch: "dev", belongsTo: { id: "2", name: null, you: false } }, "You are viewing this app on dev, which belongs to someone you cannot see.", "Open the default branch", null],
      [{ branch: "<i>x</i>", standing: "main", belongsTo: { id: "3", name: "Ada <b>", you: false } }, "You are viewing this app on <i>x</i>, which belongs to Ada <b>.", "Open main", "Ada <b>"],
    ];
    const shown = await page.evaluate((asked) => asked.map((args) => {
      let pressed = 0;
      const banner = new window.shell.BranchBanner({ ...args, onDefault: () => { pressed += 1; } });
      banner.element.querySelector(".branch-banner-back").click();
      return {
        text: banner.element.querySelector(".branch-banner-text").textContent,
        bold: banner.element.querySelector(".branch-banner-text b").textContent,
        button: banner.element.querySelector(".branch-banner-back").textContent,
        badge: banner.element.querySelector(".resource-badge-name")?.textContent ?? null,
        icon: banner.element.querySelector(".branch-banner-icon use").getAttribute("href"),
        pressed,
      };
    }), cases.map(([args]) => args));
    assert.deepEqual(shown, cases.map(([args, text, button, badge]) => ({ text, bold: args.branch, button, badge, icon: "#icon-git-branch", pressed: 1 })));
    await context.close();
  });
});

describe("the shell holding app tabs", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`drawn in the ${colorScheme} theme`, async () => {
      const storage = { "tolvane-theme": colorScheme };
      const { page, context } = await openShell({ colorScheme, storage });
      await page.evaluate(([first, second]) => {
        const { shell } = window;
        shell.openFramed("sales/index.html", first, { label: "sales", details: () => {} });
        shell.openFramed("sales/report.html@dev", second, {
          label: "sales / report.html · dev",
          banner: { branch: "dev", standing: "main", belongsTo: { id: "u", name: "Ada Lovelace", you: false }, onDefault: () => {} },
        });
        const notices = new shell.NoticeBar();
        document.getElementById("notice-bar").replaceWith(notices.element);
        notices.add("A newer version of Tolvane is ready to install.");
        const bar = new shell.StatusBar({ clipboard: { writeText: async () => {} } });
        bar.show();
        bar.say("Could not open finance: the local server did not answer", { isError: true });
        document.getElementById("status-endpoint").textContent = "ada@api.example.test";
      }, [suite.harness.apps.url("sales"), suite.harness.apps.url("report")]);
      await page.waitForFunction(() => [...window.shell.frames.values()].every((framed) => framed.loading.hidden));
      await page.locator('.tab[data-key="sales/index.html"]').hover();
      await suite.harness.screenshot(page, `shell-app-tabs-${colorScheme}`);
      const banner = await page.locator(".branch-banner").boundingBox();
      const tabBar = await page.locator(".topbar").boundingBox();
      assert.equal(Math.round(tabBar.height), 38);
      assert.equal(Math.round(banner.y), Math.round(tabBar.y + tabBar.height));
      // An empty inline block sits on the baseline of the line it is put in: one in the sentence, one in the badge's name.
      const baselines = await page.evaluate(() => [".branch-banner-text", ".branch-banner-text .resource-badge-name"].map((selector) => {
        const probe = Object.assign(document.createElement("span"), { style: "display:inline-block;width:0;height:0" });
        document.querySelector(selector).append(probe);
        const { bottom } = probe.getBoundingClientRect();
        probe.remove();
        return bottom;
      }));
      assert.ok(Math.abs(baselines[0] - baselines[1]) < 0.5, `the badge's baseline is ${baselines[0] - baselines[1]}px off the text's`);
      assert.deepEqual(await lowContrast(page), []);
      await context.close();
    });
  }
});
