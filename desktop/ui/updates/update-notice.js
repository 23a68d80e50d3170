// The header's update button, in the page only while there is something to say.

import { element } from "../common/dom.js";

export class UpdateNotice {
  #mount;
  #button = element("button", "update-notice");

  constructor({ mount, onOpen }) {
    this.#mount = mount;
    this.#button.type = "button";
    this.#button.addEventListener("click", () => onOpen());
  }

  // No hidden button is left behind for a keyboard or a screen reader to find.
  show(text) {
    if (!text) {
      this.#button.remove();
      return;
    }
    this.#button.textContent = text;
    if (!this.#button.isConnected) {
      this.#mount.append(this.#button);
    }
  }
}
