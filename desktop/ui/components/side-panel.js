// A panel beside the page, with tabs, a resizable inner edge and a remembered width;
// the page behind it stays usable.

import { element as part } from "../common/dom.js";
import { KeyNavigation } from "../common/key-navigation.js";
import { Motion } from "../common/motion.js";
import { closeButton } from "./close-button.js";
import { OverlayLife } from "./overlay-life.js";
import { ResizeEdge } from "./resize-edge.js";

const SLIDE_MS = 180;
const SLIDE_IN = [{ transform: "translateX(100%)" }, { transform: "none" }];
const SLIDE_OUT = [...SLIDE_IN].reverse();
const TAB_KEYS = new KeyNavigation({ previous: "ArrowLeft", next: "ArrowRight" });

export class SidePanel {
  #onTab;
  #life;
  #head = part("div", "side-panel-head");
  #title = part("strong", "side-panel-title");
  #mark = null;
  #close;
  #strip = part("div", "side-panel-tabs");
  #tabs = new Map();
  #body = part("div", "side-panel-body");
  #pressedInside = false;

  constructor({ id = null, title = "", width, tabs = null, onTab = () => {}, onClose = () => {}, motion = new Motion() }) {
    this.#onTab = onTab;
    this.element = part("aside", "side-panel");
    this.#life = new OverlayLife({ element: this.element, motion, onClose });
    if (id) {
      this.element.id = id;
    }
    this.element.setAttribute("role", "complementary");
    this.element.hidden = true;
    const edge = new ResizeEdge({
      target: this.element, width, edge: "start", label: "Resize the panel", className: "side-panel-handle",
    });
    this.#close = closeButton("side-panel-close", () => this.close());
    this.#head.append(this.#title, this.#close);
    this.#strip.setAttribute("role", "tablist");
    for (const tab of tabs ?? []) {
      this.#strip.append(this.#tabButton(tab));
    }
    this.#strip.addEventListener("keydown", (event) => this.#tabKeyPressed(event));
    this.element.append(edge.element, this.#head, this.#strip, this.#body);
    this.says(title);
    this.offers([...this.#tabs.keys()]);
    document.body.append(this.element);
    document.addEventListener("pointerdown", (event) => {
      this.#pressedInside = this.element.contains(event.target);
    }, true);
    document.addEventListener("click", (event) => this.#clickedSomewhere(event.target), true);
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.isOpen) {
        this.close();
      }
    });
  }

  get isOpen() {
    return this.#life.isOpen;
  }

  says(title, { mark = null } = {}) {
    this.#title.textContent = title;
    this.#title.dir = "auto";
    this.element.setAttribute("aria-label", title);
    this.#mark?.remove();
    this.#mark = mark;
    if (mark) {
      this.#head.prepend(mark);
    }
  }

  show(...nodes) {
    this.#body.replaceChildren(...nodes);
    this.#body.scrollTop = 0;
  }

  showing(key) {
    for (const [tabKey, button] of this.#tabs) {
      button.setAttribute("aria-selected", String(tabKey === key));
    }
  }

  offers(keys) {
    for (const [key, button] of this.#tabs) {
      button.hidden = !keys.includes(key);
    }
    const stripShown = this.#visibleTabs().length >= 2;
    this.#strip.hidden = !stripShown;
    this.element.dataset.tabs = String(stripShown);
  }

  open({ opener = SidePanel.#focused() } = {}) {
    // A panel still on screen, even sliding out, is being refilled and does not slide in again.
    const arriving = this.#life.opening(opener);
    this.#body.scrollTop = 0;
    this.#close.focus();
    if (arriving) {
      this.#life.enter(SLIDE_IN, SLIDE_MS);
    }
  }

  close({ refocus = true } = {}) {
    this.#life.close({ frames: SLIDE_OUT, duration: SLIDE_MS, refocus });
  }

  static #focused() {
    const focused = document.activeElement;
    return focused === document.body ? null : focused;
  }

  #tabButton({ key, label }) {
    const button = part("button", "side-panel-tab");
    button.type = "button";
    button.dataset.tab = key;
    button.setAttribute("role", "tab");
    button.setAttribute("aria-selected", "false");
    button.textContent = label;
    button.addEventListener("click", () => this.#onTab(key));
    this.#tabs.set(key, button);
    return button;
  }

  #visibleTabs() {
    return [...this.#tabs.values()].filter((button) => !button.hidden);
  }

  #tabKeyPressed(event) {
    const tabs = this.#visibleTabs();
    const target = TAB_KEYS.target(event.key, tabs.indexOf(document.activeElement), tabs.length);
    if (target === null || tabs.length === 0) {
      return;
    }
    event.preventDefault();
    tabs[target].focus();
    this.#onTab(tabs[target].dataset.tab);
  }

  #clickedSomewhere(target) {
    // A press that began inside (selecting its text) ends wherever it is let go.
    const pressedInside = this.#pressedInside;
    this.#pressedInside = false;
    if (!this.isOpen || pressedInside || this.element.contains(target) || this.#life.opener?.contains(target)) {
      return;
    }
    // The reader is already elsewhere: the keyboard stays where it went.
    this.close({ refocus: false });
  }
}
