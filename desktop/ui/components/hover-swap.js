// A busy button that offers one action in its place while pointed at or reached by the keyboard.

import { icon } from "../common/dom.js";

export class HoverSwap {
  #action = document.createElement("button");

  constructor({ status, actionLabel, actionClassName = "", actionMark = null, onAction }) {
    this.element = document.createElement("span");
    this.element.className = "hover-swap";
    this.#action.type = "button";
    this.#action.className = `hover-swap-action ${actionClassName}`.trim();
    if (actionMark) {
      this.#action.append(icon(actionMark, "hover-swap-mark"));
    }
    this.#action.append(document.createTextNode(actionLabel));
    this.#action.addEventListener("click", (event) => {
      // The second click of a double-click is the rest of the click that made the action appear.
      if (event.detail <= 1) {
        onAction();
      }
    });
    this.element.append(this.#action, status);
    this.offer(false);
  }

  get offered() {
    return this.element.classList.contains("hover-swap-offered");
  }

  offer(offered) {
    this.element.classList.toggle("hover-swap-offered", Boolean(offered));
    this.#action.hidden = !offered;
  }

  focusAction() {
    this.#action.focus();
  }
}
