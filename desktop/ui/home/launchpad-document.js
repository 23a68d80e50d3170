// The launchpad in hand: a change shows at once and is saved behind the reader, one save
// at a time over the revision the previous answer carried; a save that fails or meets a
// newer stored version settles back onto what is stored.

import { markStep } from "../common/page-marks.js";
import { Problem } from "../common/problem.js";

const CONFLICT = "Your launchpad was changed in another window — this is that version.";

export class LaunchpadDocument {
  #store;
  #onSettled;
  #say;

  tree = null;
  saved = null;
  problem = null;
  saving = false;
  unsaved = false;
  connection = 0;

  constructor({ store, onSettled = () => {}, say = () => {} }) {
    this.#store = store;
    this.#onSettled = onSettled;
    this.#say = say;
  }

  get owner() {
    return this.#store.owner;
  }

  async load() {
    const connection = this.connection;
    try {
      const tree = await this.#store.load();
      markStep("launchpad answered");
      // A save overlapped the reading: the save's answer is the one that counts.
      if (connection !== this.connection || tree === null) {
        return;
      }
      this.tree = tree;
      this.saved = tree;
      this.problem = null;
      this.#onSettled(tree);
    } catch (failure) {
      if (connection !== this.connection) {
        return;
      }
      this.tree = null;
      this.saved = null;
      this.problem = Problem.saying(failure, "Couldn't read your launchpad.");
    }
  }

  change(tree) {
    this.tree = tree;
    if (this.saving) {
      this.unsaved = true;
      return;
    }
    this.#saveLoop();
  }

  forget() {
    this.connection += 1;
    this.#store.forget();
    this.tree = null;
    this.saved = null;
    this.problem = null;
    this.saving = false;
    this.unsaved = false;
  }

  async #saveLoop() {
    const connection = this.connection;
    this.saving = true;
    try {
      do {
        this.unsaved = false;
        const answer = await this.#store.save(this.tree);
        if (connection !== this.connection) {
          return;
        }
        this.saved = answer.tree;
        if (!answer.saved) {
          this.#settle(answer.tree);
          this.#say(CONFLICT, { isError: true });
          break;
        }
      } while (this.unsaved);
    } catch (failure) {
      if (connection === this.connection) {
        this.#settle(this.saved);
        this.#say(Problem.saying(failure, "Couldn't save your launchpad."), { isError: true });
      }
    } finally {
      if (connection === this.connection) {
        this.saving = false;
      }
    }
  }

  #settle(tree) {
    this.tree = tree;
    this.unsaved = false;
    this.#onSettled(tree);
  }
}
