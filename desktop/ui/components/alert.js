// Something the reader must be told: a failure, a warning or a note.

import { answerButton, element, icon, showWithNames } from "../common/dom.js";
import { Problem } from "../common/problem.js";

function part(className, text = null) {
  return element("div", className, text);
}

export class Alert {
  #reason = part("alert-reason");
  #advice = part("alert-advice");
  #said = part("alert-said");
  #details = null;

  constructor({ tone = "error", title = null, action = null, announce = true } = {}) {
    this.element = part(`alert alert-${tone}`);
    if (announce) {
      // A failure that a poll repeats would be read out on every tick without this choice.
      this.element.setAttribute("role", tone === "error" ? "alert" : "status");
    }
    const said = this.#said;
    if (title) {
      said.append(part("alert-title", title));
    }
    this.#advice.hidden = true;
    said.append(this.#reason, this.#advice);
    this.element.append(icon(tone === "info" ? "icon-info" : "icon-circle-alert", "alert-icon"), said);
    if (action) {
      this.element.append(answerButton("ghost alert-action", action.label, action.act));
    }
  }

  // `names`: the names from outside that the failure's words may hold, each shown isolated.
  says(failure, fallback, names = []) {
    showWithNames(this.#reason, Problem.saying(failure, fallback), names);
    return this.element;
  }

  advises(advice) {
    this.#advice.textContent = advice ?? "";
    this.#advice.hidden = !advice;
  }

  // The failure word for word, as the program logs it, for a reader who wants it (to report it, to search for it):
  // folded away under the sentences that say what happened and what to do.
  // Made at its first use, so that an alert that never has any holds no expander.
  details(text) {
    if (!this.#details && text) {
      this.#details = element("details", "alert-details");
      this.#details.append(element("summary", "alert-details-summary", "Details"), element("pre", "alert-details-text"));
      this.#said.append(this.#details);
    }
    if (this.#details) {
      this.#details.lastElementChild.textContent = text ?? "";
      this.#details.hidden = !text;
      this.#details.open = false;
    }
  }

  clear() {
    this.#reason.textContent = "";
    this.#advice.hidden = true;
    this.details(null);
  }
}
