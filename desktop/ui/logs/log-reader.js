// The log, as the desktop program reads it from its buffer.

const PAGE_SIZE = 300;

export class LogReader {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  newest(query) {
    return this.#read(query);
  }

  after(sequence, query) {
    return this.#read(query, { after: sequence });
  }

  before(sequence, query) {
    return this.#read(query, { before: sequence });
  }

  first(query) {
    return this.#read(query, { first: true });
  }

  // The older lines of the log files on disk that match; a search of nothing ends the one running.
  searchFiles(search) {
    return this.#invoke("search_log_files", { search: search || null });
  }

  #read({ search, order }, anchor = {}) {
    return this.#invoke("read_server_log", {
      search: search || null,
      sort: order.column,
      descending: order.descending,
      limit: PAGE_SIZE,
      ...anchor,
    });
  }
}
