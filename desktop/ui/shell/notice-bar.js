// Warnings above the status bar, one per text, each closed on its own.

import { Alert } from "../components/alert.js";
import { closeButton } from "../components/close-button.js";

export class NoticeBar {
  #notices = new Map();

  constructor() {
    this.element = document.createElement("div");
    this.element.className = "notice-bar";
    this.element.hidden = true;
  }

  get texts() {
    return [...this.#notices.keys()];
  }

  add(text) {
    if (!text || this.#notices.has(text)) {
      return;
    }
    const alert = new Alert({ tone: "warning" });
    const notice = alert.says(text);
    notice.classList.add("notice-bar-notice");
    notice.append(closeButton("notice-bar-close", () => this.#remove(text)));
    this.#notices.set(text, notice);
    this.element.append(notice);
    this.element.hidden = false;
  }

  #remove(text) {
    this.#notices.get(text)?.remove();
    this.#notices.delete(text);
    this.element.hidden = this.#notices.size === 0;
  }
}
