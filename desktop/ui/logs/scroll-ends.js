// Where the reader is, in terms of the order: how far from the newest end and from
// the end that holds older entries. Metrics are the scrolling area's
// { top, height, visible }.

function fromEdge(edge, { top, height, visible }) {
  return edge === "top" ? top : height - visible - top;
}

export class ScrollEnds {
  #order;

  constructor(order) {
    this.#order = order;
  }

  nearNewest(metrics, margin) {
    return fromEdge(this.#order.newestEdge, metrics) <= margin;
  }

  nearOlder(metrics, margin) {
    return fromEdge(this.#order.olderEdge, metrics) <= margin;
  }

  // The scroll position that shows the newest end.
  newestTop({ height, visible }) {
    return this.#order.newestEdge === "top" ? 0 : Math.max(0, height - visible);
  }
}
