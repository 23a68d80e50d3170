// Something the reader must be told: a failure, a warning or a note.

import { icon } from "../common/dom.js";
import { Problem } from "../common/problem.js";

function part(className) {
  const block = document.createElement("div");
  block.className = className;
  return block;
}

export class Alert {
  #reason = part("alert-reason");
  #advice = part("alert-advice");

  constructor({ tone = "error", title = null, action = null, announce = true } = {}) {
    this.element = part(`alert alert-${tone}`);
    if (announce) {
      // A failure that a poll repeats would be read out on every tick without this choice.
      this.element.setAttribute("role", tone === "error" ? "alert" : "status");
    }
    const said = part("alert-said");
    if (title) {
      const heading = part("alert-title");
      heading.textContent = title;
      said.append(heading);
    }
    this.#advice.hidden = true;
    said.append(this.#reason, this.#advice);
    this.element.append(icon(tone === "info" ? "icon-info" : "icon-circle-alert", "alert-icon"), said);
    if (action) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "ghost alert-action";
      button.textContent = action.label;
      button.addEventListener("click", () => action.act());
      this.element.append(button);
    }
  }

  says(failure, fallback) {
    this.#reason.textContent = Problem.saying(failure, fallback);
    return this.element;
  }

  advises(advice) {
    this.#advice.textContent = advice ?? "";
    this.#advice.hidden = !advice;
  }

  clear() {
    this.#reason.textContent = "";
    this.#advice.hidden = true;
  }
}
