// An icon button that says how a refresh is going where it was pressed.

import { icon, setIcon } from "../common/dom.js";

const RESULT_SHOWN_MS = 1500;
const STATE_ICONS = { idle: "icon-refresh", pending: "icon-refresh", success: "icon-check", error: "icon-x" };

export class RefreshButton {
  #button;
  #labels;
  #icon = icon("icon-refresh", "refresh-button-icon");
  #returning = null;

  constructor({ button, labels, onRefresh }) {
    this.#button = button;
    this.#labels = labels;
    button.replaceChildren(this.#icon);
    button.addEventListener("click", () => onRefresh());
    this.reset();
  }

  pending() {
    this.#show("pending");
  }

  settled(problem) {
    this.#show(problem ? "error" : "success", problem);
    this.#returning = setTimeout(() => this.reset(), RESULT_SHOWN_MS);
  }

  reset() {
    this.#show("idle");
  }

  #show(state, problem = null) {
    // A result still held on screen must never end a later refresh's spinner early.
    clearTimeout(this.#returning);
    this.#returning = null;
    const button = this.#button;
    button.dataset.state = state;
    button.disabled = state === "pending";
    if (state === "pending") {
      button.setAttribute("aria-busy", "true");
    } else {
      button.removeAttribute("aria-busy");
    }
    button.setAttribute("aria-label", this.#labels[state]);
    button.title = state === "error" ? problem : this.#labels[state];
    setIcon(this.#icon, STATE_ICONS[state]);
  }
}
