// Reads the list of all apps from the local server into the marketplace; only the newest read counts.

import { markStep } from "../common/page-marks.js";
import { Problem } from "../common/problem.js";

const UNREACHABLE = "Couldn't reach the Tolvane backend.";

export class AppListing {
  #invoke;
  #market;
  #say;
  #onRead;
  #newest = 0;
  #reading = false;

  constructor({ invoke, market, say, onRead = () => {} }) {
    this.#invoke = invoke;
    this.#market = market;
    this.#say = say;
    this.#onRead = onRead;
  }

  get reading() {
    return this.#reading;
  }

  async read({ quiet = false } = {}) {
    const read = ++this.#newest;
    this.#reading = true;
    this.#market.awaits();
    if (!quiet) {
      this.#say("Loading apps…", { loading: true });
    }
    // Asked before the page draws that it is reading: the drawing would hold the request back.
    const asked = this.#invoke("list_all_apps");
    this.#onRead();
    try {
      const answer = await asked;
      markStep("apps answered");
      if (read !== this.#newest) {
        return false;
      }
      this.#market.show(answer?.apps);
      const failed = this.#market.unreadable.length > 0;
      if (!quiet || failed) {
        this.#say(this.#market.summary, { isError: failed });
      }
    } catch (failure) {
      if (read !== this.#newest) {
        return false;
      }
      const message = Problem.saying(failure, UNREACHABLE);
      this.#market.fail(message);
      this.#say(message, { isError: true });
    }
    this.#reading = false;
    this.#onRead();
    return true;
  }

  forget() {
    this.#newest += 1;
    this.#reading = false;
    this.#market.clear();
  }
}
