// The choices behind one "…" button, or where a right-click asked for them; one menu
// serves a whole list of rows or tiles and is re-anchored wherever it was opened.

import { icon } from "../common/dom.js";
import { Popover } from "./popover.js";

function itemsOf(items) {
  return typeof items === "function" ? items() : items;
}

export function menuTrigger({ label, iconId, role = null }) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "action-menu-trigger";
  button.title = label;
  button.setAttribute("aria-label", label);
  if (role) {
    button.setAttribute("role", role);
  }
  button.setAttribute("aria-haspopup", "menu");
  button.setAttribute("aria-expanded", "false");
  button.append(icon(iconId, "action-menu-trigger-icon"));
  return button;
}

export class ActionMenu {
  #popover;
  #held = null;
  // Weak, so that rows that go are let go.
  #owners = new WeakMap();

  constructor({ name = "action-menu" } = {}) {
    this.#popover = new Popover({
      className: `floating-panel context-menu ${name}`,
      align: "end",
      onClose: () => this.#light(null),
    });
    this.element = this.#popover.element;
  }

  get isOpen() {
    return this.#popover.isOpen;
  }

  close() {
    this.#popover.close();
  }

  trigger(label, items, { iconId = "icon-ellipsis", role = null, owner = null } = {}) {
    if (Array.isArray(items) && items.length === 0) {
      return null;
    }
    const button = menuTrigger({ label, iconId, role });
    this.owns(button, owner);
    button.addEventListener("click", (event) => {
      // A row that opens its app must not act as well.
      event.stopPropagation();
      if (this.#popover.holds(button)) {
        this.#popover.close();
      } else {
        this.#open(itemsOf(items), { anchor: button, owner: this.#owners.get(button) });
      }
    });
    return button;
  }

  owns(button, owner) {
    if (button && owner) {
      this.#owners.set(button, owner);
    }
  }

  onContext(element, label, items, { anchor = null, owner = element } = {}) {
    element.addEventListener("contextmenu", (event) => {
      const list = itemsOf(items);
      if (list.length === 0) {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      this.#open(list, { anchor: anchor ?? element, owner, point: { x: event.clientX, y: event.clientY } });
    });
  }

  #light(owner) {
    this.#held?.removeAttribute("data-menu-open");
    this.#held = owner;
    // Keeps the row lit while the pointer is over the menu instead.
    owner?.setAttribute("data-menu-open", "");
  }

  #open(items, { anchor, owner = null, point = null }) {
    if (items.length === 0) {
      return;
    }
    this.element.replaceChildren(...items.map((item) => this.#item(item, anchor)));
    this.#light(owner);
    if (point) {
      this.#popover.openAt(point, anchor);
    } else {
      this.#popover.open(anchor);
    }
    this.element.querySelector(".menu-item")?.focus();
  }

  #item({ iconId = null, label, title = null, act, checked = null }, anchor) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "menu-item";
    if (checked === null || checked === undefined) {
      button.setAttribute("role", "menuitem");
    } else {
      button.setAttribute("role", "menuitemradio");
      button.setAttribute("aria-checked", String(Boolean(checked)));
    }
    if (title) {
      button.title = title;
    }
    if (iconId) {
      button.append(icon(iconId, "menu-item-icon"));
    }
    button.append(document.createTextNode(label));
    if (checked === true) {
      button.append(icon("icon-check", "menu-item-check"));
    }
    button.addEventListener("click", () => {
      this.#popover.close();
      act(anchor);
    });
    return button;
  }
}
