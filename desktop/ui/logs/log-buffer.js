// The slice of the log the view holds, in display order.

export class LogBuffer {
  entries = [];
  moreBefore = false;
  #order;

  constructor(order) {
    this.#order = order;
  }

  get held() {
    return this.entries.length > 0;
  }

  get newest() {
    return this.#order.newest(this.entries);
  }

  get oldest() {
    return this.#order.oldest(this.entries);
  }

  // What is held was ordered by the desktop program and cannot be re-sorted here.
  reorder(order) {
    this.#order = order;
    this.empty();
  }

  empty() {
    this.entries = [];
    this.moreBefore = false;
  }

  replace(page) {
    this.entries = [...page.entries];
    this.moreBefore = Boolean(page.more_before);
  }

  addNewer(page) {
    this.entries = this.#order.joinNewer(this.entries, page.entries);
  }

  addOlder(page) {
    this.entries = this.#order.joinOlder(this.entries, page.entries);
    this.moreBefore = Boolean(page.more_before);
  }
}
