// A browser sign-in as a value: where it stands, the code to approve, and the one sentence
// for why the reader is here or why it did not complete.

import { ConnectTrouble } from "./connect-trouble.js";

const HTTPS_SENTENCE = "Plain http works only for this computer, so this signs in over https.";
// The reasons a session end may carry; any other reads as ended by the server.
const ENDINGS = new Set(["ended_by_server", "not_saved", "needs_sign_in"]);

// One table for a sign-in that did not complete and a session that ended, so a reason
// reads the same wherever it comes from.
const SENTENCES = {
  denied: () => "You declined the sign-in.",
  expired: () => "The code expired — start again.",
  no_browser_sign_in: () => "This server does not offer browser sign-in. The desktop app needs a newer Tolvane server.",
  unreachable: ({ endpoint }) => ConnectTrouble.couldNotReach(endpoint),
  not_saved: () => "This computer could not keep the sign-in — try again.",
  gate_closed: () => "Tolvane is updating — try again in a moment.",
  needs_sign_in: ({ profile }) => `Sign in with your browser to use profile ${profile}.`,
  ended_by_server: ({ profile }) => `Your session for ${profile} ended — sign in again`,
  failed: ({ message }) => (message ? `The sign-in failed: ${message}` : FAILED),
};
const FAILED = "The sign-in failed — try again.";

export class BrowserSignIn {
  constructor({
    step, profile = "", endpoint = "", approval = null, sentence = null, unreachable = false, switched = false, details = null,
  }) {
    Object.assign(this, { step, profile, endpoint, approval, stored: sentence, unreachable, switched, details });
    Object.freeze(this);
  }

  static ready({ profile = "", endpoint = "", why = null } = {}) {
    return new BrowserSignIn({ step: "ready", profile, endpoint, sentence: why });
  }

  static afterEnded(ended, { endpoint = "" } = {}) {
    const profile = ended?.profile ?? "";
    const reason = ENDINGS.has(ended?.reason) ? ended.reason : "ended_by_server";
    return BrowserSignIn.ready({ profile, endpoint, why: SENTENCES[reason]({ profile, endpoint }) });
  }

  #with(changes) {
    const { stored, ...kept } = this;
    return new BrowserSignIn({ ...kept, sentence: stored, ...changes });
  }

  starting() {
    return this.#with({ step: "starting", approval: null, sentence: null, unreachable: false, details: null });
  }

  // The link is not kept: it is opened only through the desktop program.
  approving({ user_code, expires_at }) {
    return this.#with({ step: "approving", approval: { code: user_code, expiresAt: new Date(expires_at * 1000) } });
  }

  switchedTo(endpoint) {
    return this.#with({ endpoint, switched: true });
  }

  failed({ reason, message }) {
    if (reason === "cancelled") {
      return this.#with({ step: "ready", approval: null, sentence: null, unreachable: false, details: null });
    }
    const row = reason !== "ended_by_server" && Object.hasOwn(SENTENCES, reason) ? reason : "failed";
    const said = SENTENCES[row]({ profile: this.profile, endpoint: this.endpoint, message });
    // A failure the desktop program put in its own words (an exit status, a parse error, a traceback) is read as
    // the plain sentence, with those words kept for Details.
    const plain = row === "failed" ? FAILED : said;
    return this.#with({
      step: "failed",
      approval: null,
      sentence: this.switched ? `${plain} ${HTTPS_SENTENCE}` : plain,
      unreachable: reason === "unreachable",
      details: plain === said ? null : said,
    });
  }

  get isWaiting() {
    return this.step === "starting" || this.step === "approving";
  }

  // Only a sign-in that started and shows no code yet takes one.
  get takesCode() {
    return this.step === "starting";
  }

  get isApproving() {
    return this.step === "approving";
  }

  get couldNotReach() {
    return this.unreachable;
  }

  get sentence() {
    return this.stored ?? (this.switched ? HTTPS_SENTENCE : null);
  }

  get failure() {
    return this.step === "failed" ? this.sentence : null;
  }

  // The failure as the program logs it, when the sentence read first is not it.
  get failureDetails() {
    return this.step === "failed" ? this.details : null;
  }

  // What to do, found in the failure's own words.
  get failureAdvice() {
    return this.failureDetails ? ConnectTrouble.about(this.failureDetails) : null;
  }

  get why() {
    return this.step === "failed" ? null : this.sentence;
  }

  get code() {
    return this.isApproving ? this.approval.code : null;
  }

  get expiresAt() {
    return this.isApproving ? this.approval.expiresAt : null;
  }
}
