// A row of items wider than its space, scrolled sideways by paging buttons and the wheel.

import { Motion } from "../common/motion.js";

const PAGE_SHARE = 0.8;

export class ScrollStrip {
  #viewport;
  #previous;
  #next;
  #motion;
  #wanted = null;
  #aim = null;

  constructor({ viewport, previous, next, motion = new Motion() }) {
    this.#viewport = viewport;
    this.#previous = previous;
    this.#next = next;
    this.#motion = motion;
    previous.addEventListener("click", () => this.#page(-1));
    next.addEventListener("click", () => this.#page(1));
    viewport.addEventListener("scroll", () => this.update(), { passive: true });
    viewport.addEventListener("wheel", (event) => this.#wheeled(event), { passive: false });
    new ResizeObserver(() => this.update()).observe(viewport);
  }

  #overflows() {
    const row = this.#viewport;
    return row.scrollWidth - row.clientWidth > 1;
  }

  update() {
    const row = this.#viewport;
    const overflows = this.#overflows();
    const before = row.scrollLeft > 0;
    const after = row.scrollLeft + row.clientWidth < row.scrollWidth - 1;
    this.#previous.hidden = !overflows;
    this.#next.hidden = !overflows;
    this.#previous.disabled = !before;
    this.#next.disabled = !after;
    row.dataset.more = [before && "start", after && "end"].filter(Boolean).join(" ");
    // The row's width settles here, so an item waiting to be revealed is looked at again.
    this.#lookAtWanted();
  }

  reveal(item) {
    this.#wanted = item;
    this.#aim = null;
    this.#lookAtWanted();
    // A row that has just gained the item cannot scroll to it before the new width is laid out.
    requestAnimationFrame(() => this.#lookAtWanted());
  }

  #forget() {
    this.#wanted = null;
    this.#aim = null;
  }

  #lookAtWanted() {
    const item = this.#wanted;
    if (!item) {
      return;
    }
    if (!item.isConnected) {
      this.#forget();
      return;
    }
    const row = this.#viewport;
    const visible = row.clientWidth;
    const start = item.offsetLeft;
    const end = start + item.offsetWidth;
    let target = null;
    if (item.offsetWidth >= visible || start < row.scrollLeft) {
      target = start;
    } else if (end > row.scrollLeft + visible) {
      target = end - visible;
    }
    if (target === null || Math.round(target) === Math.round(row.scrollLeft)) {
      this.#forget();
      return;
    }
    const aim = { target: Math.round(target), room: Math.round(row.scrollWidth - visible) };
    // Re-aiming on every scroll step would restart the run and never arrive.
    if (this.#aim && this.#aim.target === aim.target && this.#aim.room === aim.room) {
      return;
    }
    this.#aim = aim;
    row.scrollTo({ left: target, behavior: this.#behaviour() });
  }

  #page(direction) {
    this.#forget();
    const row = this.#viewport;
    row.scrollBy({ left: direction * PAGE_SHARE * row.clientWidth, behavior: this.#behaviour() });
  }

  #wheeled(event) {
    if (!this.#overflows() || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) {
      return;
    }
    this.#forget();
    event.preventDefault();
    this.#viewport.scrollLeft += event.deltaY;
  }

  #behaviour() {
    return this.#motion.wanted ? "smooth" : "auto";
  }
}
