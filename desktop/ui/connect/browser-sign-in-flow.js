// Runs a browser sign-in from the connect card: the start, the code and the countdown to
// the approval page, the answer that enters the shell, a cancel, and the worded failure.

import { BrowserSignIn } from "./browser-sign-in.js";

const COUNTDOWN_SECONDS = 3;
const TICK_MS = 1000;
const STARTING = "Starting the sign-in…";
const WAITING = "Waiting for approval…";

export class BrowserSignInFlow {
  #session;
  #card;
  #body;
  #fields;
  #onSignedIn;
  #onChange;
  #signIn = BrowserSignIn.ready();
  #pendingEnd = null;
  #cancelAsked = false;
  #countdown = null;
  // Only the newest start's answer acts: a start that replaced another hears the older one cancelled.
  #started = 0;

  constructor({ session, card, body, fields, onSignedIn, onChange = () => {} }) {
    this.#session = session;
    this.#card = card;
    this.#body = body;
    this.#fields = fields;
    this.#onSignedIn = onSignedIn;
    this.#onChange = onChange;
    session.onCode((approval) => this.#codeShown(approval));
    session.onSwitchedTo((endpoint) => this.#switchedTo(endpoint));
  }

  get signIn() {
    return this.#signIn;
  }

  get pendingEnd() {
    return this.#pendingEnd;
  }

  noteEnd(ended) {
    this.#pendingEnd = ended;
  }

  forgetEnd() {
    this.#pendingEnd = null;
  }

  offer({ profile, endpoint }) {
    const ended = this.#pendingEnd;
    this.#set(ended && ended.profile === profile
      ? BrowserSignIn.afterEnded(ended, { endpoint })
      : BrowserSignIn.ready({ profile, endpoint }));
  }

  async start(request) {
    this.#card.clearError();
    this.#cancelAsked = false;
    const started = ++this.#started;
    this.#set(BrowserSignIn.ready({ profile: request.name, endpoint: request.endpoint }).starting());
    this.#card.busy(true, STARTING, { cancellable: true });
    this.#card.focusCancel();
    let handshake;
    try {
      handshake = await this.#session.begin({ name: request.name, endpoint: request.endpoint });
    } catch (refusal) {
      if (started === this.#started) {
        this.#card.busy(false);
        // A cancelled sign-in takes with it what went wrong on its way (a page that could not open).
        if (refusal?.reason === "cancelled") {
          this.#card.clearError();
        }
        this.#set(this.#signIn.failed(refusal));
        this.focus();
      }
      return;
    }
    if (started === this.#started) {
      this.#stopCountdown();
      this.#card.busy(false);
      this.#onSignedIn(handshake);
    }
  }

  focus() {
    if (this.#signIn.isWaiting) {
      if (this.#body.takesFocus) {
        this.#body.focus();
      } else {
        this.#card.focusCancel();
      }
    } else if (this.#fields.element.hidden) {
      this.#card.focusSubmit();
    } else {
      this.#fields.focus();
    }
  }

  async openPage() {
    this.#stopCountdown();
    try {
      await this.#session.openPage();
    } catch (failure) {
      this.#card.fail(failure, "Couldn't open the approval page.");
    }
  }

  // Asked once per sign-in, so a second click or a held Escape asks nothing.
  async cancel() {
    if (this.#cancelAsked || !this.#signIn.isWaiting) {
      return;
    }
    this.#cancelAsked = true;
    this.#stopCountdown();
    this.#card.busy(true, "Cancelling…");
    try {
      await this.#session.cancel();
    } catch (failure) {
      this.#cancelAsked = false;
      if (this.#signIn.isWaiting) {
        this.#card.busy(true, this.#signIn.isApproving ? WAITING : STARTING, { cancellable: true });
      }
      this.#card.fail(failure, "Couldn't cancel the sign-in.");
    }
  }

  // A code while not starting is not this window's to show.
  #codeShown(approval) {
    if (!this.#signIn.takesCode || this.#cancelAsked) {
      return;
    }
    this.#set(this.#signIn.approving(approval));
    this.#card.busy(true, WAITING, { cancellable: true });
    this.#body.focus();
    this.#startCountdown();
  }

  #switchedTo(endpoint) {
    if (!this.#signIn.isWaiting) {
      return;
    }
    this.#fields.showEndpoint(endpoint);
    this.#set(this.#signIn.switchedTo(endpoint));
  }

  #set(signIn) {
    this.#signIn = signIn;
    if (!signIn.isApproving) {
      this.#stopCountdown();
    }
    this.#body.show(signIn);
    this.#onChange(signIn);
  }

  #startCountdown() {
    let secondsLeft = COUNTDOWN_SECONDS;
    this.#body.countDown(secondsLeft);
    this.#countdown = setInterval(() => {
      secondsLeft -= 1;
      if (secondsLeft > 0) {
        this.#body.countDown(secondsLeft);
      } else {
        this.openPage();
      }
    }, TICK_MS);
  }

  #stopCountdown() {
    if (this.#countdown !== null) {
      clearInterval(this.#countdown);
      this.#countdown = null;
    }
    this.#body.countDown(null);
  }
}
