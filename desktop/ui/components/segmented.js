// One choice among a few, side by side on one track.

import { icon } from "../common/dom.js";

export class SegmentedChoice {
  #buttons = new Map();
  #value;
  #onChange;

  constructor({ label, options, value, onChange }) {
    this.#value = value;
    this.#onChange = onChange;
    this.element = document.createElement("div");
    this.element.className = "segmented";
    this.element.setAttribute("role", "group");
    this.element.setAttribute("aria-label", label);
    for (const option of options) {
      this.element.append(this.#button(option));
    }
    this.reflect();
  }

  #button(option) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "segmented-option";
    button.setAttribute("role", "menuitemradio");
    if (option.iconId) {
      button.append(icon(option.iconId, "segmented-icon"));
    }
    const text = document.createElement("span");
    text.textContent = option.label;
    button.append(text);
    button.addEventListener("click", () => this.#pressed(option.value));
    this.#buttons.set(option.value, button);
    return button;
  }

  #pressed(value) {
    if (value === this.#value()) {
      return;
    }
    this.#onChange(value);
    this.reflect();
  }

  reflect() {
    const chosen = this.#value();
    for (const [value, button] of this.#buttons) {
      button.setAttribute("aria-checked", String(value === chosen));
    }
  }
}
