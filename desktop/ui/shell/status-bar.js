// The line at the foot of the shell: what is happening, or the failure worth seeing.
// Reports made while the shell is away wait, and only one of them is said on return.

import { Clipboard } from "../common/clipboard.js";
import { el } from "../common/dom.js";
import { CopyButton } from "../components/copy-button.js";

export class StatusBar {
  #failure = "";
  #visible = false;
  #held = [];
  #copy;
  #action = document.createElement("button");
  #onAction = null;

  constructor({ clipboard = new Clipboard() } = {}) {
    this.#copy = new CopyButton({ text: () => this.#failure, title: "Copy the error", clipboard });
    const button = this.#copy.element;
    button.id = "status-copy";
    button.classList.add("copy-button-quiet", "status-copy");
    button.hidden = true;
    el("status-copy").replaceWith(button);
    this.#action.type = "button";
    this.#action.id = "status-action";
    this.#action.className = "ghost status-action";
    this.#action.hidden = true;
    this.#action.addEventListener("click", () => this.#onAction?.());
    button.after(this.#action);
  }

  // A failure whose sentence names what to do next carries that control beside it, until the next line. Made while
  // the shell is away, it waits as a report does.
  sayWithAction(message, { label, act, details = null }) {
    if (!this.#visible) {
      this.#held.push({ message, isError: true, details, action: { label, act } });
      return;
    }
    this.say(message, { isError: true, details });
    this.#action.textContent = label;
    this.#onAction = act;
    this.#action.hidden = false;
  }

  // details: the failure as the program logs it, which the one line has no room for: its tooltip, and what the copy
  // button copies.
  say(message, { loading = false, isError = false, details = null } = {}) {
    this.#action.hidden = true;
    this.#onAction = null;
    el("status-spinner").hidden = !loading;
    const line = el("status-message");
    line.textContent = message ?? "";
    line.title = details ?? "";
    line.classList.toggle("error", isError);
    this.#failure = isError && message ? String(details ?? message) : "";
    this.#copy.element.hidden = this.#failure === "";
    this.#copy.reset();
  }

  report(message, { isError = false } = {}) {
    if (this.#visible) {
      this.say(message, { isError });
    } else {
      this.#held.push({ message, isError });
    }
  }

  // One line fits, and an error is the one worth seeing.
  show() {
    this.#visible = true;
    const held = this.#held;
    this.#held = [];
    const chosen = held.find((report) => report.isError) ?? held.at(-1);
    if (chosen?.action) {
      this.sayWithAction(chosen.message, { ...chosen.action, details: chosen.details });
    } else if (chosen) {
      this.say(chosen.message, { isError: chosen.isError });
    }
  }

  hide() {
    this.#visible = false;
  }
}
