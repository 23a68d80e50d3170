// A place with nothing in it, and perhaps one way to start.

import { answerButton, element, icon, setIcon } from "../common/dom.js";

function line(className) {
  return element("div", className);
}

export class EmptyState {
  #mark = icon("icon-folder-open", "empty-state-icon");
  #title = line("empty-state-title");
  #text = line("empty-state-text");
  #action = null;

  constructor({ action = null } = {}) {
    this.element = line("empty-state");
    const mark = line("empty-state-mark");
    mark.append(this.#mark);
    this.element.append(mark, this.#title, this.#text);
    if (action) {
      this.#action = answerButton("empty-state-action", action.label, action.act);
      this.element.append(this.#action);
    }
  }

  says({ iconId, title, text = "", acting = true }) {
    if (iconId) {
      setIcon(this.#mark, iconId);
    }
    this.#title.textContent = title;
    this.#text.textContent = text;
    this.#text.hidden = !text;
    if (this.#action) {
      this.#action.hidden = !acting;
    }
  }
}
