// A dialog over the dimmed page: title, content, answer buttons.

import { element as part, isOnTop, showWithNames } from "../common/dom.js";
import { Motion } from "../common/motion.js";
import { closeButton } from "./close-button.js";
import { OverlayLife } from "./overlay-life.js";
import { Popover } from "./popover.js";

const FADE_MS = 140;
const FADE_IN = [{ opacity: 0, transform: "translateY(6px) scale(0.985)" }, { opacity: 1, transform: "none" }];
const FADE_OUT = [{ opacity: 1 }, { opacity: 0 }];
const SHOWN_BACKDROPS = ".modal-backdrop:not([hidden]):not(.modal-leaving)";
const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]";
// What the dialogs made inert, so that only those are given back.
const madeInert = new Set();

// Everything but the dialog on top (and the menus it may open) takes no keys and no
// pointer while any dialog is up.
function holdPageBehind() {
  const top = [...document.querySelectorAll(SHOWN_BACKDROPS)].pop() ?? null;
  for (const held of madeInert) {
    if (!top || held === top) {
      held.inert = false;
      madeInert.delete(held);
    }
  }
  if (!top) {
    return;
  }
  for (const child of document.body.children) {
    if (child !== top && !child.inert && !child.hasAttribute("data-popover")) {
      child.inert = true;
      madeInert.add(child);
    }
  }
}

function tabStops(within) {
  return [...within.querySelectorAll(FOCUSABLE)]
    .filter((found) => found.tabIndex >= 0 && !found.disabled && found.getClientRects().length > 0);
}

// The element to give the keyboard back to: a menu's item stands for the control that opened the menu.
function openerOf(focused) {
  if (focused === document.body) {
    return null;
  }
  return Popover.anchorOf(focused) ?? focused;
}

export class Modal {
  #life;
  #dialog = part("div", "modal");
  #title = part("strong", "modal-title");
  #close = null;
  #body = part("div", "modal-body");
  #actions = part("div", "modal-actions");

  constructor({ id = null, title = "", compact = false, closable = true, onClose = () => {}, motion = new Motion() } = {}) {
    this.element = part("div", "modal-backdrop");
    this.#life = new OverlayLife({ element: this.element, animated: this.#dialog, motion, onClose });
    if (id) {
      this.element.id = id;
    }
    this.element.hidden = true;
    this.#dialog.classList.toggle("modal-compact", compact);
    this.#dialog.setAttribute("role", "dialog");
    this.#dialog.setAttribute("aria-modal", "true");
    const head = part("div", "modal-head");
    head.append(this.#title);
    if (closable) {
      this.#close = closeButton("modal-close", () => this.close());
      head.append(this.#close);
    }
    this.#actions.hidden = true;
    this.#dialog.append(head, this.#body, this.#actions);
    this.element.append(this.#dialog);
    this.says(title);
    document.body.append(this.element);
    this.element.addEventListener("click", (event) => {
      if (event.target === this.element) {
        this.close();
      }
    });
    document.addEventListener("keydown", (event) => this.#keyPressed(event));
    this.#dialog.addEventListener("keydown", (event) => this.#keepTabInside(event));
  }

  get isOpen() {
    return this.#life.isOpen;
  }

  // `names`: the names from outside that the title holds, each shown isolated.
  says(title, names = []) {
    showWithNames(this.#title, title, names);
    // Named by its own title rather than by a document still loading.
    this.#dialog.setAttribute("aria-label", title);
  }

  show(...nodes) {
    this.#body.replaceChildren(...nodes);
  }

  answeredBy(...buttons) {
    this.#actions.replaceChildren(...buttons);
    this.#actions.hidden = buttons.length === 0;
  }

  open({ focus = null } = {}) {
    // The last backdrop in the page is the one on top, which is what Escape asks.
    document.body.append(this.element);
    this.#life.opening(openerOf(document.activeElement));
    this.element.classList.remove("modal-leaving");
    holdPageBehind();
    (focus ?? this.#close)?.focus();
    this.#life.enter(FADE_IN, FADE_MS);
  }

  close() {
    this.#life.close({
      frames: FADE_OUT,
      duration: FADE_MS,
      // Takes no pointer events while leaving, so nothing behind waits for the fade.
      leaving: () => {
        this.element.classList.add("modal-leaving");
        holdPageBehind();
      },
      gone: () => this.element.classList.remove("modal-leaving"),
    });
  }

  // Tab and Shift+Tab wrap around the dialog's own controls.
  #keepTabInside(event) {
    if (event.key !== "Tab") {
      return;
    }
    const stops = tabStops(this.#dialog);
    const at = stops.indexOf(document.activeElement);
    const wrapsTo = event.shiftKey ? (at <= 0 ? stops.length - 1 : null) : (at === stops.length - 1 || at < 0 ? 0 : null);
    if (stops.length === 0 || wrapsTo !== null) {
      event.preventDefault();
      stops[wrapsTo]?.focus();
    }
  }

  #keyPressed(event) {
    if (event.key !== "Escape" || !this.isOpen || event.defaultPrevented) {
      return;
    }
    if (isOnTop(this.element, SHOWN_BACKDROPS)) {
      event.preventDefault();
      this.close();
    }
  }
}
