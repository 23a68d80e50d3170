// The one line of the booting screen.

export class BootingLine {
  #said;

  constructor(said) {
    this.#said = said;
  }

  starting() {
    this.#said.textContent = "Starting the local server…";
  }

  switching(profile) {
    this.#said.textContent = `Switching to ${profile}…`;
  }

  listingProfiles() {
    this.#said.textContent = "Loading…";
  }
}
