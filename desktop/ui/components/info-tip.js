// A small info icon holding an explanation too long to keep on screen.

import { icon, placeFloating } from "../common/dom.js";

export class InfoTip {
  #button = document.createElement("button");
  #bubble = document.createElement("span");

  constructor({ text }) {
    this.element = document.createElement("span");
    this.element.className = "info-tip-anchor";
    this.#button.type = "button";
    this.#button.className = "info-tip";
    // Assistive technology cannot see a bubble that shows only on hover.
    this.#button.setAttribute("aria-label", text);
    this.#button.append(icon("icon-info", "info-tip-icon"));
    this.#bubble.className = "info-tip-bubble";
    this.#bubble.setAttribute("aria-hidden", "true");
    this.#bubble.textContent = text;
    this.#bubble.hidden = true;
    this.element.append(this.#button, this.#bubble);
    this.#button.addEventListener("pointerenter", () => this.#show());
    this.#button.addEventListener("focus", () => this.#show());
    this.#button.addEventListener("pointerleave", () => this.#hide());
    this.#button.addEventListener("blur", () => this.#hide());
    this.#button.addEventListener("keydown", (event) => this.#keyPressed(event));
  }

  #show() {
    this.#bubble.hidden = false;
    placeFloating(this.#bubble, { anchor: this.#button, align: "start" });
  }

  #hide() {
    this.#bubble.hidden = true;
  }

  #keyPressed(event) {
    if (event.key !== "Escape" || this.#bubble.hidden) {
      return;
    }
    // No dialog or panel behind the tip may answer this press.
    event.preventDefault();
    event.stopPropagation();
    this.#hide();
  }
}
