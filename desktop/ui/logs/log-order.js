// Which end of the log's list is which: the desktop program answers every page in
// display order, so where newer and older entries lie depends on the direction.

import { SortOrder } from "../common/sort-order.js";

export class LogOrder extends SortOrder {
  static starting() {
    return new LogOrder({ column: "stamp", descending: false });
  }

  newest(entries) {
    return this.descending ? entries[0] : entries[entries.length - 1];
  }

  oldest(entries) {
    return this.descending ? entries[entries.length - 1] : entries[0];
  }

  joinNewer(held, page) {
    return this.descending ? [...page, ...held] : [...held, ...page];
  }

  joinOlder(held, page) {
    return this.descending ? [...held, ...page] : [...page, ...held];
  }

  // The end of the table that new rows extend.
  get newEnd() {
    return this.descending ? "start" : "end";
  }

  // The end of the scrolling view that holds older entries.
  get olderEdge() {
    return this.descending ? "bottom" : "top";
  }

  get newestEdge() {
    return this.descending ? "top" : "bottom";
  }
}
