// The one line of the booting screen.

import { showWithNames } from "../common/dom.js";

export class BootingLine {
  #said;

  constructor(said) {
    this.#said = said;
  }

  starting() {
    this.#said.textContent = "Starting the local server…";
  }

  switching(profile) {
    showWithNames(this.#said, `Switching to ${profile}…`, [profile]);
  }

  listingProfiles() {
    this.#said.textContent = "Loading…";
  }
}
