// A busy button that offers one action beside it while it works, such as Cancel beside "Connecting…".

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
      // The second click of a double-click is the rest of the click that made the action appear under the pointer.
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
