// The list of all apps in headless Chromium: an app's state and its wording, the drag
// token, narrowing and facets, the columns' order, and reading the list through the bridge.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite({ sharedPage: "home" });
const ADA = { id: 2, name: "Ada", you: false };
const ME = { id: 1, name: "Me", you: true };
const SALES = { project: "sales", name: "index.html", owner_role: { name: "Sales", is_system: false }, created_by: ADA };
const OPS = { project: "ops", name: "board.html", owner_role: { name: "admins", is_system: true }, created_by: ME };
const LOOSE = { project: "loose", name: "index.html", owner_role: null, created_by: { id: 3, name: null, you: false } };
const BARE = { project: "bare", name: "x.html" };

describe("an app's state", () => {
  test("is worded once, for its badge and its git mark", async () => {
    const cases = [
      [{ status: "LOCAL" }, { label: "Local", tone: "muted", said: null }, null],
      [{ status: "ACTIVE" }, { label: "Active", tone: "success", said: null }, null],
      [{ status: "ACTIVE", git_enabled: true }, { label: "Active", tone: "success", said: "git" }, { tone: "success", busy: false, saying: "Connected to git" }],
      [{ status: "ARCHIVED", git_enabled: true }, { label: "Archived", tone: "muted", said: "badge" }, { tone: "muted", busy: false, saying: "Connected to git" }],
      [{ status: "SYNCING", git_enabled: true }, { label: "Syncing", tone: "progress", said: "git" }, { tone: "progress", busy: true, saying: "Connected to git: syncing" }],
      [{ status: "WEIRD" }, { label: "Unknown", tone: "muted", said: "badge", description: "The project did not say what state it is in" }, null],
      [{ status: "CLONING", error: "not yet" }, { label: "Cloning", tone: "progress", busy: true, readable: false, said: "badge",
        description: "The project's git repository is being cloned, so its apps cannot be opened yet" }, null],
      [{ status: "ACTIVE", error: "permission denied" }, { label: "Error", tone: "error", busy: false, readable: false, said: "badge",
        description: "Tolvane couldn't read this project: permission denied" }, null],
      [{ status: "LOCAL", git_enabled: true, error: "gone" }, { label: "Error", said: "git" }, { tone: "error", busy: false, saying: "Connected to git: error" }],
    ];
    const seen = await suite.page.evaluate((apps) => apps.map((app) => [window.home.AppStatus.of(app), window.home.AppStatus.gitMark(app)]), cases.map(([app]) => app));
    for (const [at, [app, status, mark]] of cases.entries()) {
      const [gotStatus, gotMark] = seen[at];
      assert.deepEqual(Object.fromEntries(Object.keys(status).map((key) => [key, gotStatus[key]])), status, JSON.stringify(app));
      assert.deepEqual(gotMark, mark, JSON.stringify(app));
    }
  });

  test("an app is dragged by a token that reads back, and nothing else reads as one", async () => {
    const seen = await suite.page.evaluate(() => {
      const { AppToken } = window.home;
      return [AppToken.of({ project_id: 12, path: "app/x:y.html" }), ...["app:12:app/x:y.html", "app:12", "app:x:y", "marketplace", "folder:1", null].map((id) => AppToken.read(id))];
    });
    assert.deepEqual(seen, ["app:12:app/x:y.html", { projectId: 12, path: "app/x:y.html" }, null, null, null, null, null]);
  });
});

describe("narrowing and ordering", () => {
  test("matches the search and every ticked facet", async () => {
    // Each case: the search, the facets ticked in turn, whether the facets are then dropped, and what matches.
    const cases = [
      ["Sales/IN", [], false, ["sales"]],
      ["   ", [], false, ["sales", "ops", "loose", "bare"]],
      ["", [["owner", [""]]], false, ["loose", "bare"]],
      ["", [["owner", ["Sales", "admins"]]], false, ["sales", "ops"]],
      ["", [["owner", ["Sales", "admins"]], ["created", ["You"]]], false, ["ops"]],
      ["", [["created", [""]]], false, ["loose", "bare"]],
      ["", [["created", []]], false, ["sales", "ops", "loose", "bare"]],
      ["", [["colour", ["red"]]], false, []],
      ["o", [["owner", ["Sales"]]], true, ["ops", "loose"]],
    ];
    const seen = await suite.page.evaluate(([apps, asked]) => asked.map(([text, facets, dropped]) => {
      let filter = new window.home.AppFilter().withText(text);
      for (const [id, values] of facets) {
        filter = filter.withFacet(id, values);
      }
      if (dropped) {
        filter = filter.withoutFacets();
      }
      return { matched: apps.filter((app) => filter.matches(app)).map((app) => app.project), active: filter.active };
    }), [[SALES, OPS, LOOSE, BARE], cases]);
    assert.deepEqual(seen, cases.map(([text, facets, dropped, matched]) => ({
      matched, active: text.trim() !== "" || (!dropped && facets.some(([, values]) => values.length > 0)),
    })));
  });

  test("offers each owner and creator once, ordered, and the none-options last", async () => {
    const facets = await suite.page.evaluate((apps) => window.home.AppFacets.of(apps), [SALES, OPS, LOOSE, BARE, { ...SALES, name: "b.html" }]);
    assert.deepEqual(facets, [
      { id: "owner", label: "Owner", noun: "owner", options: [
        { value: "admins", label: "admins", iconId: "icon-shield-check" },
        { value: "Sales", label: "Sales", iconId: "icon-shield-user" },
        { value: "", label: "No owner", iconId: null },
      ] },
      { id: "created", label: "Created by", noun: "creator", options: [
        { value: "You", label: "You", iconId: "icon-user" },
        { value: "Ada", label: "Ada", iconId: "icon-user" },
        { value: "", label: "Not known", iconId: null },
      ] },
    ]);
    assert.deepEqual(await suite.page.evaluate((apps) => window.home.AppFacets.of(apps), [BARE]), [
      { id: "owner", label: "Owner", noun: "owner", options: [{ value: "", label: "No owner", iconId: null }] },
      { id: "created", label: "Created by", noun: "creator", options: [{ value: "", label: "Not known", iconId: null }] },
    ]);
  });

  test("sorts under a column by its one sort value; the actions column does not sort", async () => {
    const seen = await suite.page.evaluate((apps) => {
      const { AppColumns, SortOrder } = window.home;
      const order = (column, descending = false) => new SortOrder({ column, descending }).sorted(apps, AppColumns.compare).map((app) => app.project);
      let refused = null;
      try {
        AppColumns.compare(apps[0], "actions");
      } catch (error) {
        refused = error.message;
      }
      const cells = AppColumns.cells({ name: document.createTextNode("n") }).map((cell) => [cell.className, cell.textContent]);
      return { created: order("created"), owner: order("owner"), name: order("name", true), refused, headings: AppColumns.headings, cells };
    }, [SALES, BARE, OPS, LOOSE, { project: "app10", name: "index.html", owner_role: { name: "Ops", is_system: false }, created_by: { id: 4, name: "Zed", you: false } }]);
    assert.deepEqual(seen.created, ["ops", "sales", "app10", "loose", "bare"]);
    assert.deepEqual(seen.owner, ["bare", "loose", "ops", "app10", "sales"]);
    assert.deepEqual(seen.name, ["sales", "ops", "loose", "bare", "app10"]);
    assert.equal(seen.refused, "no column sorts by actions");
    assert.deepEqual(seen.headings.map((heading) => [heading.key, heading.label, heading.labelHidden, heading.sorts]),
      [["name", "Name", false, true], ["owner", "Owner", false, true], ["created", "Created by", false, true], ["actions", "Actions", true, false]]);
    assert.deepEqual(seen.cells, [["", "n"], ["app-row-owner", ""], ["app-row-created", ""], ["app-row-actions", ""]]);
  });
});

describe("reading the list", () => {
  // A listing over its own bridge-less invoke, recording what it said and each onRead.
  async function listing(answers) {
    const page = suite.page;
    await page.evaluate((given) => {
      const { AppListing, Marketplace } = window.home;
      const market = new Marketplace();
      const said = [];
      // A held answer is settled by the test through window.releases, in the order given.
      window.releases = [];
      const answerOf = (answer) => {
        if (answer.fails) {
          return Promise.reject(answer.fails);
        }
        if (answer.held) {
          return new Promise((resolve) => window.releases.push(() => resolve(answer.held)));
        }
        return Promise.resolve(answer.value);
      };
      const queue = given.map((answer) => () => answerOf(answer));
      const listed = new AppListing({
        invoke: (command) => (command === "list_all_apps" ? queue.shift()() : Promise.reject(new Error(command))),
        market,
        say: (text, { loading = false, isError = false } = {}) => said.push([text, loading, isError]),
        onRead: () => said.push(["read", listed.reading, market.answered]),
      });
      window.reading = { market, said, listed };
    }, answers);
  }

  test("shows an answer, counts the unreadable as an error, and a quiet read says nothing unless something failed", async () => {
    await listing([{ value: { apps: [SALES, OPS] } }, { value: { apps: [SALES, { ...OPS, error: "denied" }, { ...BARE, error: "x" }] } }, { value: {} }, { value: { apps: [OPS] } }]);
    const seen = await suite.page.evaluate(async () => {
      const { listed, market, said } = window.reading;
      const answered = [await listed.read()];
      const first = market.summary;
      answered.push(await listed.read({ quiet: true }));
      const second = market.summary;
      answered.push(await listed.read({ quiet: true }));
      const empty = [market.apps, market.summary];
      answered.push(await listed.read());
      return { answered, first, second, empty, said, count: market.count };
    });
    assert.deepEqual(seen.answered, [true, true, true, true]);
    assert.equal(seen.first, "Loaded 2 apps.");
    assert.equal(seen.second, "Loaded 1 app; 2 apps couldn't be read.");
    assert.deepEqual(seen.empty, [[], "Loaded 0 apps."]);
    assert.deepEqual(seen.said, [
      ["Loading apps…", true, false], ["read", true, false], ["Loaded 2 apps.", false, false], ["read", false, true],
      ["read", true, false], ["Loaded 1 app; 2 apps couldn't be read.", false, true], ["read", false, true],
      ["read", true, false], ["read", false, true],
      ["Loading apps…", true, false], ["read", true, false], ["Loaded 1 app.", false, false], ["read", false, true],
    ]);
  });

  test("a failed read empties the list and keeps its words, with a fallback when it has none", async () => {
    await listing([{ fails: { reason: "unreachable", message: "the backend is down" } }, { fails: {} }]);
    const seen = await suite.page.evaluate(async () => {
      const { listed, market, said } = window.reading;
      await listed.read({ quiet: true });
      const first = [market.apps, market.problem, market.answered];
      await listed.read({ quiet: true });
      return { first, second: [market.apps, market.problem], errors: said.filter(([text, , isError]) => isError && text !== "read").map(([text]) => text) };
    });
    assert.deepEqual(seen, {
      first: [[], "the backend is down", true],
      second: [[], "Couldn't reach the Tolvane backend."],
      errors: ["the backend is down", "Couldn't reach the Tolvane backend."],
    });
  });

  test("acts only on the newest read, and a forget makes a read in flight land nowhere", async () => {
    await listing([{ held: { apps: [SALES] } }, { value: { apps: [OPS] } }, { held: { apps: [BARE] } }]);
    const seen = await suite.page.evaluate(async () => {
      const { listed, market } = window.reading;
      const overtaken = listed.read({ quiet: true });
      const newest = await listed.read({ quiet: true });
      window.releases[0]();
      const answers = [await overtaken, newest, market.apps.map((app) => app.project)];
      const forgotten = listed.read({ quiet: true });
      listed.forget();
      window.releases[1]();
      answers.push(await forgotten, market.apps, listed.reading);
      return answers;
    });
    assert.deepEqual(seen, [false, true, ["ops"], false, null, false]);
  });

  test("says an app was left out only when the newest read answered cleanly and its project could be read", async () => {
    const seen = await suite.page.evaluate(([sales, ops]) => {
      const { Marketplace } = window.home;
      const market = new Marketplace();
      const ask = () => [market.hasLeftOut("gone", "index.html"), market.hasLeftOut("sales", "index.html"), market.hasLeftOut("ops", "other.html")];
      const seenNow = [ask()];
      market.show([sales, { ...ops, error: "denied" }]);
      seenNow.push(ask());
      market.awaits();
      seenNow.push(ask());
      market.fail("down");
      seenNow.push(ask());
      market.clear();
      seenNow.push([market.apps, market.problem, market.answered]);
      return seenNow;
    }, [SALES, OPS]);
    assert.deepEqual(seen, [
      [false, false, false],
      [true, false, false],
      [false, false, false],
      [false, false, false],
      [null, null, false],
    ]);
  });
});
