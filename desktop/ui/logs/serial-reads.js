// One read at a time. A poll or a lazy page is dropped while a read runs (another
// will come along); what the reader just did is held and runs after it, only the
// most recent held task surviving.

export class SerialReads {
  reading = false;
  #held = null;
  #draining = false;

  ifIdle(task) {
    if (this.reading) {
      return false;
    }
    this.#run(task);
    return true;
  }

  // Answers a promise of the task's own outcome; a task superseded while held settles with nothing.
  whenFree(task) {
    if (!this.reading) {
      return this.#run(task);
    }
    return this.#hold(task);
  }

  // Holds a task for after the current read, from inside that read.
  schedule(task) {
    this.#hold(task);
  }

  #hold(task) {
    this.#held?.settle({ superseded: true });
    return new Promise((resolve, reject) => {
      this.#held = {
        task,
        settle: ({ superseded = false, value, failure = null }) => {
          if (failure) {
            reject(failure.error);
          } else {
            resolve(superseded ? undefined : value);
          }
        },
      };
    });
  }

  async #run(task) {
    this.reading = true;
    try {
      return await task();
    } finally {
      this.reading = false;
      this.#drain();
    }
  }

  // A loop, never recursion; each held task's failure stays with its own promise.
  async #drain() {
    if (this.#draining) {
      return;
    }
    this.#draining = true;
    while (this.#held) {
      const held = this.#held;
      this.#held = null;
      this.reading = true;
      try {
        held.settle({ value: await held.task() });
      } catch (error) {
        held.settle({ failure: { error } });
      }
    }
    this.reading = false;
    this.#draining = false;
  }
}
