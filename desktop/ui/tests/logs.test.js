// The log viewer in headless Chromium over a fake of the desktop program's log
// buffer and the page's fake clock: following, searching, sorting and paging, one
// read at a time, failures, where the view is shown, and screenshots in both themes.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Bridge, Refusal, later } from "./harness/bridge.js";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite();
const DIRECTORY = "/home/ada/.local/state/tolvane/logs";
const SOURCES = ["server", "shell", "app"];

// The desktop program's buffer as the page sees it: every entry matching the search, in
// the order asked, paged from an anchor; newer means later in that order.
class FakeLog {
  entries = [];
  // Answers the test holds back: each read waits for the next one given, when set.
  held = [];
  holding = false;
  // Lines of the log files the buffer no longer holds, or never read.
  dropped = false;

  add(count, line = (n) => `statement ${n} finished`) {
    for (let at = 0; at < count; at++) {
      const sequence = this.entries.length + 1;
      const seconds = String(sequence % 60).padStart(2, "0");
      this.entries.push({ sequence, source: SOURCES[sequence % 3], stamp: `2026-12-16 08:00:${seconds}.${sequence}`, message: line(sequence) });
    }
    return this;
  }

  page({ search, sort, descending, limit, after, before, first: fromTheFirst = false }) {
    const wanted = search?.toLowerCase();
    let matching = this.entries.filter((entry) => !wanted
      || ["source", "stamp", "message"].some((key) => entry[key].toLowerCase().includes(wanted)));
    if (sort !== "stamp") {
      matching = [...matching].sort((a, b) => (a[sort] < b[sort] ? -1 : a[sort] > b[sort] ? 1 : 0));
    }
    const anchor = before ?? after;
    const at = anchor === undefined ? null : matching.findIndex((entry) => entry.sequence === anchor);
    const answer = {
      matching: matching.length, total: this.entries.length, more_before: false, anchor_lost: false, directory: DIRECTORY,
      held_from: this.entries[0]?.stamp ?? "", holds_all: !this.dropped,
    };
    let first;
    let end;
    if (at === -1) {
      return { ...answer, entries: [], anchor_lost: true };
    } else if (before !== undefined) {
      [first, end] = [Math.max(0, at - limit), at];
      answer.more_before = at > limit;
    } else if (after !== undefined) {
      [first, end] = [at + 1, Math.min(matching.length, at + 1 + limit)];
      answer.more_before = true;
    } else if (fromTheFirst) {
      [first, end] = [0, Math.min(matching.length, limit)];
    } else {
      [first, end] = [Math.max(0, matching.length - limit), matching.length];
      answer.more_before = matching.length > limit;
    }
    const entries = matching.slice(first, end);
    return { ...answer, entries: descending ? entries.reverse() : entries };
  }

  async answer(args) {
    if (this.holding) {
      const gate = {};
      gate.promise = new Promise((resolve) => {
        gate.release = resolve;
      });
      this.held.push(gate);
      await gate.promise;
    }
    return this.page(args);
  }

  // Lets the oldest held read be answered.
  release() {
    this.held.shift().release();
  }
}

async function openLogs({ log = new FakeLog(), shellUp = true, colorScheme = "light", bridge = new Bridge() } = {}) {
  bridge.answer("read_server_log", (args) => log.answer(args));
  const opened = await suite.harness.openTestPage("logs", { clock: true, reducedMotion: "reduce", colorScheme, bridge });
  await opened.page.evaluate((up) => {
    window.logs.state.shellUp = up;
    window.logs.host.open();
  }, shellUp);
  return { ...opened, log };
}

const reads = (bridge) => bridge.commands("read_server_log").map((call) => call.args);

function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll("#logs-rows tr")].map((row) => row.cells[2].textContent));
}

const shown = (page) => page.evaluate(() => ({
  empty: document.querySelector("#logs-empty-note").hidden ? null : document.querySelector("#logs-empty-note").textContent,
  trouble: document.querySelector("#logs-trouble").hidden ? null : document.querySelector("#logs-trouble .alert-reason").textContent,
  rows: document.querySelectorAll("#logs-rows tr").length,
  path: document.querySelector("#logs-path").textContent,
}));

function rowCount(page, count) {
  return page.waitForFunction((wanted) => document.querySelectorAll("#logs-rows tr").length === wanted, count);
}

// The reads the page has asked for have been answered and drawn: one more round trip each way.
async function answered(page, bridge, count) {
  await bridge.heard("read_server_log", count);
  await page.evaluate(() => new Promise((resolve) => {
    queueMicrotask(resolve);
  }));
  await page.evaluate(() => 0);
}

function scroll(page, where) {
  return page.evaluate((to) => {
    const output = document.querySelector("#logs-output");
    output.scrollTop = to === "bottom" ? output.scrollHeight : to;
    output.dispatchEvent(new Event("scroll"));
    return { top: output.scrollTop, height: output.scrollHeight, visible: output.clientHeight };
  }, where);
}

const metrics = (page) => page.evaluate(() => {
  const output = document.querySelector("#logs-output");
  return { top: output.scrollTop, height: output.scrollHeight, visible: output.clientHeight };
});

describe("following the log", () => {
  test("an empty log says so and is asked again in full each second until an entry arrives, then followed", async () => {
    const { page, context, bridge, log } = await openLogs();
    await answered(page, bridge, 1);
    assert.deepEqual(await shown(page), { empty: "Nothing recorded yet.", trouble: null, rows: 0, path: DIRECTORY });
    await page.clock.runFor(1000);
    await answered(page, bridge, 2);
    log.add(2);
    await page.clock.runFor(1000);
    await rowCount(page, 2);
    log.add(1);
    await page.clock.runFor(1000);
    await rowCount(page, 3);
    assert.deepEqual(reads(bridge), [
      { search: null, sort: "stamp", descending: false, limit: 300 },
      { search: null, sort: "stamp", descending: false, limit: 300 },
      { search: null, sort: "stamp", descending: false, limit: 300 },
      { search: null, sort: "stamp", descending: false, limit: 300, after: 2 },
    ]);
    assert.equal((await shown(page)).empty, null);
    await context.close();
  });

  // Whether new lines carry the reader along depends on how near the newest end they are.
  for (const { order, at, follows } of [
    { order: "ascending", at: "bottom", follows: true },
    { order: "ascending", at: 300, follows: false },
    { order: "descending", at: 30, follows: true },
    { order: "descending", at: 300, follows: false },
  ]) {
    test(`a poll in ${order} order adds rows at the newer end, and a reader scrolled to ${at} ${follows ? "follows" : "stays"}`, async () => {
      const { page, context, bridge, log } = await openLogs({ log: new FakeLog().add(80) });
      await rowCount(page, 80);
      if (order === "descending") {
        await page.getByRole("button", { name: "Timestamp" }).click();
        await answered(page, bridge, 2);
      }
      const first = await page.evaluateHandle(() => document.querySelector("#logs-rows tr"));
      const last = await page.evaluateHandle(() => document.querySelector("#logs-rows tr:last-child"));
      const before = await scroll(page, at);
      log.add(3);
      await page.clock.runFor(1000);
      await rowCount(page, 83);
      const messages = await rows(page);
      const after = await metrics(page);
      if (order === "ascending") {
        assert.deepEqual(messages.slice(-3), ["statement 81 finished", "statement 82 finished", "statement 83 finished"]);
        assert.equal(after.top, follows ? after.height - after.visible : before.top);
      } else {
        assert.deepEqual(messages.slice(0, 3), ["statement 83 finished", "statement 82 finished", "statement 81 finished"]);
        // The browser may anchor the reader's line as rows come in above it; either way they are not carried up.
        assert.ok(follows ? after.top === 0 : after.top >= before.top, `scrolled to ${after.top} from ${before.top}`);
      }
      assert.equal(await page.evaluate(([a, b]) => a.isConnected && b.isConnected, [first, last]), true, "the rows held are kept");
      await context.close();
    });
  }

  test("an evicted anchor empties the view and shows the newest page again without moving the reader", async () => {
    const { page, context, bridge, log } = await openLogs({ log: new FakeLog().add(80) });
    await rowCount(page, 80);
    const { top } = await scroll(page, 200);
    log.entries = log.entries.slice(40);
    log.entries.forEach((entry) => {
      entry.sequence += 1000;
    });
    await page.clock.runFor(1000);
    await rowCount(page, 40);
    await answered(page, bridge, 3);
    assert.deepEqual(reads(bridge).slice(1).map(({ after, before }) => [after, before]), [[80, undefined], [undefined, undefined]]);
    assert.equal((await metrics(page)).top, Math.min(top, (await metrics(page)).height - (await metrics(page)).visible));
    await page.clock.runFor(1000);
    await answered(page, bridge, 4);
    assert.equal(reads(bridge)[3].after, 1080, "following goes on from the new page");
    await context.close();
  });
});

describe("paging older lines", () => {
  test("scrolling to the top in ascending order asks for the page before and keeps the line being read in place", async () => {
    const { page, context, bridge } = await openLogs({ log: new FakeLog().add(700) });
    await rowCount(page, 300);
    const reading = await page.evaluateHandle(() => document.querySelector("#logs-rows tr:nth-child(2)"));
    await scroll(page, 10);
    const placeBefore = await page.evaluate((row) => row.getBoundingClientRect().top, reading);
    await rowCount(page, 600);
    assert.equal(reads(bridge)[1].before, 401);
    const placeAfter = await page.evaluate((row) => row.getBoundingClientRect().top, reading);
    assert.ok(Math.abs(placeAfter - placeBefore) <= 1, `the line moved from ${placeBefore} to ${placeAfter}`);
    await scroll(page, 0);
    await rowCount(page, 700);
    assert.equal((await rows(page))[0], "statement 1 finished");
    await scroll(page, 0);
    await answered(page, bridge, 3);
    assert.equal(reads(bridge).length, 3, "nothing older is asked for once the start is held");
    await context.close();
  });

  test("Ctrl+Home moves to the first line; a buffer short of the log files says how much is shown and searched", async () => {
    const log = new FakeLog().add(700);
    log.dropped = true;
    const { page, context, bridge } = await openLogs({ log });
    await rowCount(page, 300);
    const held = () => page.evaluate(() => (document.getElementById("logs-held").hidden ? null : document.getElementById("logs-held").textContent));
    assert.equal(await held(),
      "Only the newest 700 entries, from 2026-12-16 08:00:01.1, are shown and searched. Older lines are in the log files.");
    await page.click("#logs-rows tr:nth-child(5)");
    await page.keyboard.press("Control+Home");
    await page.waitForFunction(() => document.querySelector("#logs-rows tr").cells[2].textContent === "statement 1 finished");
    assert.deepEqual(reads(bridge).filter((read) => read.first).length, 1);
    assert.equal((await metrics(page)).top, 0);
    log.dropped = false;
    await page.click("#logs-rows tr:nth-child(5)");
    await page.keyboard.press("Control+Home");
    await page.waitForFunction(() => document.getElementById("logs-held").hidden);
    await context.close();
  });

  test("in descending order the older end is the bottom and the reader's place stays; an empty older page ends paging", async () => {
    const log = new FakeLog().add(400);
    const { page, context, bridge } = await openLogs({ log });
    await rowCount(page, 300);
    await page.getByRole("button", { name: "Timestamp" }).click();
    await answered(page, bridge, 2);
    const bottom = await scroll(page, "bottom");
    await rowCount(page, 400);
    assert.deepEqual([reads(bridge)[2].before, reads(bridge)[2].descending], [101, true]);
    assert.equal((await metrics(page)).top, bottom.top);
    assert.equal((await rows(page)).at(-1), "statement 1 finished");
    // A page that claims more before but then answers none stops the asking.
    log.page = (args) => ({ ...FakeLog.prototype.page.call(log, args), more_before: true });
    await page.getByRole("button", { name: "Timestamp" }).click();
    await answered(page, bridge, 4);
    await scroll(page, 0);
    await rowCount(page, 400);
    await scroll(page, 0);
    await answered(page, bridge, 6);
    assert.equal(reads(bridge)[5].before, 1);
    await scroll(page, 0);
    await answered(page, bridge, 6);
    assert.equal(reads(bridge).length, 6);
    await context.close();
  });
});

describe("searching and sorting", () => {
  test("a search marks every case of it in all three columns, as text, and a miss says what was searched", async () => {
    const log = new FakeLog().add(3, (n) => ["<b>error</b> at start", "ERROR twice: Error", "all fine"][n - 1]);
    log.entries[2].source = "Error-source";
    const { page, context, bridge } = await openLogs({ log });
    await rowCount(page, 3);
    await page.getByRole("searchbox", { name: "Search the log" }).fill("  Error ");
    await page.clock.runFor(149);
    assert.equal(reads(bridge).length, 1, "the search waits out its pause");
    await page.clock.runFor(1);
    await answered(page, bridge, 2);
    assert.equal(reads(bridge)[1].search, "Error");
    const marks = await page.evaluate(() => [...document.querySelectorAll("#logs-rows mark")].map((mark) => [mark.parentElement.className, mark.textContent]));
    assert.deepEqual(marks, [["logs-col-message", "error"], ["logs-col-message", "ERROR"], ["logs-col-message", "Error"], ["logs-col-source", "Error"]]);
    assert.equal(await page.locator("#logs-rows b").count(), 0);
    assert.equal(await page.locator("#logs-rows .logs-col-message").first().textContent(), "<b>error</b> at start");
    await page.getByRole("searchbox", { name: "Search the log" }).fill("nowhere");
    await page.clock.runFor(150);
    await rowCount(page, 0);
    assert.equal((await shown(page)).empty, "Nothing in the log matches “nowhere”.");
    await context.close();
  });

  test("a search of a buffer short of the log files asks the files for older lines, shows them, and a new search ends it", async () => {
    const log = new FakeLog().add(5, (n) => (n === 2 ? "Error held" : "fine"));
    log.dropped = true;
    const bridge = new Bridge();
    const asked = [];
    bridge.answer("search_log_files", ({ search }) => {
      const answer = later();
      asked.push({ search, answer });
      return search === null ? { matches: [], matching: 0, files: [], cancelled: false } : answer.promise;
    });
    const { page, context } = await openLogs({ log, bridge });
    await rowCount(page, 5);
    assert.equal(bridge.commands("search_log_files").length, 0, "without a search the files are not read");
    const files = () => page.evaluate(() => ({
      hidden: document.getElementById("logs-files").hidden,
      status: document.getElementById("logs-files-status").textContent,
      matches: [...document.querySelectorAll("#logs-file-matches li")].map((item) => [item.children[0].textContent, item.children[1].textContent]),
      marks: [...document.querySelectorAll("#logs-file-matches mark")].map((mark) => mark.textContent),
    }));
    const search = async (text) => {
      await page.getByRole("searchbox", { name: "Search the log" }).fill(text);
      await page.clock.runFor(150);
    };
    await search("error");
    await bridge.heard("search_log_files", 1);
    assert.deepEqual(asked.map((ask) => ask.search), ["error"]);
    assert.equal((await files()).status, "Searching the older lines in the log files for “error”…");
    asked[0].answer.answer({
      matches: [
        { source: "server", file: "apps-server.log", line: 981000, stamp: "10:00:01", text: "[10:00:01] ERROR <b>one</b> Bearer REDACTED" },
        { source: "shell", file: "app.log.1", line: 7, stamp: "10:00:02", text: "[10:00:02] an error" },
      ],
      matching: 1234,
      files: [
        { source: "server", file: "apps-server.log", lines: 999999, complete: false },
        { source: "shell", file: "app.log.1", lines: 12, complete: true },
        { source: "shell", file: "app.log", lines: 0, complete: true },
      ],
      cancelled: false,
    });
    await page.waitForFunction(() => document.querySelectorAll("#logs-file-matches li").length === 2);
    assert.deepEqual(await files(), {
      hidden: false,
      status: "1,234 older lines in the log files match “error”; the oldest 2 are shown. "
        + "Searched 1,000,011 lines (999,999 of apps-server.log, 12 of app.log.1). Not searched to the end: apps-server.log.",
      matches: [["apps-server.log:981000", "[10:00:01] ERROR <b>one</b> Bearer REDACTED"], ["app.log.1:7", "[10:00:02] an error"]],
      marks: ["ERROR", "error"],
    });
    // A sort, a refresh and a poll keep the search: the files are not read again.
    await page.getByRole("button", { name: "Source" }).click();
    await page.clock.runFor(1000);
    await answered(page, bridge, 4);
    assert.equal(bridge.commands("search_log_files").length, 1);

    // A new search while the files are still read for the last one ends that read, and its answer is dropped.
    await search("warn");
    await bridge.heard("search_log_files", 2);
    await search("fail");
    await bridge.heard("search_log_files", 4);
    assert.deepEqual(asked.map((ask) => ask.search), ["error", "warn", null, "fail"]);
    asked[1].answer.answer({ matches: [{ source: "app", file: "apps.log", line: 1, stamp: "", text: "warn" }], matching: 1, files: [], cancelled: true });
    asked[3].answer.answer({ matches: [], matching: 0, files: [{ source: "server", file: "apps-server.log", lines: 1, complete: true }], cancelled: false });
    await page.waitForFunction(() => document.getElementById("logs-files-status").textContent.startsWith("No older"));
    assert.deepEqual(await files(), {
      hidden: false, status: "No older line in the log files matches “fail”. Searched 1 line (1 of apps-server.log).", matches: [], marks: [],
    });

    // Cleared, or over a buffer that holds every line, the files are not asked.
    await search("");
    assert.equal((await files()).hidden, true);
    log.dropped = false;
    await search("fine");
    await rowCount(page, 4);
    assert.equal(bridge.commands("search_log_files").length, 4);
    assert.equal((await files()).hidden, true);
    await context.close();
  });

  test("a failed search of the log files says so in their place", async () => {
    const log = new FakeLog().add(3);
    log.dropped = true;
    const bridge = new Bridge().refuse("search_log_files", "could not read /logs/apps-server.log: Permission denied");
    const { page, context } = await openLogs({ log, bridge });
    await rowCount(page, 3);
    await page.getByRole("searchbox", { name: "Search the log" }).fill("statement");
    await page.clock.runFor(150);
    await page.waitForFunction(() => document.getElementById("logs-files-status").textContent.startsWith("could not"));
    assert.equal(await page.locator("#logs-file-matches li").count(), 0);
    await context.close();
  });

  test("a heading press turns its own column and starts another ascending, asking anew each time", async () => {
    const { page, context, bridge } = await openLogs({ log: new FakeLog().add(6) });
    await rowCount(page, 6);
    const headers = () => page.evaluate(() => [...document.querySelectorAll(".logs-table th")]
      .map((cell) => `${cell.dataset.column}:${cell.getAttribute("aria-sort") ?? "-"}:${cell.querySelector(".list-table-sort").textContent}`));
    assert.deepEqual(await headers(), ["source:-:", "stamp:ascending:↑", "message:-:"]);
    const steps = [
      ["Timestamp", { sort: "stamp", descending: true }, ["source:-:", "stamp:descending:↓", "message:-:"]],
      ["Source", { sort: "source", descending: false }, ["source:ascending:↑", "stamp:-:", "message:-:"]],
      ["Source", { sort: "source", descending: true }, ["source:descending:↓", "stamp:-:", "message:-:"]],
    ];
    for (const [index, [column, asked, marked]] of steps.entries()) {
      await page.getByRole("button", { name: column }).click();
      await answered(page, bridge, index + 2);
      const { sort, descending, after, before } = reads(bridge)[index + 1];
      assert.deepEqual({ sort, descending, after, before }, { ...asked, after: undefined, before: undefined }, column);
      assert.deepEqual(await headers(), marked, column);
    }
    assert.deepEqual((await page.evaluate(() => [...document.querySelectorAll("#logs-rows .logs-col-source")].map((cell) => cell.textContent))),
      ["shell", "shell", "server", "server", "app", "app"]);
    await context.close();
  });

  test("reopening clears the search and returns to the starting order", async () => {
    const { page, context, bridge } = await openLogs({ log: new FakeLog().add(4) });
    await rowCount(page, 4);
    await page.getByRole("button", { name: "Message" }).click();
    await page.getByRole("searchbox", { name: "Search the log" }).fill("statement 2");
    await page.clock.runFor(150);
    await rowCount(page, 1);
    await page.evaluate(() => window.logs.host.open());
    await rowCount(page, 4);
    const last = reads(bridge).at(-1);
    assert.deepEqual([last.search, last.sort, last.descending], [null, "stamp", false]);
    assert.equal(await page.getByRole("searchbox", { name: "Search the log" }).inputValue(), "");
    assert.equal(await page.evaluate(() => window.logs.state.created), 1);
    await context.close();
  });
});

describe("what a line holds", () => {
  test("a line of a megabyte is cut to what the view lays out, saying how much is left out, and stays within the width", async () => {
    const log = new FakeLog().add(2, (n) => (n === 1 ? `${"é".repeat(1999)}😀${"x".repeat(1048576)}` : `short\n${"y".repeat(2500)}`));
    const { page, context } = await openLogs({ log });
    await rowCount(page, 2);
    const drawn = await page.evaluate(() => {
      const output = document.querySelector("#logs-output");
      return {
        cells: [...document.querySelectorAll("#logs-rows .logs-col-message")].map((cell) => cell.textContent.length),
        cuts: [...document.querySelectorAll("#logs-rows .log-cut")].map((cut) => cut.textContent),
        overflows: output.scrollWidth > output.clientWidth,
      };
    });
    // The emoji is two halves that are never parted: the line is cut before it.
    assert.deepEqual(drawn.cuts, ["… (1,048,577 more characters not shown)", "… (500 more characters not shown)"]);
    assert.ok(drawn.cells.every((length) => length < 2100), String(drawn.cells));
    assert.equal(drawn.overflows, false);
    await context.close();
  });

  test("a search marks its own letters after a letter that lower-cases longer", async () => {
    // Lower-cased, "İ" is an "i" and a combining dot: one code unit more before the match.
    const log = new FakeLog().add(1, () => "İzmir: error");
    const { page, context } = await openLogs({ log });
    await rowCount(page, 1);
    await page.getByRole("searchbox", { name: "Search the log" }).fill("error");
    await page.clock.runFor(150);
    await page.waitForFunction(() => document.querySelector("#logs-rows mark"));
    const message = await page.evaluate(() => {
      const cell = document.querySelector("#logs-rows .logs-col-message");
      return { text: cell.textContent, marks: [...cell.querySelectorAll("mark")].map((mark) => mark.textContent) };
    });
    assert.deepEqual(message, { text: "İzmir: error", marks: ["error"] });
    await context.close();
  });

  test("escape sequences and bidirectional controls are drawn as signs, not applied, and a search still marks around them", async () => {
    const line = "\u001b[31mred\u001b[0m and \u202eevil.exe\u202c then \u2067ltr\u2069\u0007\u007f\u0085\ttab";
    const log = new FakeLog().add(1, () => line);
    const { page, context } = await openLogs({ log });
    await rowCount(page, 1);
    const cell = () => page.evaluate(() => {
      const message = document.querySelector("#logs-rows .logs-col-message");
      return { text: message.textContent, signs: [...message.querySelectorAll(".log-sign")].map((sign) => sign.textContent),
        marks: [...message.querySelectorAll("mark")].map((mark) => mark.textContent) };
    });
    assert.deepEqual(await cell(), {
      text: "ESC[31mredESC[0m and U+202Eevil.exeU+202C then U+2067ltrU+2069BELDELU+0085\ttab",
      signs: ["ESC", "ESC", "U+202E", "U+202C", "U+2067", "U+2069", "BEL", "DEL", "U+0085"], marks: [],
    });
    await page.getByRole("searchbox", { name: "Search the log" }).fill("m and \u202e");
    await page.clock.runFor(150);
    await page.waitForFunction(() => document.querySelector("#logs-rows mark"));
    assert.deepEqual((await cell()).marks, ["m and U+202E"]);
    await context.close();
  });
});

describe("one read at a time", () => {
  test("a poll during a search read is dropped; searches typed during a read wait, and only the last of them runs", async () => {
    const { page, context, bridge, log } = await openLogs({ log: new FakeLog().add(5) });
    await rowCount(page, 5);
    log.holding = true;
    const search = page.getByRole("searchbox", { name: "Search the log" });
    await search.fill("s");
    await page.clock.runFor(150);
    await bridge.heard("read_server_log", 2);
    await page.clock.runFor(1000);
    for (const text of ["st", "sta", "stat"]) {
      await search.fill(text);
      await page.clock.runFor(150);
    }
    await answered(page, bridge, 2);
    assert.equal(reads(bridge).length, 2, "nothing else is asked while the read runs");
    log.release();
    await bridge.heard("read_server_log", 3);
    log.holding = false;
    log.release();
    await answered(page, bridge, 3);
    await page.clock.runFor(1000);
    await answered(page, bridge, 4);
    assert.deepEqual(reads(bridge).map((args) => [args.search, args.after]),
      [[null, undefined], ["s", undefined], ["stat", undefined], ["stat", 5]]);
    await context.close();
  });

  test("in the page's reads, a held task's failure stays with it and a superseded task never runs", async () => {
    const { page, context } = await openLogs();
    const outcome = await page.evaluate(async () => {
      const reads = new window.logs.SerialReads();
      const ran = [];
      let finish;
      const first = reads.whenFree(() => new Promise((resolve) => {
        finish = resolve;
      }).then(() => ran.push("first")));
      const dropped = reads.ifIdle(() => ran.push("poll"));
      const superseded = reads.whenFree(async () => ran.push("superseded"));
      const failing = reads.whenFree(async () => {
        ran.push("failing");
        throw new Error("held read failed");
      });
      finish();
      const settled = await Promise.allSettled([first, superseded, failing]);
      return { dropped, ran, settled: settled.map((one) => one.status === "fulfilled" ? "fulfilled" : one.reason.message), reading: reads.reading };
    });
    assert.deepEqual(outcome, { dropped: false, ran: ["first", "failing"], settled: ["fulfilled", "fulfilled", "held read failed"], reading: false });
    await context.close();
  });
});

describe("failures and the refresh button", () => {
  const button = (page) => page.evaluate(() => {
    const pressed = document.querySelector(".logs-toolbar .refresh-button");
    return [pressed.dataset.state, pressed.title];
  });

  test("the Refresh button answers only once the read begun after the press has ended", async () => {
    const { page, context, bridge, log } = await openLogs({ log: new FakeLog().add(2) });
    await rowCount(page, 2);
    log.holding = true;
    await page.clock.runFor(1000);
    await bridge.heard("read_server_log", 2);
    await page.getByRole("button", { name: "Refresh the log" }).click();
    assert.deepEqual(await button(page), ["pending", "Refreshing the log…"]);
    log.release();
    await bridge.heard("read_server_log", 3);
    await answered(page, bridge, 3);
    assert.deepEqual(await button(page), ["pending", "Refreshing the log…"], "the poll that was running does not answer the press");
    log.release();
    await page.waitForFunction(() => document.querySelector(".logs-toolbar .refresh-button").dataset.state === "success");
    assert.deepEqual(await button(page), ["success", "Log refreshed"]);
    await page.clock.runFor(1500);
    assert.deepEqual(await button(page), ["idle", "Refresh the log"]);
    await context.close();
  });

  // A full read's failure stands in place of the rows; one that only adds is said beside them.
  for (const { name, failure, said } of [
    { name: "with its words", failure: "log buffer unavailable", said: "log buffer unavailable" },
    { name: "saying nothing", failure: { reason: "io" }, said: "The log could not be read." },
  ]) {
    test(`a failed refresh ${name} empties the table, says so on the button, and a later read takes it down`, async () => {
      const log = new FakeLog().add(3);
      const { page, context, bridge } = await openLogs({ log });
      await rowCount(page, 3);
      const page0 = log.page.bind(log);
      log.page = () => {
        throw new Refusal(failure);
      };
      await page.getByRole("button", { name: "Refresh the log" }).click();
      await page.waitForFunction(() => document.querySelector(".logs-toolbar .refresh-button").dataset.state === "error");
      assert.deepEqual(await button(page), ["error", said]);
      assert.deepEqual(await shown(page), { empty: null, trouble: said, rows: 0, path: DIRECTORY });
      log.page = page0;
      await page.clock.runFor(1000);
      await rowCount(page, 3);
      assert.equal(reads(bridge).at(-1).after, undefined, "with nothing held, the poll reads in full");
      assert.equal((await shown(page)).trouble, null);
      await context.close();
    });
  }

  test("a failed poll keeps the rows and says the failure beside them until a read succeeds", async () => {
    const log = new FakeLog().add(3);
    const { page, context } = await openLogs({ log });
    await rowCount(page, 3);
    const page0 = log.page.bind(log);
    log.page = () => {
      throw new Refusal("server not started");
    };
    await page.clock.runFor(1000);
    await page.waitForSelector("#logs-trouble:not([hidden])");
    assert.deepEqual(await shown(page), { empty: null, trouble: "server not started", rows: 3, path: DIRECTORY });
    log.page = page0;
    log.add(1);
    await page.clock.runFor(1000);
    await rowCount(page, 4);
    assert.equal((await shown(page)).trouble, null);
    await context.close();
  });
});

describe("where the log is shown", () => {
  test("before the shell it stands alone, polls only while shown, and Back takes it down for good", async () => {
    const { page, context, bridge } = await openLogs({ shellUp: false, log: new FakeLog().add(2) });
    await rowCount(page, 2);
    assert.equal(await page.locator("#logs-standalone").isVisible(), true);
    assert.equal(await page.locator("#logs-standalone-view > .logsview.active").count(), 1);
    await page.clock.runFor(1000);
    await answered(page, bridge, 2);
    await page.getByRole("button", { name: "Back" }).click();
    assert.equal(await page.locator("#logs-standalone").isVisible(), false);
    assert.equal(await page.locator(".logsview").count(), 0);
    await page.clock.runFor(3000);
    await answered(page, bridge, 2);
    assert.equal(reads(bridge).length, 2);
    await context.close();
  });

  test("once the shell is up it is the Logs tab, taking the standalone view down, polling only while active", async () => {
    const { page, context, bridge } = await openLogs({ shellUp: false, log: new FakeLog().add(2) });
    await rowCount(page, 2);
    await page.evaluate(() => {
      window.logs.state.shellUp = true;
      window.logs.host.open();
    });
    await answered(page, bridge, 2);
    assert.equal(await page.locator("#logs-standalone").isVisible(), false);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".logsview")].map((view) => view.parentElement.id)), ["tabviews"]);
    assert.equal(await page.locator('#tabs .tab[data-key="logs"] .tab-label').textContent(), "Logs");
    await page.evaluate(() => window.logs.tabs.activate("home"));
    await page.clock.runFor(2000);
    await answered(page, bridge, 2);
    assert.equal(reads(bridge).length, 2, "a tab in the background does not poll");
    await page.evaluate(() => window.logs.tabs.activate("logs"));
    await page.clock.runFor(1000);
    await answered(page, bridge, 3);
    await page.evaluate(() => window.logs.tabs.refresh("logs"));
    await answered(page, bridge, 4);
    assert.deepEqual(reads(bridge).slice(2).map((args) => args.after), [2, undefined]);
    await page.evaluate(() => window.logs.tabs.close("logs"));
    await page.clock.runFor(3000);
    await answered(page, bridge, 4);
    assert.equal(reads(bridge).length, 4, "a closed tab polls no more");
    await page.evaluate(() => window.logs.host.open());
    await rowCount(page, 2);
    assert.equal(await page.evaluate(() => window.logs.state.created), 3, "a closed tab is made anew");
    await context.close();
  });
});

describe("screenshots", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`the log in a tab and standalone, ${colorScheme}`, async () => {
      const log = new FakeLog().add(24, (n) => (n % 7 === 0
        ? `query failed: Binder Error: column "regoin" not found\n  LINE 1: SELECT regoin FROM sales`
        : `GET /app-url?project=finance&name=budget 200 in ${n * 3} ms`));
      log.dropped = true;
      const bridge = new Bridge().answer("search_log_files", {
        matches: [{ source: "server", file: "apps-server.log", line: 981000, stamp: "2026-12-15 23:59:58", text: "[2026-12-15 23:59:58] query failed: IO Error: no such file" }],
        matching: 1,
        files: [{ source: "server", file: "apps-server.log", lines: 980999, complete: true }],
        cancelled: false,
      });
      const { page, context } = await openLogs({ log, shellUp: false, colorScheme, bridge });
      await rowCount(page, 24);
      await suite.harness.screenshot(page, `logs-standalone-${colorScheme}`);
      await page.evaluate(() => {
        window.logs.state.shellUp = true;
        window.logs.host.open();
      });
      await page.getByRole("searchbox", { name: "Search the log" }).fill("error");
      await page.clock.runFor(150);
      await rowCount(page, 3);
      await page.waitForFunction(() => document.querySelectorAll("#logs-file-matches li").length === 1);
      await suite.harness.screenshot(page, `logs-tab-${colorScheme}`);
      await context.close();
    });
  }
});
