// Apps as tiles, rows and in the detail panel in headless Chromium: their pictures and the
// one read behind them, their titles and marks, what pressing them does, the detail
// panel's facts, branches and README and the reads it drops, with screenshots of the
// list of all apps and of the panel in both themes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const ADA = { id: 2, name: "Ada Lovelace", you: false };
const ME = { id: 1, name: "Me", you: true };
const PICTURE = `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100"><defs><linearGradient id="g">`
  + `<stop offset="0" stop-color="#2760ff"/><stop offset="1" stop-color="#9db6ff"/></linearGradient></defs>`
  + `<rect width="160" height="100" fill="url(#g)"/></svg>`;
const PICTURE_URL = `data:image/svg+xml;base64,${Buffer.from(PICTURE).toString("base64")}`;
const SALES = {
  project: "sales", name: "index.html", project_id: 1, path: "app/index.html", status: "ACTIVE", git_enabled: true,
  default_branch: "main", has_thumbnail: true, has_readme: true, owner_role: { name: "Sales", is_system: false },
  created_by: ADA, description: "Where the sales team looks first", business_contact: "sales@example.test",
  technical_contact: "Grace, ext. 12",
};
const OPS = { project: "ops", name: "board.html", status: "LOCAL", owner_role: { name: "admins", is_system: true }, created_by: ME };
const SYNCING = { project: "sync-a-very-long-project-name-that-does-not-fit-a-tile", name: "index.html", status: "SYNCING", git_enabled: true };
const BROKEN = { project: "broken", name: "INDEX.HTML", status: "ACTIVE", error: "permission denied", has_readme: true };
const ARCHIVED = { project: "old", name: "index.html", status: "ARCHIVED", git_enabled: true, created_by: { id: 3, name: null, you: false } };
const ALL = [SALES, OPS, SYNCING, BROKEN, ARCHIVED];
const BRANCHES = [
  { name: "dev", belongs_to: ADA },
  { name: "mine", belongs_to: ME },
  { name: "<b>x</b>", belongs_to: null },
];

function bridge() {
  return new Bridge()
    .answer("app_thumbnail", { thumbnail: PICTURE_URL })
    .answer("app_readme", { readme: "# Sales\n\nThe **sales** board, kept by the team.\n\n- targets\n- pipeline" })
    .answer("app_branches", { branches: BRANCHES });
}

// A promise the test settles: an answer held until the page has moved on.
function held() {
  let settle;
  const promise = new Promise((resolve) => {
    settle = resolve;
  });
  return { promise, settle };
}

async function tilesPage(answering = bridge(), options = {}) {
  const opened = await suite.harness.openTestPage("app-tiles", { bridge: answering, reducedMotion: "reduce", ...options });
  return { ...opened, bridge: answering };
}

async function show(page, apps, offered = {}) {
  await page.evaluate(([records, offers]) => {
    window.tiles.offered = offers;
    window.tiles.show(records);
  }, [apps, offered]);
}

function card(page, project) {
  return page.locator(".app-card").filter({ has: page.locator(`.app-title-name:text-is("${project}")`) });
}

function row(page, project) {
  return page.locator(".app-row").filter({ has: page.locator(`.app-title-name:text-is("${project}")`) });
}

describe("an app's picture", () => {
  test("is tinted by the app's path and shows the mark until its one read answers", async () => {
    const { page, context, bridge: answering } = await tilesPage();
    await show(page, [{ project: "a", name: "b" }, { ...SALES }]);
    await page.locator(".app-card img").first().waitFor();
    const drawn = await page.evaluate(() => [...document.querySelectorAll(".tiles-grid .thumb")].map((box) => ({
      hue: box.style.getPropertyValue("--hue"),
      mark: box.querySelector(".thumb-mark use")?.getAttribute("href") ?? null,
      image: box.querySelector("img")?.getAttribute("alt") ?? null,
    })));
    // "a/b": (0·31 + 97) mod 360 = 97, (97·31 + 47) mod 360 = 174, (174·31 + 98) mod 360 = 92.
    assert.deepEqual(drawn[0], { hue: "92", mark: "#brand-mark", image: null });
    assert.deepEqual(drawn[1].image, "");
    // A tile and a row of each picture wait on one read; an app without a picture asks nothing.
    assert.deepEqual(answering.commands("app_thumbnail").map((call) => call.args), [{ project: "sales", name: "index.html" }]);
    await show(page, [{ ...SALES }]);
    await answering.heard("app_thumbnail", 2);
    await context.close();
  });

  test("stays the mark when the read fails, answers nothing or does not decode, and is not read again", async () => {
    const answers = {
      refused: () => {
        throw new Refusal("no such app");
      },
      empty: () => ({ thumbnail: null }),
      broken: () => ({ thumbnail: "data:image/png;base64,AAAA" }),
    };
    const answering = bridge().answer("app_thumbnail", (args) => answers[args.project]());
    const { page, context } = await tilesPage(answering);
    const apps = Object.keys(answers).map((project) => ({ project, name: "index.html", has_thumbnail: true }));
    await page.evaluate((records) => {
      window.tiles.show(records);
      return Promise.all(records.map((_, at) => window.tiles.apps[at].thumbnail));
    }, apps);
    await page.waitForFunction(() => document.querySelectorAll(".thumb img").length === 0);
    await page.evaluate(() => window.tiles.show(window.tiles.apps));
    assert.equal(await page.locator(".thumb .thumb-mark").count(), 6);
    assert.equal(answering.commands("app_thumbnail").length, 3);
    await context.close();
  });
});

describe("a tile and a row", () => {
  test("carry the title's marks where the app's state is said, and the creator where it can be named", async () => {
    const { page, context } = await tilesPage();
    await show(page, ALL);
    const seen = await page.evaluate(() => [...document.querySelectorAll(".app-card")].map((tile) => ({
      name: tile.querySelector(".app-title-name").textContent,
      git: tile.querySelector(".git-mark")?.className ?? null,
      gitTitle: tile.querySelector(".git-mark")?.title ?? null,
      gitLabel: tile.querySelector(".git-mark")?.getAttribute("aria-label") ?? null,
      spinner: Boolean(tile.querySelector(".git-mark .spinner")),
      badge: tile.querySelector(".status-badge-label")?.textContent ?? null,
      badgeTitle: tile.querySelector(".status-badge")?.title ?? null,
      made: tile.querySelector(".app-card-made")?.title ?? null,
    })));
    assert.deepEqual(seen, [
      { name: "sales", git: "git-mark git-mark-success", gitTitle: "Connected to git", gitLabel: "Connected to git. Show more about sales",
        spinner: false, badge: null, badgeTitle: null, made: "Created by Ada Lovelace" },
      { name: "ops", git: null, gitTitle: null, gitLabel: null, spinner: false, badge: null, badgeTitle: null, made: "Created by you" },
      { name: SYNCING.project, git: "git-mark git-mark-progress", gitTitle: "Connected to git: syncing",
        gitLabel: `Connected to git: syncing. Show more about ${SYNCING.project}`, spinner: true, badge: null, badgeTitle: null, made: null },
      { name: "broken", git: null, gitTitle: null, gitLabel: null, spinner: false, badge: "Error",
        badgeTitle: "Tolvane couldn't read this project: permission denied", made: null },
      { name: "old", git: "git-mark git-mark-muted", gitTitle: "Connected to git", gitLabel: "Connected to git. Show more about old",
        spinner: false, badge: "Archived", badgeTitle: "The project is archived", made: null },
    ]);
    const cells = await page.evaluate(() => [...document.querySelectorAll(".app-row")].map((tr) => [...tr.cells].map((cell) => ({
      className: cell.className,
      text: cell.querySelector(".app-title-name, .resource-badge-name, .empty-value")?.textContent ?? null,
      picture: Boolean(cell.querySelector(".thumb.app-row-thumb")),
      menu: cell.querySelector(".action-menu-trigger")?.getAttribute("aria-label") ?? null,
    }))));
    assert.deepEqual(cells[0], [
      { className: "", text: "sales", picture: true, menu: null },
      { className: "app-row-owner", text: "Sales", picture: false, menu: null },
      { className: "app-row-created", text: "Ada Lovelace", picture: false, menu: null },
      { className: "app-row-actions", text: null, picture: false, menu: "Actions for sales" },
    ]);
    assert.deepEqual(cells[1].map((cell) => cell.text), ["ops", "admins", "You", null]);
    assert.deepEqual(cells[1][3].menu, "Actions for ops / board.html");
    assert.deepEqual(cells[4].map((cell) => cell.text), ["old", "-", "-", null]);
    await context.close();
  });

  test("open the app on its default branch by click, Enter or Space, unless it cannot be read", async () => {
    const { page, context } = await tilesPage();
    await show(page, ALL);
    // A tile is opened by a button laid under what it shows; a row is its own control.
    const controls = await page.evaluate(() => [...document.querySelectorAll(".app-card, .app-row")].map((made) => {
      const control = made.classList.contains("app-card") ? made.querySelector(":scope > .tile-open") : made;
      return {
        control: control?.localName ?? null, tabIndex: control?.tabIndex ?? null, label: control?.getAttribute("aria-label") ?? null,
        title: made.title, unreadable: made.classList.contains("unreadable"),
      };
    }));
    assert.deepEqual(controls[0], { control: "button", tabIndex: 0, label: "Open sales", title: "sales", unreadable: false });
    assert.deepEqual(controls[1], { control: "button", tabIndex: 0, label: "Open ops / board.html", title: "ops / board.html", unreadable: false });
    assert.deepEqual(controls[3], { control: null, tabIndex: null, label: null, title: "broken / INDEX.HTML", unreadable: true });
    assert.deepEqual(controls[5], { control: "tr", tabIndex: 0, label: "Open sales", title: "sales", unreadable: false });
    await card(page, "sales").click();
    await card(page, "ops").locator(".tile-open").focus();
    await page.keyboard.press("Enter");
    // Come to by the keyboard, the tile draws the focus of the control under it.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    assert.notEqual(await card(page, "ops").evaluate((tile) => getComputedStyle(tile).boxShadow), "none");
    await row(page, "old").focus();
    await page.keyboard.press(" ");
    await card(page, "broken").click();
    await row(page, "broken").click();
    const opened = await page.evaluate(() => window.tiles.opened);
    assert.deepEqual(opened, [
      { project: "sales", name: "index.html", branch: null, withRecord: true },
      { project: "ops", name: "board.html", branch: null, withRecord: true },
      { project: "old", name: "index.html", branch: null, withRecord: true },
    ]);
    await context.close();
  });

  test("apps of one project tell apart on their tiles, and a press in the middle of a picture opens the app", async () => {
    const { page, context } = await tilesPage();
    const REPORT = { ...SALES, name: "report.html" };
    await show(page, [SALES, REPORT]);
    const titles = await page.evaluate(() => [...document.querySelectorAll(".app-card .app-title")].map((title) => title.textContent));
    assert.deepEqual(titles, ["sales", "salesreport.html"]);
    const report = page.locator(".app-card").nth(1);
    await report.hover();
    const picture = await report.locator(".app-card-thumb").boundingBox();
    await page.mouse.click(picture.x + picture.width / 2, picture.y + picture.height / 2);
    assert.deepEqual(await page.evaluate(() => window.tiles.opened), [{ project: "sales", name: "report.html", branch: null, withRecord: true }]);
    await context.close();
  });

  test("offer the view, the details and the list's own actions, none of which also opens the app", async () => {
    const { page, context } = await tilesPage();
    await show(page, ALL, { sales: ["Add to launchpad…"] });
    const overlays = await page.evaluate(() => [...document.querySelectorAll(".app-card")].map((tile) => [
      ...tile.querySelectorAll(".app-card-overlay-button")].map((button) => ({
      label: button.getAttribute("aria-label"), disabled: button.disabled, icon: button.querySelector("use").getAttribute("href"),
    }))));
    assert.deepEqual(overlays[0], [
      { label: "View sales", disabled: false, icon: "#icon-eye" },
      { label: "Details of sales", disabled: false, icon: "#icon-info" },
      { label: "Actions for sales", disabled: false, icon: "#icon-ellipsis" },
    ]);
    // Without offers of its own the list's "…" would hold Details alone, which the overlay already has.
    assert.deepEqual(overlays[3], [
      { label: "broken / INDEX.HTML cannot be opened", disabled: true, icon: "#icon-eye-off" },
      { label: "Details of broken / INDEX.HTML", disabled: false, icon: "#icon-info" },
    ]);
    const sales = card(page, "sales");
    await sales.hover();
    await sales.getByRole("button", { name: "Actions for sales" }).click();
    const items = page.locator(".home-menu .menu-item");
    assert.deepEqual(await items.allTextContents(), ["Details", "Add to launchpad…"]);
    assert.equal(await sales.getAttribute("data-menu-open"), "");
    await items.nth(1).click();
    await row(page, "broken").click({ button: "right" });
    assert.deepEqual(await items.allTextContents(), ["Details"]);
    await items.first().click();
    await sales.getByRole("button", { name: "View sales" }).click();
    await row(page, "sales").locator(".git-mark").click();
    const seen = await page.evaluate(() => ({ opened: window.tiles.opened, details: window.tiles.details, acted: window.tiles.acted }));
    assert.deepEqual(seen, {
      opened: [{ project: "sales", name: "index.html", branch: null, withRecord: true }],
      details: [{ project: "broken", tab: null, opener: "app-row unreadable" }, { project: "sales", tab: "details", opener: "git-mark git-mark-success" }],
      acted: ["Add to launchpad… sales"],
    });
    await context.close();
  });
});

async function openDetails(page, app, { tab = null } = {}) {
  await page.evaluate(([record, asked]) => {
    const known = window.tiles.apps?.find((candidate) => candidate.project === record.project) ?? record;
    window.tiles.panel.open(known, { tab: asked });
  }, [app, tab]);
}

function panelState(page) {
  return page.evaluate(() => {
    const panel = document.getElementById("app-details");
    const shownTabs = [...panel.querySelectorAll(".side-panel-tab")].filter((tab) => !tab.hidden);
    return {
      open: !panel.hidden,
      title: panel.querySelector(".side-panel-title").textContent,
      picture: Boolean(panel.querySelector(".side-panel-head .thumb.app-details-thumb")),
      strip: !panel.querySelector(".side-panel-tabs").hidden,
      tabs: shownTabs.map((tab) => tab.textContent),
      selected: shownTabs.find((tab) => tab.getAttribute("aria-selected") === "true")?.textContent ?? null,
    };
  });
}

// An answer crosses the bridge and its promise settles well within this pause.
function settled(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
}

const LATE = { app_readme: { readme: "# Late" }, app_branches: { branches: [{ name: "late", belongs_to: null }] } };

describe("the detail panel", () => {
  test("lists the app's facts in order, leaving out what the app does not say", async () => {
    const { page, context } = await tilesPage();
    const facts = await page.evaluate((apps) => apps.map((app) => window.tiles.AppFacts.of(app).map(({ key, label, value }) => [key, label,
      typeof value === "object" && value !== null ? value.label ?? value.name : value])), [SALES, OPS, BROKEN, { project: "p", name: "", description: "" }]);
    assert.deepEqual(facts, [
      [["description", "Description", SALES.description], ["status", "Status", "Active"], ["owner", "Owner", "Sales"],
        ["created", "Created by", "Ada Lovelace"], ["business", "Business contact", "sales@example.test"],
        ["technical", "Technical contact", "Grace, ext. 12"]],
      [["file", "File", "board.html"], ["status", "Status", "Local"], ["owner", "Owner", "admins"], ["created", "Created by", "You"]],
      [["status", "Status", "Error"], ["problem", "Problem", "permission denied"]],
      [["status", "Status", "Unknown"]],
    ]);
    await show(page, ALL);
    await openDetails(page, BROKEN);
    const drawn = await page.evaluate(() => [...document.querySelectorAll("#app-details .detail-list-row")].map((fact) => ({
      label: fact.querySelector(".detail-list-label").textContent,
      badge: fact.querySelector(".status-badge")?.title ?? null,
      problem: fact.querySelector(".app-details-problem")?.textContent ?? null,
    })));
    assert.deepEqual(drawn, [
      { label: "Status", badge: "Tolvane couldn't read this project: permission denied", problem: null },
      { label: "Problem", badge: null, problem: "permission denied" },
    ]);
    assert.deepEqual(await panelState(page), { open: true, title: "broken", picture: true, strip: true, tabs: ["Details", "About"], selected: "Details" });
    await context.close();
  });

  test("lists the branches the app can be opened on, or says why it cannot", async () => {
    const cases = [
      { name: "held branches", answer: () => ({ branches: BRANCHES }), app: SALES, standing: "main",
        others: ["dev", "mine", "<b>x</b>"], said: null },
      { name: "no other branch", answer: () => ({ branches: [] }), app: { ...SALES, default_branch: null }, standing: "Not named",
        others: [], said: "None" },
      { name: "a refusal", answer: () => {
        throw new Refusal({ reason: "unreachable", message: "the local server did not answer" });
      }, app: SALES, standing: "main", others: [], said: "the local server did not answer" },
      { name: "a refusal without words", answer: () => {
        throw new Refusal({ reason: "failed" });
      }, app: SALES, standing: "main", others: [], said: "The branches could not be listed." },
      { name: "an answer that is no list", answer: () => ({ branches: [{ name: 1 }] }), app: SALES, standing: "main",
        others: [], said: "the local server did not list the branches of sales" },
    ];
    const { page, context, bridge: answering } = await tilesPage();
    for (const [at, { name, answer, app, standing, others, said }] of cases.entries()) {
      answering.answer("app_branches", answer);
      await openDetails(page, app);
      await page.locator("#app-details .app-details-branches .spinner").waitFor({ state: "detached" });
      const seen = await page.evaluate(() => {
        const [standingValue, othersValue] = [...document.querySelectorAll("#app-details .detail-section .detail-list-value")];
        return {
          section: document.querySelector("#app-details .detail-section-title").textContent,
          standing: standingValue.querySelector(".chip-label, .muted").textContent,
          others: [...othersValue.querySelectorAll(".chip-label")].map((chip) => chip.textContent),
          said: othersValue.querySelector(".muted, .alert-reason")?.textContent ?? null,
        };
      });
      assert.deepEqual(seen, { section: "Git", standing, others, said }, name);
      assert.deepEqual(answering.commands("app_branches").length, at + 1, name);
    }
    assert.deepEqual(answering.commands("app_branches")[0].args, { project: "sales" });
    await context.close();
  });

  test("names who holds a branch and opens the app on it, closing only when a tab opened", async () => {
    const { page, context } = await tilesPage();
    await show(page, ALL);
    const details = card(page, "sales").getByRole("button", { name: "Details of sales" });
    await details.click();
    await page.locator("#app-details .app-details-branches .chip").first().waitFor();
    const chips = await page.evaluate(() => [...document.querySelectorAll("#app-details .chip")].map((chip) => ({
      title: chip.title, name: chip.getAttribute("aria-label"), note: Boolean(chip.querySelector(".chip-note")),
    })));
    assert.deepEqual(chips, [
      { title: "Open sales on main", name: null, note: false },
      { title: "This branch belongs to Ada Lovelace. Open sales on dev", name: "dev — This branch belongs to Ada Lovelace. Open sales on dev", note: true },
      { title: "This branch is yours. Open sales on mine", name: "mine — This branch is yours. Open sales on mine", note: true },
      { title: "This branch belongs to someone you cannot see. Open sales on <b>x</b>",
        name: "<b>x</b> — This branch belongs to someone you cannot see. Open sales on <b>x</b>", note: true },
    ]);
    await page.evaluate(() => {
      window.tiles.opens = false;
    });
    await page.locator("#app-details .chip").nth(1).click();
    await page.waitForFunction(() => window.tiles.opened.length === 1);
    assert.equal((await panelState(page)).open, true);
    await page.evaluate(() => {
      window.tiles.opens = true;
    });
    await page.locator("#app-details .chip").first().click();
    await page.locator("#app-details").waitFor({ state: "hidden" });
    assert.deepEqual(await page.evaluate(() => window.tiles.opened), [
      { project: "sales", name: "index.html", branch: "dev", withRecord: true },
      { project: "sales", name: "index.html", branch: "main", withRecord: true },
    ]);
    // The keyboard goes with the app, not back to what opened the panel.
    assert.equal(await details.evaluate((button) => document.activeElement === button), false);
    await context.close();
  });

  test("asks an app that cannot be read, or has no git, for no branches", async () => {
    const { page, context, bridge: answering } = await tilesPage();
    for (const app of [{ ...BROKEN, git_enabled: true }, OPS]) {
      await openDetails(page, app);
      assert.equal(await page.locator("#app-details .detail-section").count(), 0, app.project);
    }
    assert.equal(answering.commands("app_branches").length, 0);
    await context.close();
  });

  test("shows the README on its About page, or says there is none, or why it could not be read", async () => {
    const cases = [
      { name: "a README", answer: () => ({ readme: "# Sales\n\nThe **sales** board." }), said: "Sales", block: true },
      { name: "an empty README", answer: () => ({ readme: null }), said: "No description available for this app.", block: false },
      { name: "a refusal", answer: () => {
        throw new Refusal("no README here");
      }, said: "no README here", block: false },
      { name: "a refusal without words", answer: () => {
        throw new Refusal({ reason: "failed" });
      }, said: "The description could not be read.", block: false },
    ];
    const { page, context, bridge: answering } = await tilesPage();
    for (const { name, answer, said, block } of cases) {
      answering.answer("app_readme", answer);
      await openDetails(page, SALES, { tab: "about" });
      await page.locator("#app-details .app-details-waiting").waitFor({ state: "detached" });
      const seen = await page.evaluate(() => {
        const about = document.querySelector("#app-details .app-details-about");
        return {
          said: about.querySelector(".md h1, .muted, .alert-reason")?.textContent ?? null,
          block: about.querySelector(".md")?.className ?? null,
        };
      });
      assert.deepEqual(seen, { said, block: block ? "md md-compact" : null }, name);
      assert.equal((await panelState(page)).selected, "About", name);
    }
    await context.close();
  });

  test("reads the README once per record, and again after a failed read", async () => {
    let refuse = true;
    const answering = bridge().answer("app_readme", () => {
      if (refuse) {
        refuse = false;
        throw new Refusal("busy");
      }
      return { readme: "Fine." };
    });
    const { page, context } = await tilesPage(answering);
    await show(page, [SALES]);
    for (const said of ["busy", "Fine.", "Fine."]) {
      await openDetails(page, SALES, { tab: "about" });
      await page.locator("#app-details .app-details-waiting").waitFor({ state: "detached" });
      assert.equal(await page.locator("#app-details .app-details-about").textContent(), said);
    }
    assert.equal(answering.commands("app_readme").length, 2);
    await context.close();
  });

  test("opens on the page last shown, Details alone for an app without a README", async () => {
    const { page, context } = await tilesPage();
    await show(page, ALL);
    await openDetails(page, SALES, { tab: "about" });
    assert.deepEqual((await panelState(page)).selected, "About");
    await openDetails(page, OPS);
    assert.deepEqual(await panelState(page), { open: true, title: "ops", picture: true, strip: false, tabs: ["Details"], selected: "Details" });
    await page.locator("#app-details .side-panel-close").click();
    await openDetails(page, SALES);
    assert.deepEqual((await panelState(page)).selected, "Details");
    await page.locator('#app-details .side-panel-tab[data-tab="about"]').click();
    await openDetails(page, SALES);
    assert.deepEqual((await panelState(page)).selected, "About");
    await context.close();
  });

  test("drops a read that settles after the panel moved on", async () => {
    // Each case: what the reader does while the read is held, and which command is held.
    const cases = [
      { name: "README after the panel closed", command: "app_readme", tab: "about", then: (page) => page.keyboard.press("Escape") },
      { name: "README after switching to Details", command: "app_readme", tab: "about",
        then: (page) => page.locator('#app-details .side-panel-tab[data-tab="details"]').click() },
      { name: "branches after switching to About", command: "app_branches", tab: "details",
        then: (page) => page.locator('#app-details .side-panel-tab[data-tab="about"]').click() },
      { name: "branches after another app was opened", command: "app_branches", tab: "details",
        then: (page) => openDetails(page, { ...SALES, project: "other", has_readme: false }) },
    ];
    const { page, context, bridge: answering } = await tilesPage();
    for (const { name, command, tab, then } of cases) {
      const answer = held();
      // Only the first app's read is held: another app's page reads for itself.
      answering.answer(command, (args) => (args.project === "sales" ? answer.promise : LATE[command]));
      const asked = answering.commands(command).length;
      await openDetails(page, SALES, { tab });
      await answering.heard(command, asked + 1);
      await then(page);
      await settled(page);
      const before = await page.locator("#app-details .side-panel-body").innerHTML();
      answer.settle(LATE[command]);
      await settled(page);
      assert.equal(await page.locator("#app-details .side-panel-body").innerHTML(), before, name);
      answering.answer(command, LATE[command]);
    }
    await context.close();
  });

  test("keeps its width between 320 and 760 pixels under its own key", async () => {
    const { page, context } = await tilesPage();
    const cases = [[null, 420], ["500", 500], ["760", 760], ["319", 420], ["761", 420]];
    const widths = await page.evaluate((stored) => stored.map(([text]) => {
      const asked = [];
      const storage = { getItem: (key) => (asked.push(key), text), setItem: () => {}, removeItem: () => {} };
      const { AppDetails, AppReadme, AppBranches, thumbnails, invoke } = window.tiles;
      const panel = AppDetails.create({ storage, readme: new AppReadme({ invoke }), branches: new AppBranches({ invoke }), thumbnails, onOpen: () => false });
      panel.open({ project: "p", name: "index.html" });
      const width = Math.round([...document.querySelectorAll("aside.side-panel")].at(-1).getBoundingClientRect().width);
      panel.close();
      return { width, keys: [...new Set(asked)] };
    }), cases);
    assert.deepEqual(widths, cases.map(([, width]) => ({ width, keys: ["tolvane-details-width"] })));
    await context.close();
  });
});

describe("the list of all apps and the detail panel", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`drawn in the ${colorScheme} theme`, async () => {
      const { page, context } = await tilesPage(bridge(), { colorScheme, storage: { "tolvane-theme": colorScheme } });
      await show(page, ALL, { sales: ["Add to launchpad…"] });
      await page.waitForFunction(() => document.querySelectorAll(".thumb img").length === 2);
      await card(page, "sales").hover();
      // The overlay fades in over the pointer's tile.
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".app-card-overlay")).opacity === "1");
      await suite.harness.screenshot(page, `all-apps-${colorScheme}`);
      const sizes = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const picture = box(".app-card-thumb");
        return {
          pictureRatio: Math.round((picture.width / picture.height) * 100) / 100,
          overlayButton: box(".app-card-overlay-button").width,
          rowPicture: box(".app-row-thumb").width,
          gitMark: box(".git-mark").height,
          ownerGap: parseFloat(getComputedStyle(document.querySelector(".app-row-owner")).paddingRight),
          nameCut: getComputedStyle(document.querySelector(".app-card .app-title-name")).textOverflow,
          pictureFilter: getComputedStyle(document.querySelector(".app-card .thumb img")).filter,
          // Cards line up, marks or none: each title sits as far below its card's top as every other.
          titleOffsets: [...new Set([...document.querySelectorAll(".app-card")].map((one) => Math.round(
            one.querySelector(".app-title-name").getBoundingClientRect().top - one.getBoundingClientRect().top)))].length,
        };
      });
      assert.deepEqual(sizes, {
        pictureRatio: 1.6, overlayButton: 36, rowPicture: 24, gitMark: 20, ownerGap: 56, nameCut: "ellipsis",
        // A light picture would glare out of the dark page.
        pictureFilter: colorScheme === "dark" ? "brightness(0.8)" : "none", titleOffsets: 1,
      });
      await card(page, "sales").getByRole("button", { name: "Details of sales" }).click();
      await page.locator("#app-details .app-details-branches .chip").first().waitFor();
      await suite.harness.screenshot(page, `app-details-${colorScheme}`);
      await page.locator('#app-details .side-panel-tab[data-tab="about"]').click();
      await page.locator("#app-details .md").waitFor();
      await suite.harness.screenshot(page, `app-details-about-${colorScheme}`);
      await context.close();
    });
  }
});
