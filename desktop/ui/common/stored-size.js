// A size in pixels within bounds, kept across launches.

import { StoredValue } from "./stored-value.js";

export class StoredSize {
  #stored;

  constructor({ storage, key, fallback, min, max }) {
    this.#stored = new StoredValue({ storage, key });
    this.fallback = fallback;
    this.min = min;
    this.max = max;
  }

  get value() {
    const text = this.#stored.value;
    const size = text === null ? 0 : Number(text);
    // A size kept before a bound moved reads as the fallback, not as the nearest bound.
    if (!Number.isFinite(size) || size === 0 || this.clamped(size) !== size) {
      return this.clamped(this.fallback);
    }
    return size;
  }

  clamped(size) {
    return Math.min(this.max, Math.max(this.min, size));
  }

  keep(size) {
    this.#stored.keep(this.clamped(size));
  }
}
