// Where a key moves the keyboard to in a row of items.

export class KeyNavigation {
  #previous;
  #next;

  constructor({ previous, next }) {
    this.#previous = previous;
    this.#next = next;
  }

  target(key, at, count) {
    if (key === "Home") {
      return 0;
    }
    if (key === "End") {
      return count - 1;
    }
    if (key === this.#next) {
      return at < 0 ? 0 : (at + 1) % count;
    }
    if (key === this.#previous) {
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    }
    return null;
  }
}
