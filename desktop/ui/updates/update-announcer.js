// Keeps the header's notice in step with the update state.

import { UpdateOffer } from "./update-offer.js";

export class UpdateAnnouncer {
  #status;
  #notice;
  #shown = null;

  constructor({ status, notice }) {
    this.#status = status;
    this.#notice = notice;
    status.onChange(() => this.#announce());
    this.#announce();
  }

  #announce() {
    this.#shown = UpdateOffer.notice(this.#status.latest.state, this.#shown);
    this.#notice.show(this.#shown);
  }
}
