// Notices a browser sign-in made outside the window (the command-line tool's own, in a
// terminal) while the connect screen is up, and resumes the profile it brought in.

import { ProfileOptions } from "./profile-options.js";

// Often enough that listing and starting still land within about five seconds.
const LOOK_MS = 2000;
// The window tests' build may look more often; the program never does.
const lookEvery = () => globalThis.__TOLVANE_PROBE__?.signInLookMs ?? LOOK_MS;
// Enough for a command-line tool that was briefly busy; few enough that a broken one
// costs a few starts per write and nothing while no write comes.
const LISTINGS_PER_WRITE = 3;

export class SignInElsewhereWatch {
  #session;
  #profiles;
  #resumedNow;
  #listed;
  #onListed;
  #onResume;
  #timer = null;
  #looking = false;
  #heldBack = null;
  #owed = 0;

  constructor({ session, profiles, resumedNow, listed, onListed, onResume }) {
    this.#session = session;
    this.#profiles = profiles;
    this.#resumedNow = resumedNow;
    this.#listed = listed;
    this.#onListed = onListed;
    this.#onResume = onResume;
  }

  // Nothing when already looking, so a write since then is still told. `noted`: the noting of the sessions file
  // already asked for.
  start(noted) {
    if (this.#timer !== null) {
      return;
    }
    this.fromNow(noted);
    this.#timer = setInterval(() => this.#look(), lookEvery());
  }

  stop() {
    clearInterval(this.#timer);
    this.#timer = null;
    this.#heldBack = null;
  }

  // A desktop program that cannot say costs at most one listing later.
  async fromNow(noted = this.#session.noteSessionsSeen()) {
    this.#owed = 0;
    try {
      await noted;
    } catch {
      // Ignored: see above.
    }
  }

  holdBack(profile) {
    this.#heldBack = profile;
  }

  async #look() {
    // No question is asked while nothing may be resumed, so a write stays untold until one may.
    if (this.#looking || this.#resumedNow() === null) {
      return;
    }
    this.#looking = true;
    try {
      await this.#lookOnce();
    } finally {
      this.#looking = false;
    }
  }

  async #lookOnce() {
    if (await this.#session.sessionsWritten().catch(() => false)) {
      this.#owed = LISTINGS_PER_WRITE;
    }
    if (this.#owed === 0) {
      return;
    }
    const timer = this.#timer;
    let rows;
    try {
      rows = await this.#profiles.list();
    } catch {
      this.#owed -= 1;
      return;
    }
    this.#owed = 0;
    if (this.#timer === null || this.#timer !== timer) {
      return;
    }
    const now = this.#resumedNow();
    if (now === null) {
      // Told once the reader is done, against what the screen holds then.
      this.#owed = 1;
      return;
    }
    this.#resumeFrom(this.#listed(), new ProfileOptions(rows), now);
  }

  #resumeFrom(earlier, options, now) {
    this.#onListed(options);
    if (this.#heldBack !== null && !options.holdsSession(this.#heldBack)) {
      this.#heldBack = null;
    }
    const name = now.profile ?? options.defaultName;
    if (name === null || !options.holdsSession(name) || name === this.#heldBack) {
      return;
    }
    // A sign-in of another profile leaves the one in hand where it is; with none new, the
    // write may be the one in hand signing in again, which looks the same in two listings.
    const fresh = options.signedInSince(earlier);
    if (fresh.length > 0 && !fresh.includes(name)) {
      return;
    }
    this.#onResume(name === options.defaultName ? {} : { profile: name }, name);
  }
}
