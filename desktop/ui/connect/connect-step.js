// Which step the connect screen is at, and what that step shows, says and asks for: a
// value with no elements, each change answering a new step.

import { withoutUserinfo } from "../common/userinfo.js";
import { SignInRequest } from "./sign-in-request.js";

const BROWSER_LEAD = "Your browser opens so you can approve this computer.";
const REPLACES_TOKEN = "This replaces the access token this profile used before.";
const EDIT_LEAD = "A new address signs in again there. Until that works, the profile stays as it is.";
const EDIT_TOKEN_LEAD = "A new address signs in again there and replaces the access token this profile used before. "
  + "Until that works, the profile stays as it is.";

export class ConnectStep {
  constructor({
    kind, profile = null, endpoint = null, stale = false, known = null, back = false,
    waitingFor = null, filled = null, unreachable = false,
  }) {
    Object.assign(this, { kind, profile, endpoint, stale, known, back, waitingFor, filled, unreachable });
    Object.freeze(this);
  }

  static choosing({ known = null, stale = false } = {}) {
    return new ConnectStep({ kind: "choose", known, stale });
  }

  static editing({ profile, endpoint = null, known = null }) {
    return new ConnectStep({ kind: "edit", profile, endpoint, known, back: true });
  }

  static signingIn({ known = null, back = false, filled = null } = {}) {
    return new ConnectStep({ kind: "sign-in", known, back, filled });
  }

  // The command-line tool could not be found: there is nothing to choose or sign in with.
  static toolMissing() {
    return new ConnectStep({ kind: "tool-missing" });
  }

  #with(changes) {
    return new ConnectStep({ ...this, ...changes });
  }

  // An edit stays about the profile it opened on.
  named(known) {
    return this.isSigningIn ? this.#with({ known, unreachable: false }) : this;
  }

  waiting(waitingFor) {
    if (!this.showsSignIn) {
      return this;
    }
    // With no boxes the address used is the one shown, and the desktop program may have moved it to https.
    const filled = waitingFor && this.#atStoredEndpoint ? { ...this.filled, endpoint: waitingFor.endpoint } : this.filled;
    return this.#with({ waitingFor, filled, unreachable: false });
  }

  couldNotReach(unreachable) {
    return this.#with({ unreachable });
  }

  get isChoosing() {
    return this.kind === "choose";
  }

  get isSigningIn() {
    return this.kind === "sign-in";
  }

  get showsSignIn() {
    return this.kind === "sign-in" || this.kind === "edit";
  }

  get #isToolMissing() {
    return this.kind === "tool-missing";
  }

  get offersSubmit() {
    return !this.#isToolMissing;
  }

  get #isEditing() {
    return this.kind === "edit";
  }

  get #isWaiting() {
    return this.waitingFor !== null;
  }

  // A profile made before the desktop dropped personal access tokens.
  get #holdsToken() {
    return this.known !== null && !this.known.signsInWithBrowser;
  }

  get #atStoredEndpoint() {
    return this.isSigningIn && this.known !== null && Boolean(this.filled?.endpoint);
  }

  get isEntering() {
    return !this.isChoosing && !this.#isToolMissing && !this.#isWaiting && !this.#atStoredEndpoint;
  }

  get shownEndpoint() {
    return this.#atStoredEndpoint && !this.#isWaiting ? withoutUserinfo(this.requestFrom(this.filled).endpoint) : null;
  }

  // An edit of a profile with no address can still rename it.
  get endpointRequired() {
    return !this.#isEditing || this.endpoint !== null;
  }

  // A browser profile's name typed into Add, which would move it.
  get pointsToEdit() {
    return this.isSigningIn && this.known !== null && this.known.signsInWithBrowser
      && this.filled?.name !== this.known.name;
  }

  get saves() {
    return this.#isEditing;
  }

  get prefill() {
    return this.#isEditing ? { name: this.profile ?? "", endpoint: this.endpoint ?? "" } : null;
  }

  get leadsToSignIn() {
    return this.isChoosing && (this.stale || this.#holdsToken);
  }

  get offersEdit() {
    return this.unreachable && !this.#isEditing && this.known !== null;
  }

  get title() {
    if (this.#isToolMissing) {
      return "The command-line tool is missing";
    }
    if (this.isChoosing) {
      return "Connect";
    }
    if (this.#isWaiting) {
      return `Sign in to ${this.waitingFor.profile}`;
    }
    if (this.isSigningIn) {
      return this.known ? `Sign in to ${this.known.name}` : "Add a profile";
    }
    return `Edit ${this.profile}`;
  }

  get lead() {
    if (this.#isToolMissing) {
      return "Tolvane runs its local server and signs in with the tolvane command-line tool.";
    }
    if (this.isChoosing) {
      return "Choose the profile you want to connect to.";
    }
    if (this.#isWaiting) {
      return withoutUserinfo(this.waitingFor.endpoint);
    }
    if (this.isSigningIn) {
      return this.#holdsToken ? `${BROWSER_LEAD} ${REPLACES_TOKEN}` : BROWSER_LEAD;
    }
    return this.#holdsToken ? EDIT_TOKEN_LEAD : EDIT_LEAD;
  }

  get submitLabel() {
    if (this.unreachable && (this.#isEditing || this.known !== null)) {
      return "Try again";
    }
    if (this.isChoosing) {
      return this.leadsToSignIn ? "Sign in…" : "Connect";
    }
    return this.isSigningIn ? "Sign in with browser" : "Save";
  }

  // Which profile a browser sign-in made elsewhere would bring this step into the shell
  // on ({ profile }, null meaning the default one), or null while the reader is in the
  // middle of something.
  resumedBySignInElsewhere(typed) {
    if (this.isChoosing) {
      return { profile: this.known ? this.known.name : null };
    }
    if (!this.isSigningIn || this.#isWaiting || !this.filled) {
      return null;
    }
    if (this.#atStoredEndpoint) {
      return { profile: this.known.name };
    }
    if (typed.name !== this.filled.name || typed.endpoint !== this.filled.endpoint) {
      return null;
    }
    if (this.known) {
      return { profile: this.known.name };
    }
    // Back on offer: the reader came here to add a profile beside others.
    return this.back ? null : { profile: null };
  }

  requestFrom(typed) {
    return SignInRequest.of(this.#atStoredEndpoint ? this.filled : typed);
  }
}
