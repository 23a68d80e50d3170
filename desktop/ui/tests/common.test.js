// The pure utilities and the stored values, run in Node: they decide from their
// arguments and the storage handed in alone.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { CaseBlindSearch } from "../common/case-blind-search.js";
import { KeyNavigation } from "../common/key-navigation.js";
import { Person } from "../common/person.js";
import { Problem } from "../common/problem.js";
import { SortOrder } from "../common/sort-order.js";
import { StoredIds } from "../common/stored-ids.js";
import { StoredPreference } from "../common/stored-preference.js";
import { StoredSize } from "../common/stored-size.js";
import { StoredValue } from "../common/stored-value.js";
import { ServerWords } from "../shell/server-words.js";

class MemoryStorage {
  constructor(entries = {}) {
    this.items = new Map(Object.entries(entries));
  }

  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }

  setItem(key, value) {
    this.items.set(key, String(value));
  }

  removeItem(key) {
    this.items.delete(key);
  }
}

describe("ServerWords", () => {
  test("says an exit status in plain words and a reason without naming the server again", () => {
    // Each case: the way of putting it, the desktop program's text, and what the reader is told.
    const cases = [
      ["exit", "exit status: 3", "it ended with code 3"],
      ["exit", "signal: 9 (SIGKILL)", "it was stopped by signal SIGKILL"],
      ["exit", "signal: 11 (SIGSEGV) (core dumped)", "it was stopped by signal SIGSEGV and left a core dump"],
      ["exit", "signal: 64", "it was stopped by signal 64"],
      ["exit", "ended somehow", "ended somehow"],
      ["reason", "the local server keeps stopping", "it keeps stopping"],
      ["reason", "restart failed: the local server took no token", "it could not be restarted (it took no token)"],
      ["reason", "restart failed: tolvane app serve could not be started", "it could not be restarted (tolvane app serve could not be started)"],
      ["sentence", "the local server keeps stopping", "It keeps stopping"],
      ["sentence", "not restarting the local server: an update is installing", "It was not restarted (an update is installing)"],
    ];
    for (const [way, text, said] of cases) {
      assert.equal(ServerWords[way](text), said, `${way} ${text}`);
    }
  });
});

describe("Problem.saying", () => {
  const cases = [
    ["a text", "could not start", "could not start"],
    ["a text kept untrimmed", "  spaced  ", "  spaced  "],
    ["Error with blanks around it", "  Error ", "fallback"],
    ["an exception with an empty message", new Error(""), "fallback"],
    ["an exception with a message", new TypeError("bad thing"), "bad thing"],
    ["a command failure with a reason and no message", { reason: "expired" }, "fallback"],
    ["a command failure with a message", { reason: "expired", message: "sign in again" }, "sign in again"],
    ["a message of blanks only", { message: "   " }, "fallback"],
    ["a detail list passed over for error", { detail: [{ loc: "x" }], error: "bad field", message: "m" }, "bad field"],
    ["detail before error and message", { detail: "first", error: "second", message: "third" }, "first"],
    ["a number", 42, "42"],
    ["a flag", false, "false"],
    ["a list", ["a", "b"], "a,b"],
    ["an object without a telling member", { code: 3 }, "fallback"],
    ["null", null, "fallback"],
    ["undefined", undefined, "fallback"],
    ["the text null", "null", "fallback"],
  ];
  for (const [name, failure, expected] of cases) {
    test(name, () => assert.equal(Problem.saying(failure, "fallback"), expected));
  }

  test("the fallback defaults to a sentence, and an empty fallback lets the caller choose", () => {
    assert.equal(Problem.saying(null), "Something went wrong.");
    assert.equal(Problem.saying({ reason: "x" }, ""), "");
  });
});

describe("Person", () => {
  const reader = { id: "1", name: "Ada", you: true };
  const named = { id: "2", name: "Grace", you: false };
  const unnamed = { id: "3", name: null, you: false };
  const emptyName = { id: "4", name: "", you: false };

  test("label", () => {
    assert.equal(Person.label(reader), "You");
    assert.equal(Person.label(named), "Grace");
    assert.equal(Person.label(emptyName), null);
    assert.equal(Person.label(unnamed), null);
    assert.equal(Person.label(null), null);
  });

  test("belonging and belongs", () => {
    assert.deepEqual(Person.belonging(reader), { lead: "is yours", name: null });
    assert.deepEqual(Person.belonging(named), { lead: "belongs to", name: "Grace" });
    assert.equal(Person.belongs(named), "belongs to Grace");
    assert.equal(Person.belongs(reader), "is yours");
    for (const nobody of [null, unnamed, emptyName]) {
      assert.equal(Person.belongs(nobody), "belongs to someone you cannot see");
    }
  });

  test("sort keys put the reader first, then names, then the unnamed, then nobody", () => {
    const people = [null, unnamed, { name: "bob" }, reader, { name: "Alice" }];
    const order = new SortOrder({ column: "who" });
    const sorted = order.sorted(people, (who) => Person.sortKey(who));
    assert.deepEqual(sorted, [reader, { name: "Alice" }, { name: "bob" }, unnamed, null]);
  });
});

describe("SortOrder", () => {
  const byName = (item) => item.name;

  test("digit runs compare as numbers", () => {
    const order = new SortOrder({ column: "name" });
    assert.deepEqual(order.sorted([{ name: "app10" }, { name: "app2" }], byName).map(byName), ["app2", "app10"]);
  });

  test("names equal but for case keep their given order in both directions", () => {
    const items = [{ name: "beta", at: 1 }, { name: "Beta", at: 2 }, { name: "alpha", at: 3 }];
    const ascending = new SortOrder({ column: "name" }).sorted(items, byName);
    const descending = new SortOrder({ column: "name", descending: true }).sorted(items, byName);
    assert.deepEqual(ascending.map((item) => item.at), [3, 1, 2]);
    assert.deepEqual(descending.map((item) => item.at), [1, 2, 3]);
  });

  test("sorting leaves the given list as it was, and no column keeps the given order", () => {
    const items = [{ name: "b" }, { name: "a" }];
    new SortOrder({ column: "name" }).sorted(items, byName);
    assert.deepEqual(items.map(byName), ["b", "a"]);
    assert.deepEqual(new SortOrder().sorted(items, byName).map(byName), ["b", "a"]);
  });

  test("a header click reverses the sorted column and starts another ascending, keeping the kind", () => {
    class LogOrder extends SortOrder {}
    const order = new LogOrder({ column: "stamp" });
    const reversed = order.clicked("stamp");
    assert.ok(reversed instanceof LogOrder);
    assert.deepEqual([reversed.column, reversed.descending], ["stamp", true]);
    assert.deepEqual([reversed.clicked("stamp").descending, reversed.clicked("source").descending], [false, false]);
    assert.equal(reversed.clicked("source").column, "source");
    assert.ok(Object.isFrozen(order));
  });
});

describe("CaseBlindSearch", () => {
  // Each case: the search, the text, and what each range found covers in the text.
  const cases = [
    ["error", "Error: an ERROR", ["Error", "ERROR"]],
    ["aa", "aaaaa", ["aa", "aa"]],
    ["", "anything", []],
    ["zzz", "anything", []],
    // Lower-casing "İ" gives two code units: what follows it is still marked where it is.
    ["error", "İzmir: error, Error", ["error", "Error"]],
    ["rep", "İİ Reports", ["Rep"]],
    // A search that matches part of what "İ" became covers the whole letter.
    ["i", "İzmir", ["İ", "i"]],
    ["i\u0307z", "İzmir", ["İz"]],
    ["\u0307", "İİ", ["İ", "İ"]],
    ["mir", "😀İzmir", ["mir"]],
  ];
  for (const [search, text, covered] of cases) {
    test(`${JSON.stringify(search)} in ${JSON.stringify(text)}`, () => {
      const found = new CaseBlindSearch(search);
      assert.deepEqual(found.rangesIn(text).map(([start, end]) => text.slice(start, end)), covered);
      const first = found.firstIn(text);
      assert.deepEqual(first && text.slice(...first), covered[0] ?? null);
    });
  }
});

describe("KeyNavigation.target among five items", () => {
  const menu = new KeyNavigation({ previous: "ArrowUp", next: "ArrowDown" });
  const cases = [
    ["ArrowDown", -1, 0], ["ArrowUp", -1, 4], ["ArrowDown", 4, 0], ["ArrowUp", 0, 4], ["ArrowDown", 1, 2],
    ["Home", 3, 0], ["End", 1, 4], ["Tab", 2, null], ["a", 2, null], ["ArrowLeft", 2, null],
  ];
  for (const [key, at, expected] of cases) {
    test(`${key} from ${at}`, () => assert.equal(menu.target(key, at, 5), expected));
  }
});

describe("stored values", () => {
  const widths = (storage) => new StoredSize({ storage, key: "tolvane-w", fallback: 240, min: 160, max: 480 });

  test("a StoredSize reads the fallback for nothing, zero, non-numbers and sizes out of bounds", () => {
    for (const stored of [undefined, "0", "wide", "600", "100", "Infinity"]) {
      const storage = new MemoryStorage(stored === undefined ? {} : { "tolvane-w": stored });
      assert.equal(widths(storage).value, 240, `stored ${stored}`);
    }
    assert.equal(widths(new MemoryStorage({ "tolvane-w": "300.5" })).value, 300.5);
  });

  test("a StoredSize keeps sizes clamped into its bounds", () => {
    const storage = new MemoryStorage();
    widths(storage).keep(900);
    assert.equal(storage.getItem("tolvane-w"), "480");
    widths(storage).keep(10);
    assert.equal(storage.getItem("tolvane-w"), "160");
  });

  test("a StoredPreference reads its fallback for a withdrawn choice and stores only offered ones", () => {
    const storage = new MemoryStorage({ "tolvane-theme": "sepia" });
    const theme = new StoredPreference({ storage, key: "tolvane-theme", choices: ["system", "light", "dark"] });
    assert.equal(theme.value, "system");
    theme.choose("neon");
    assert.equal(storage.getItem("tolvane-theme"), "sepia");
    theme.choose("dark");
    assert.equal(theme.value, "dark");
  });

  test("a StoredValue reads storage anew on every read and removes its item for null", () => {
    const storage = new MemoryStorage();
    const section = new StoredValue({ storage, key: "tolvane-home-section" });
    assert.equal(section.value, null);
    storage.setItem("tolvane-home-section", "reports");
    assert.equal(section.value, "reports");
    section.keep(7);
    assert.equal(storage.getItem("tolvane-home-section"), "7");
    section.keep(null);
    assert.equal(storage.items.has("tolvane-home-section"), false);
  });

  test("a StoredIds reads garbled content as the empty set and keeps only texts", () => {
    const read = (stored) => [...new StoredIds({ storage: new MemoryStorage({ "tolvane-ids": stored }), key: "tolvane-ids" }).value];
    assert.deepEqual(read("{not json"), []);
    assert.deepEqual(read("5"), []);
    assert.deepEqual(read('["a","b",3]'), ["a", "b"]);
    assert.deepEqual([...new StoredIds({ storage: new MemoryStorage(), key: "tolvane-ids" }).value], []);
  });

  test("a StoredIds survives storage that refuses reads and writes", () => {
    const refusing = { getItem: () => { throw new Error("refused"); }, setItem: () => { throw new Error("refused"); } };
    const ids = new StoredIds({ storage: refusing, key: "tolvane-ids" });
    assert.deepEqual([...ids.value], []);
    assert.doesNotThrow(() => ids.keep(new Set(["a"])));
    const storage = new MemoryStorage();
    new StoredIds({ storage, key: "tolvane-ids" }).keep(new Set(["x", "y"]));
    assert.equal(storage.getItem("tolvane-ids"), '["x","y"]');
  });

  test("nothing is read at construction", () => {
    const refusing = { getItem: () => { throw new Error("refused"); } };
    assert.doesNotThrow(() => new StoredValue({ storage: refusing, key: "tolvane-x" }));
    assert.doesNotThrow(() => widths(refusing));
    assert.throws(() => widths(refusing).value, /refused/);
  });
});
