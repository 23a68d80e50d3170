// A named thing that can be pressed, which a drag across its text does not press.

import { icon } from "../common/dom.js";

const SELECTION_DRIFT = 4;

export class Chip {
  #pressedAt = null;
  #onAct;

  constructor({ mark, label, then = null, title, name = null, note = null, literal = false, onAct }) {
    this.#onAct = onAct;
    this.element = document.createElement("button");
    this.element.type = "button";
    this.element.className = `ghost chip${literal ? " chip-literal" : ""}`;
    this.element.title = title;
    if (name) {
      this.element.setAttribute("aria-label", name);
    }
    const text = document.createElement("span");
    text.className = "chip-label";
    text.dir = "auto";
    text.textContent = label;
    this.element.append(icon(mark, "chip-mark"), text);
    if (note) {
      this.element.append(icon(note, "chip-note"));
    }
    if (then) {
      this.element.append(icon(then, "chip-then"));
    }
    this.element.addEventListener("pointerdown", (event) => {
      this.#pressedAt = { x: event.clientX, y: event.clientY };
    });
    this.element.addEventListener("click", (event) => this.#clicked(event));
  }

  #clicked(event) {
    event.stopPropagation();
    const pressedAt = this.#pressedAt;
    this.#pressedAt = null;
    if (!Chip.#isSelection(event, pressedAt)) {
      this.#onAct();
    }
  }

  static #isSelection(click, pressedAt) {
    if (click.detail === 0) {
      return false;
    }
    if (click.detail > 1) {
      return true;
    }
    if (!pressedAt) {
      return false;
    }
    return Math.abs(click.clientX - pressedAt.x) > SELECTION_DRIFT
      || Math.abs(click.clientY - pressedAt.y) > SELECTION_DRIFT;
  }
}
