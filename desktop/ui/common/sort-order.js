// Which column a list is sorted on and which way, and the page's text order.

const TEXT_ORDER = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export class SortOrder {
  constructor({ column = null, descending = false } = {}) {
    this.column = column;
    this.descending = Boolean(descending);
    Object.freeze(this);
  }

  static compare(first, second) {
    return TEXT_ORDER.compare(String(first), String(second));
  }

  clicked(column) {
    const descending = this.sortedOn(column) ? !this.descending : false;
    return new this.constructor({ column, descending });
  }

  sortedOn(column) {
    return this.column !== null && this.column === column;
  }

  sorted(items, valueOf) {
    const copy = [...items];
    if (this.column === null) {
      return copy;
    }
    const sign = this.descending ? -1 : 1;
    // Array sorting is stable, so equal items keep their given order in both directions.
    return copy.sort((a, b) => sign * SortOrder.compare(valueOf(a, this.column), valueOf(b, this.column)));
  }
}
