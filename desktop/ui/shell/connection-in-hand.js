// Which connection the window has in hand, so that news about one already left is told
// apart from news about the current one, and a connection is left once however many ask.

const NONE = Symbol("no connection");

export class ConnectionInHand {
  #on = NONE;
  #connecting = new Set();
  #lastFailed = NONE;
  #leaving = null;

  // null: the default profile, whose name is not known until the start answers.
  starting(profile) {
    const attempt = { profile: profile ?? null };
    this.#connecting.add(attempt);
    this.#lastFailed = NONE;
    return {
      // A failed connect stays in hand: the desktop program may tell of an end before or after the start fails.
      settled: ({ failed }) => {
        this.#connecting.delete(attempt);
        if (failed) {
          this.#lastFailed = attempt.profile;
        }
      },
    };
  }

  entered(profile) {
    this.#on = profile ?? null;
    this.#lastFailed = NONE;
  }

  leave(tearDown) {
    this.#on = NONE;
    if (!this.#leaving) {
      // One turn later, so that even a tear-down that throws at once is held as the running one.
      const leaving = new Promise((resolve) => setTimeout(resolve, 0)).then(() => tearDown());
      const done = () => {
        if (this.#leaving === leaving) {
          this.#leaving = null;
        }
      };
      leaving.then(done, done);
      this.#leaving = leaving;
    }
    return this.#leaving;
  }

  isOn(profile) {
    return this.#on !== NONE && this.#on === (profile ?? null);
  }

  concerns(profile) {
    const about = (asked) => asked === profile || asked === null;
    return this.#on === profile
      || [...this.#connecting].some((attempt) => about(attempt.profile))
      || (this.#lastFailed !== NONE && about(this.#lastFailed));
  }
}
