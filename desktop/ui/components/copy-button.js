// Takes something away as text and shows the answer in place for a moment.

import { Clipboard } from "../common/clipboard.js";
import { icon, setIcon } from "../common/dom.js";

const ANSWER_SHOWN_MS = 1500;
const ANSWERS = {
  copied: { word: "Copied", iconId: "icon-check", className: "copy-button-done" },
  failed: { word: "Couldn't copy", iconId: "icon-circle-alert", className: "copy-button-failed" },
};
const PAGE_TIMERS = {
  setTimeout: (act, ms) => globalThis.setTimeout(act, ms),
  clearTimeout: (timer) => globalThis.clearTimeout(timer),
};

export class CopyButton {
  #text;
  #title;
  #label;
  #clipboard;
  #clock;
  #icon = icon("icon-copy", "copy-button-icon");
  #word = null;
  #returning = null;

  constructor({ text, title, label = null, clipboard = new Clipboard(), clock = PAGE_TIMERS }) {
    this.#text = text;
    this.#title = title;
    this.#label = label;
    this.#clipboard = clipboard;
    this.#clock = clock;
    this.element = document.createElement("button");
    this.element.type = "button";
    this.element.className = "copy-button";
    this.element.append(this.#icon);
    this.element.addEventListener("click", (event) => {
      event.stopPropagation();
      this.#copy();
    });
    this.reset();
  }

  async #copy() {
    const copied = await this.#clipboard.write(this.#text());
    this.#answer(copied ? ANSWERS.copied : ANSWERS.failed);
  }

  #answer(answer) {
    for (const { className } of Object.values(ANSWERS)) {
      this.element.classList.toggle(className, className === answer.className);
    }
    setIcon(this.#icon, answer.iconId);
    this.#say(answer.word, answer.word);
    this.#clock.clearTimeout(this.#returning);
    this.#returning = this.#clock.setTimeout(() => this.reset(), ANSWER_SHOWN_MS);
  }

  #say(word, title) {
    if (word && !this.#word) {
      this.#word = document.createElement("span");
      this.#word.className = "copy-button-label";
      this.element.append(this.#word);
    }
    if (word) {
      this.#word.textContent = word;
    } else {
      this.#word?.remove();
      this.#word = null;
    }
    this.element.title = title;
    this.element.setAttribute("aria-label", title);
  }

  reset() {
    this.#clock.clearTimeout(this.#returning);
    this.#returning = null;
    for (const { className } of Object.values(ANSWERS)) {
      this.element.classList.remove(className);
    }
    setIcon(this.#icon, "icon-copy");
    this.#say(this.#label, this.#title);
  }
}
