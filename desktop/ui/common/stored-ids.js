// A set of ids kept across launches; a convenience, so storage that is refused,
// full or garbled reads as the empty set and a failed write is dropped.

import { StoredValue } from "./stored-value.js";

export class StoredIds {
  #stored;

  constructor({ storage, key }) {
    this.#stored = new StoredValue({ storage, key });
  }

  get value() {
    try {
      const parsed = JSON.parse(this.#stored.value);
      return new Set(Array.isArray(parsed) ? parsed.filter((id) => typeof id === "string") : []);
    } catch {
      return new Set();
    }
  }

  keep(ids) {
    try {
      this.#stored.keep(JSON.stringify([...ids]));
    } catch {
      // What it remembers is a convenience: nothing to tell the reader.
    }
  }
}
