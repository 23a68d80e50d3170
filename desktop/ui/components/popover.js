// A panel floating under the control that opened it, or where a right-click happened:
// every menu's surface. Popovers agree among themselves which stays open and which
// one an Escape closes.

import { isOnTop, placeFloating } from "../common/dom.js";
import { KeyNavigation } from "../common/key-navigation.js";

const OPENED = "tolvane-popover-opened";
const OPEN_PANELS = "[data-popover]:not([hidden])";
const LANDMARKS = "main, aside, [role='dialog']";
const MENU_KEYS = new KeyNavigation({ previous: "ArrowUp", next: "ArrowDown" });
// Each panel's last anchor, kept past its close: a dialog opened from a menu's item
// gives the keyboard back to the control that opened the menu, not to the hidden item.
const lastAnchors = new WeakMap();
const heldTitles = new WeakMap();

function setExpanded(anchor, expanded) {
  if (anchor?.hasAttribute("aria-haspopup")) {
    anchor.setAttribute("aria-expanded", String(expanded));
  }
  if (expanded) {
    holdTitle(anchor);
  } else {
    giveTitleBack(anchor);
  }
}

// A tooltip would lie over the menu its control just opened: the control keeps it back while the menu is open,
// and a control named by its tooltip alone keeps that name.
function holdTitle(anchor) {
  if (!anchor?.hasAttribute("title") || heldTitles.has(anchor)) {
    return;
  }
  const namedByTitle = !anchor.hasAttribute("aria-label") && anchor.textContent.trim() === "";
  heldTitles.set(anchor, { title: anchor.title, namedByTitle });
  if (namedByTitle) {
    anchor.setAttribute("aria-label", anchor.title);
  }
  anchor.removeAttribute("title");
}

// A title set meanwhile is newer than the one held.
function giveTitleBack(anchor) {
  const held = anchor ? heldTitles.get(anchor) : undefined;
  if (!held) {
    return;
  }
  heldTitles.delete(anchor);
  if (held.namedByTitle) {
    anchor.removeAttribute("aria-label");
  }
  if (!anchor.hasAttribute("title")) {
    anchor.title = held.title;
  }
}

export class Popover {
  #align;
  #onClose;
  #anchor = null;
  #point = null;
  #anchorToggles = true;

  constructor({ className = "", align = "start", onClose = () => {} } = {}) {
    this.#align = align;
    this.#onClose = onClose;
    this.element = document.createElement("div");
    this.element.className = className;
    this.element.setAttribute("role", "menu");
    this.element.setAttribute("data-popover", "");
    this.element.hidden = true;
    document.body.append(this.element);
    document.addEventListener(OPENED, (event) => this.#anotherOpened(event.detail));
    // Seen on the way in, so a click that a control stops from spreading still counts.
    document.addEventListener("click", (event) => this.#clickedSomewhere(event.target), true);
    // A click into an app's frame never reaches the page: the window only loses the focus.
    window.addEventListener("blur", () => this.#closeIfOpen());
    document.addEventListener("keydown", (event) => this.#keyPressed(event));
  }

  // The control that last opened the popover whose panel holds `inside`, or null.
  static anchorOf(inside) {
    const panel = inside?.closest?.("[data-popover]");
    return panel ? lastAnchors.get(panel) ?? null : null;
  }

  get isOpen() {
    return !this.element.hidden;
  }

  holds(anchor) {
    return this.isOpen && this.#anchor === anchor;
  }

  open(anchor, { anchorToggles = true } = {}) {
    this.#show(anchor, null, anchorToggles);
  }

  openAt(point, anchor) {
    this.#show(anchor, point, true);
  }

  refit() {
    if (this.isOpen) {
      this.#place();
    }
  }

  close({ refocus = false } = {}) {
    const anchor = this.#anchor;
    this.element.hidden = true;
    this.#anchor = null;
    this.#point = null;
    setExpanded(anchor, false);
    if (refocus) {
      anchor?.focus();
    }
    this.#onClose();
  }

  #show(anchor, point, anchorToggles) {
    document.dispatchEvent(new CustomEvent(OPENED, { detail: { panel: this.element, anchor } }));
    // The last one opened lies on top of the others at the same stacking level; it joins the part
    // of the page (a landmark) its control belongs to, where a screen reader looks for it.
    (anchor?.closest(LANDMARKS) ?? document.body).append(this.element);
    if (this.#anchor !== anchor) {
      setExpanded(this.#anchor, false);
    }
    this.#anchor = anchor;
    lastAnchors.set(this.element, anchor);
    this.#point = point;
    this.#anchorToggles = anchorToggles;
    setExpanded(anchor, true);
    this.element.hidden = false;
    this.#place();
  }

  #place() {
    placeFloating(this.element, { anchor: this.#anchor, point: this.#point, align: this.#align });
  }

  #closeIfOpen() {
    if (this.isOpen) {
      this.close();
    }
  }

  #anotherOpened({ panel, anchor }) {
    // Only a panel that the new one was opened from stays up.
    if (panel !== this.element && !this.element.contains(anchor)) {
      this.#closeIfOpen();
    }
  }

  #clickedSomewhere(target) {
    if (!this.isOpen || this.element.contains(target)) {
      return;
    }
    if (this.#anchorToggles && this.#anchor?.contains(target)) {
      return;
    }
    this.close();
  }

  #keyPressed(event) {
    if (!this.isOpen || event.defaultPrevented) {
      return;
    }
    if (event.key === "Escape") {
      if (isOnTop(this.element, OPEN_PANELS)) {
        event.preventDefault();
        this.close({ refocus: true });
      }
      return;
    }
    this.#moveAmongItems(event);
  }

  #moveAmongItems(event) {
    const at = document.activeElement;
    if (!this.element.contains(at) && at !== this.#anchor) {
      return;
    }
    const items = [...this.element.querySelectorAll('[role^="menuitem"]')]
      .filter((item) => !item.disabled && !item.hidden);
    if (items.length === 0) {
      return;
    }
    const target = MENU_KEYS.target(event.key, items.indexOf(at), items.length);
    if (target !== null) {
      event.preventDefault();
      items[target].focus();
    }
  }
}
