// One text kept across launches in the web view's local storage.

export class StoredValue {
  #storage;

  constructor({ storage, key, fallback = null }) {
    this.#storage = storage;
    this.key = key;
    this.fallback = fallback;
  }

  // Resolved on use, so that making a stored value never touches storage.
  get storage() {
    return this.#storage ?? globalThis.localStorage;
  }

  get value() {
    const stored = this.storage.getItem(this.key);
    return stored === null ? this.fallback : stored;
  }

  keep(value) {
    if (value === null) {
      this.storage.removeItem(this.key);
    } else {
      this.storage.setItem(this.key, String(value));
    }
  }
}
