// Decides when each read of the log runs and what it does with the answer: full
// refreshes, polls for what was appended, older pages as the reader scrolls, searches
// and sorts.

import { LogBuffer } from "./log-buffer.js";
import { LogOrder } from "./log-order.js";
import { LogReader } from "./log-reader.js";
import { LogsView } from "./logs-view.js";
import { ScrollEnds } from "./scroll-ends.js";
import { SerialReads } from "./serial-reads.js";

const POLL_INTERVAL_MS = 1000;
const SEARCH_PAUSE_MS = 150;
const PAGING_MARGIN_PX = 80;
const FOLLOWING_MARGIN_PX = 40;

export class LogsTab {
  #view;
  #reader;
  #visible;
  #reads = new SerialReads();
  #order = LogOrder.starting();
  #buffer = new LogBuffer(this.#order);
  #search = "";
  #searchPause = null;
  #following = null;
  #reportNext = false;
  // Whether the last answer said the buffer holds every line of the log files.
  #holdsAll = true;
  // The search the log files were asked for, the count of asks (an answer to an earlier one is dropped), and
  // whether the newest ask is still running.
  #filesSearch = null;
  #fileAsks = 0;
  #filesRunning = false;

  static create({ document, invoke, tabKey, visible }) {
    const tab = new LogsTab({ reader: new LogReader({ invoke }), visible });
    tab.#view = new LogsView({
      document, tabKey,
      handlers: {
        search: (text) => tab.#searched(text),
        sort: (column) => tab.#sorted(column),
        scroll: () => tab.#scrolled(),
        top: () => tab.#toTop(),
        refresh: () => tab.refresh({ reported: true }),
      },
    });
    return tab;
  }

  constructor({ reader, visible }) {
    this.#reader = reader;
    this.#visible = visible;
  }

  get element() {
    return this.#view.element;
  }

  open() {
    this.#view.clearSearch();
    this.#search = "";
    this.#cancelSearch();
    this.#endFileSearch();
    this.#reorder(LogOrder.starting());
    this.#view.show([], { search: "" });
    this.refresh();
    clearInterval(this.#following);
    this.#following = setInterval(() => {
      if (this.#visible()) {
        this.poll();
      }
    }, POLL_INTERVAL_MS);
  }

  // Everything that could still fire after the view is gone.
  close() {
    clearInterval(this.#following);
    this.#following = null;
    this.#cancelSearch();
    this.#endFileSearch();
  }

  refresh({ jump = true, reported = false } = {}) {
    if (reported) {
      this.#view.refreshing();
      this.#reportNext = true;
    }
    return this.#reads.whenFree(() => this.#fullRead(jump));
  }

  poll() {
    if (!this.#buffer.held) {
      // Following needs an entry to follow from.
      this.refresh();
      return;
    }
    const following = this.#ends.nearNewest(this.#view.metrics(), FOLLOWING_MARGIN_PX);
    this.#reads.ifIdle(() => this.#read(() => this.#reader.after(this.#buffer.newest.sequence, this.#query), {
      keeping: true,
      answered: (page) => {
        if (page.entries.length === 0) {
          return;
        }
        this.#buffer.addNewer(page);
        this.#view.show(this.#buffer.entries, { search: this.#search, extending: this.#order.newEnd });
        if (following) {
          this.#jumpToNewest();
        }
      },
    }));
  }

  get #query() {
    return { search: this.#search, order: this.#order };
  }

  get #ends() {
    return new ScrollEnds(this.#order);
  }

  async #fullRead(jump) {
    const reporting = this.#reportNext;
    this.#reportNext = false;
    const outcome = await this.#read(() => this.#reader.newest(this.#query), {
      keeping: false,
      answered: (page) => {
        this.#buffer.replace(page);
        this.#view.markSorted(this.#order);
        this.#view.show(this.#buffer.entries, { search: this.#search });
        if (jump) {
          this.#jumpToNewest();
        }
        this.#searchFiles();
      },
    });
    if (reporting) {
      this.#view.refreshed(outcome.failed ? outcome.failure ?? "" : null);
    }
    return outcome;
  }

  // Every answer puts its folder in the toolbar; a lost anchor starts again from the newest page.
  async #read(ask, { keeping, answered }) {
    let page;
    try {
      page = await ask();
    } catch (failure) {
      if (keeping) {
        this.#view.showTrouble(failure);
      } else {
        this.#buffer.empty();
        this.#view.showError(failure);
      }
      return { failed: true, failure };
    }
    this.#view.showDirectory(page.directory);
    this.#view.showHeld(page);
    this.#holdsAll = page.holds_all ?? true;
    if (keeping && page.anchor_lost) {
      this.#restart();
    } else {
      answered(page);
    }
    return { failed: false };
  }

  // Every later poll would ask from a lost anchor and be told nothing, looking live.
  #restart() {
    this.#buffer.empty();
    this.#reads.schedule(() => this.#fullRead(false));
  }

  #scrolled() {
    const metrics = this.#view.metrics();
    if (!this.#buffer.held || !this.#buffer.moreBefore || !this.#ends.nearOlder(metrics, PAGING_MARGIN_PX)) {
      return;
    }
    const fromBottom = metrics.height - metrics.top;
    this.#reads.ifIdle(() => this.#read(() => this.#reader.before(this.#buffer.oldest.sequence, this.#query), {
      keeping: true,
      answered: (page) => {
        if (page.entries.length === 0) {
          this.#buffer.moreBefore = false;
          return;
        }
        this.#buffer.addOlder(page);
        this.#view.show(this.#buffer.entries, { search: this.#search });
        // Keep the line being read in place: in ascending order the rows came in above it.
        if (!this.#order.descending) {
          this.#view.scrollTo(this.#view.metrics().height - fromBottom);
        }
      },
    }));
  }

  // The first line of the order: in ascending order the oldest entry held, which the pages hold only when asked.
  #toTop() {
    if (this.#order.descending) {
      this.refresh();
      return;
    }
    this.#reads.whenFree(() => this.#read(() => this.#reader.first(this.#query), {
      keeping: false,
      answered: (page) => {
        this.#buffer.replace(page);
        this.#view.show(this.#buffer.entries, { search: this.#search });
        this.#view.scrollTo(0);
      },
    }));
  }

  #searched(text) {
    if (text !== this.#search) {
      this.#endFileSearch();
    }
    this.#search = text;
    this.#cancelSearch();
    this.#searchPause = setTimeout(() => {
      this.#searchPause = null;
      this.refresh();
    }, SEARCH_PAUSE_MS);
  }

  #sorted(column) {
    this.#reorder(this.#order.clicked(column));
    this.refresh();
  }

  #reorder(order) {
    this.#order = order;
    this.#buffer.reorder(order);
    this.#view.markSorted(order);
  }

  // The buffer's own search misses the lines it no longer holds: the desktop program looks for them in the files.
  #searchFiles() {
    const search = this.#search;
    if (!search || this.#holdsAll || search === this.#filesSearch) {
      return;
    }
    this.#filesSearch = search;
    const asked = ++this.#fileAsks;
    this.#filesRunning = true;
    this.#view.showFileSearch({ search });
    const settled = (shown) => {
      if (asked === this.#fileAsks) {
        this.#filesRunning = false;
        this.#view.showFileSearch({ search, ...shown });
      }
    };
    this.#reader.searchFiles(search).then((found) => settled({ found }), (failure) => settled({ failure }));
  }

  #endFileSearch() {
    if (this.#filesSearch === null) {
      return;
    }
    this.#filesSearch = null;
    this.#fileAsks++;
    this.#view.showFileSearch(null);
    if (this.#filesRunning) {
      this.#filesRunning = false;
      this.#reader.searchFiles(null).catch(() => {});
    }
  }

  #cancelSearch() {
    clearTimeout(this.#searchPause);
    this.#searchPause = null;
  }

  #jumpToNewest() {
    this.#view.scrollTo(this.#ends.newestTop(this.#view.metrics()));
  }
}
