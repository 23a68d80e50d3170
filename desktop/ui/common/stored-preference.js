// One of a few offered choices, kept across launches.

import { StoredValue } from "./stored-value.js";

export class StoredPreference {
  #stored;

  constructor({ storage, key, choices, fallback = choices[0] }) {
    this.#stored = new StoredValue({ storage, key });
    this.choices = choices;
    this.fallback = fallback;
  }

  get value() {
    const stored = this.#stored.value;
    return this.choices.includes(stored) ? stored : this.fallback;
  }

  choose(value) {
    if (this.choices.includes(value)) {
      this.#stored.keep(value);
    }
  }
}
