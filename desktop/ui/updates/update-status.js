// The window's one picture of the update state: the newest state the desktop program
// reported or answered, and the application's version.

import { Problem } from "../common/problem.js";

export class UpdateStatus {
  #reader;
  #record;
  #state = { state: "idle" };
  #running = "";
  #taken = 0;
  #listeners = [];
  #checking = null;

  constructor({ reader, record }) {
    this.#reader = reader;
    this.#record = record;
    reader.onChange((state) => this.#take(state));
    this.#readRunning();
    this.refresh();
  }

  get latest() {
    return { state: this.#state, running: this.#running };
  }

  onChange(callback) {
    this.#listeners.push(callback);
  }

  refresh() {
    return this.#ask(() => this.#reader.state(), "could not read the update state");
  }

  // A check asked while one runs is that one.
  check() {
    this.#checking ??= this.#ask(() => this.#reader.check(), "could not check for updates").finally(() => {
      this.#checking = null;
    });
    return this.#checking;
  }

  download() {
    return this.#attempt(() => this.#reader.download(), "could not download the update");
  }

  install() {
    return this.#attempt(() => this.#reader.install(), "could not install the update");
  }

  async #readRunning() {
    try {
      this.#running = await this.#reader.running();
      this.#told();
    } catch (failure) {
      this.#record(`could not read the app's version: ${Problem.saying(failure)}`);
    }
  }

  // An answer asked for before a newer state arrived would put the older state back.
  async #ask(asking, failureWords) {
    const taken = this.#taken;
    try {
      const answer = await asking();
      if (taken === this.#taken) {
        this.#take(answer);
      }
    } catch (failure) {
      this.#record(`${failureWords}: ${Problem.saying(failure)}`);
    }
  }

  async #attempt(attempting, failureWords) {
    try {
      await attempting();
      return true;
    } catch (failure) {
      this.#record(`${failureWords}: ${Problem.saying(failure)}`);
      return false;
    }
  }

  #take(state) {
    this.#taken += 1;
    this.#state = state;
    this.#told();
  }

  #told() {
    for (const listener of this.#listeners) {
      listener();
    }
  }
}
