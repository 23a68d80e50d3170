// What the window shows until a local server runs for a profile: the profiles this
// machine holds, connecting one, signing one in with the browser, editing and forgetting
// them, and why an attempt did not work.

import { ActionMenu } from "../components/action-menu.js";
import { BrowserSignInFlow } from "./browser-sign-in-flow.js";
import { ConnectCard } from "./connect-card.js";
import { ConnectRequest } from "./connect-request.js";
import { ConnectStep } from "./connect-step.js";
import { ConnectTrouble } from "./connect-trouble.js";
import { CredentialsForm } from "./credentials-form.js";
import { ForgetQuestion } from "./forget-question.js";
import { ProfileChoice } from "./profile-choice.js";
import { ProfileEdit } from "./profile-edit.js";
import { ProfileOptions } from "./profile-options.js";
import { SignInCard } from "./sign-in-card.js";
import { SignInElsewhereWatch } from "./sign-in-elsewhere-watch.js";

const START_FAILED = "Could not start the local server.";

const sameWaiting = (one, other) => (one === null || other === null ? one === other : one.endpoint === other.endpoint);

export class ConnectScreen {
  #profiles;
  #onConnect;
  #reveal;
  #options = new ProfileOptions([]);
  #step = ConnectStep.choosing();
  #unreachableProfile = null;
  #opened = 0;
  #opening = null;
  #showing = false;
  #forgetting = false;
  #card;
  #fields;
  #choice;
  #question;
  #flow;
  #watch;
  #onCancelConnect;
  // The connect in flight, while it may still be cancelled, and whether its Cancel was pressed.
  #connecting = null;

  constructor({
    form, confirmForget, profiles, session, onConnect, onCancelConnect = () => {}, onSignedIn, reveal, onViewLog = () => {},
  }) {
    this.#profiles = profiles;
    this.#onConnect = onConnect;
    this.#onCancelConnect = onCancelConnect;
    this.#reveal = reveal;
    this.#fields = new CredentialsForm({ onNameTyped: () => this.#nameTyped() });
    this.#choice = new ProfileChoice({
      actions: new ActionMenu({ name: "profile-actions" }),
      onChoose: (name) => this.#chose(name),
      onEdit: (name) => this.#edit(name),
      onForget: (name) => this.#forget(name),
    });
    this.#question = new ForgetQuestion(confirmForget);
    const body = new SignInCard({ onOpenPage: () => this.#flow.openPage() });
    this.#card = new ConnectCard({
      form, choice: this.#choice, fields: this.#fields, signIn: body,
      onAdd: () => this.#offerSignIn({ profile: this.#options.suggestedName, endpoint: "", back: true }),
      onBack: () => this.#show(this.#choosingFor(this.#choice.value)),
      onCancel: () => (this.#connecting ? this.#cancelConnect() : this.#flow.cancel()),
      // The profile the step is about: a sign-in's, else the one chosen.
      onEdit: () => this.#edit(this.#step.known?.name ?? this.#choice.value),
      onViewLog,
    });
    this.#flow = new BrowserSignInFlow({
      session, card: this.#card, body, fields: this.#fields, onSignedIn, onChange: (signIn) => this.#followSignIn(signIn),
    });
    this.#watch = new SignInElsewhereWatch({
      session,
      profiles,
      resumedNow: () => this.#resumedNow(),
      listed: () => this.#options,
      onListed: (options) => this.#listedElsewhere(options),
      onResume: (args, profile) => this.#connect(args, profile),
    });
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.#submit();
    });
  }

  // `noted`: the stamp of the sessions file already asked to be noted.
  watchSignIns(noted) {
    this.#watch.start(noted);
  }

  open(sent = {}) {
    this.#opening = this.#open(sent);
    return this.#opening;
  }

  left() {
    this.#opened += 1;
    this.#showing = false;
    this.#watch.stop();
    this.#flow.forgetEnd();
  }

  // `cancelled`: the reader cancelled the start that led here. `said`: what went wrong with `failure`, in a plain
  // sentence read before its own words, when that was not starting the local server.
  async #open({ failure = null, said = START_FAILED, profile = null, ended = null, signOutRefused = false, cancelled = false }) {
    if (ended) {
      this.#flow.noteEnd(ended);
    }
    this.#watch.start();
    if (signOutRefused && profile) {
      // Its still-held session must not bring it straight back in.
      this.#watch.holdBack(profile);
    }
    if (failure || cancelled) {
      // What the start that led here wrote must not try anything again.
      await this.#watch.fromNow();
    }
    const opened = ++this.#opened;
    this.#card.clearError();
    this.#unreachableProfile = null;
    let rows = [];
    let listingFailed = null;
    try {
      rows = await this.#profiles.list();
    } catch (refusal) {
      listingFailed = { refusal };
    }
    if (opened !== this.#opened) {
      return;
    }
    this.#options = new ProfileOptions(rows);
    if (cancelled) {
      this.#watch.holdBack(profile ?? this.#options.defaultName);
    }
    if (listingFailed) {
      this.#card.fail(listingFailed.refusal, "Couldn't list the profiles on this machine.");
    }
    // Read only now: an end told while the listing ran is the newer news.
    const pendingEnd = this.#flow.pendingEnd;
    if (listingFailed && ConnectTrouble.isToolMissing(listingFailed.refusal)) {
      this.#show(ConnectStep.toolMissing(), { focus: false });
    } else {
      this.#land(pendingEnd?.profile ?? profile, { focus: false });
      if (!pendingEnd && failure) {
        this.#connectFailed(failure, this.#choice.value, said);
      }
    }
    this.#reveal();
    this.#showing = true;
    this.#placeKeyboard();
  }

  #land(preferred, { focus = true } = {}) {
    const options = this.#options;
    const name = preferred !== null && preferred !== undefined && options.has(preferred) ? preferred : options.initial;
    this.#choice.show(options, name);
    const ended = this.#flow.pendingEnd;
    if (ended) {
      const profile = ended.profile ?? "";
      this.#offerSignIn({ profile, endpoint: options.endpointOf(profile) ?? "", focus });
    } else if (options.profiles.length === 0) {
      this.#offerSignIn({ profile: options.suggestedName, endpoint: "", focus });
    } else {
      this.#show(this.#choosingFor(name), { focus });
    }
  }

  #choosingFor(name) {
    const stale = name !== null && this.#options.endpointOf(name) === null;
    const step = ConnectStep.choosing({ known: this.#options.known(name), stale });
    return name !== null && name === this.#unreachableProfile ? step.couldNotReach(true) : step;
  }

  #show(step, { fill = step.prefill, focus = true } = {}) {
    if (!step.isSigningIn) {
      this.#flow.forgetEnd();
    }
    this.#step = step;
    if (step.isChoosing) {
      this.#choice.reflect(step);
    }
    this.#card.show(step);
    if (fill) {
      this.#fields.fill(fill);
    }
    if (focus) {
      this.#placeKeyboard();
    }
  }

  #reflect(step) {
    this.#step = step;
    if (step.isChoosing) {
      this.#choice.reflect(step);
    }
    this.#card.reflect(step);
  }

  #placeKeyboard() {
    if (!this.#showing) {
      return;
    }
    if (this.#step.isSigningIn) {
      this.#flow.focus();
    } else if (this.#step.isEntering) {
      this.#fields.focus();
    } else {
      this.#choice.focus();
    }
  }

  #submit() {
    const step = this.#step;
    if (step.isChoosing) {
      this.#choiceSubmitted(step);
    } else if (step.saves) {
      this.#save();
    } else {
      let request;
      try {
        request = step.requestFrom(this.#fields.values);
      } catch (refusal) {
        this.#card.refuse(refusal.message);
        return;
      }
      this.#flow.start(request);
    }
  }

  #choiceSubmitted(step) {
    const name = this.#choice.value;
    let request;
    try {
      request = ConnectRequest.existing(name);
    } catch (refusal) {
      this.#card.refuse(refusal.message);
      return;
    }
    if (step.leadsToSignIn) {
      this.#offerSignIn({ profile: name, endpoint: this.#options.endpointOf(name) ?? "" });
    } else {
      this.#connect(request.args, name);
    }
  }

  async #connect(args, profile) {
    this.#card.clearError();
    this.#unreachableProfile = null;
    this.#reflect(this.#step.couldNotReach(false));
    // Starting the local server may wait long on the command-line tool: it can be cancelled.
    this.#card.busy(true, "Connecting…", { cancellable: true });
    const connecting = { cancelled: false };
    this.#connecting = connecting;
    const endBefore = this.#flow.pendingEnd;
    try {
      await this.#onConnect(args);
    } catch (failure) {
      // An end told meanwhile is the reason, and the sign-in it opened says so; a cancel is no failure.
      if (this.#flow.pendingEnd === endBefore && !connecting.cancelled) {
        this.#connectFailed(failure, profile);
      }
      // What this attempt wrote must not try anything again, and a cancelled one waits for the reader to ask.
      await this.#watch.fromNow();
      if (connecting.cancelled) {
        this.#watch.holdBack(profile);
      }
    } finally {
      this.#connecting = null;
    }
    // A card that stopped being busy before the end's sign-in is up would offer the Connect that just failed.
    await this.#opening;
    this.#card.busy(false);
    if (this.#flow.pendingEnd && this.#step.isSigningIn) {
      this.#placeKeyboard();
    }
  }

  #cancelConnect() {
    this.#connecting.cancelled = true;
    this.#onCancelConnect();
  }

  #connectFailed(failure, name, said = START_FAILED) {
    if (!ConnectTrouble.isUnreachable(failure)) {
      this.#card.fail(failure, said);
      return;
    }
    // A sign-in step has neither Try again nor Edit for a session already held.
    if (this.#step.isSigningIn && this.#options.has(name)) {
      this.#choice.show(this.#options, name);
      this.#show(this.#choosingFor(name), { focus: false });
    }
    this.#card.refuse(ConnectTrouble.couldNotReach(this.#options.endpointOf(name)));
    this.#unreachableProfile = this.#step.isChoosing ? name : null;
    if (this.#step.isChoosing) {
      this.#reflect(this.#step.couldNotReach(true));
    }
  }

  #chose(name) {
    if (this.#unreachableProfile !== null && this.#unreachableProfile !== name) {
      this.#unreachableProfile = null;
      this.#card.clearError();
    }
    this.#reflect(this.#choosingFor(name));
  }

  #nameTyped() {
    this.#reflect(this.#step.named(this.#options.known(this.#fields.values.name)));
  }

  #offerSignIn({ profile, endpoint, back = this.#options.profiles.length > 0, focus = true }) {
    const step = ConnectStep.signingIn({ known: this.#options.known(profile), back, filled: { name: profile, endpoint } });
    this.#show(step, { fill: step.isEntering ? { name: profile, endpoint } : null, focus: false });
    this.#flow.offer({ profile, endpoint });
    if (focus) {
      this.#placeKeyboard();
    }
  }

  // The redraw keeps what is typed and leaves the keyboard where it is.
  #followSignIn(signIn) {
    const step = this.#step;
    if (!step.showsSignIn) {
      return;
    }
    const waitingFor = signIn.isWaiting ? { profile: signIn.profile, endpoint: signIn.endpoint } : null;
    if (sameWaiting(step.waitingFor, waitingFor) && step.unreachable === signIn.couldNotReach) {
      return;
    }
    this.#show(step.waiting(waitingFor).couldNotReach(signIn.couldNotReach), { fill: null, focus: false });
  }

  #edit(name) {
    if (!name) {
      return;
    }
    this.#unreachableProfile = null;
    this.#card.clearError();
    const endpoint = this.#options.endpointOf(name);
    this.#show(ConnectStep.editing({ profile: name, endpoint, known: this.#options.known(name) }));
    this.#flow.offer({ profile: name, endpoint: endpoint ?? "" });
  }

  async #save() {
    const step = this.#step;
    let edit;
    try {
      edit = ProfileEdit.of(step, this.#fields.values);
    } catch (refusal) {
      this.#flow.offer({ profile: step.profile, endpoint: step.endpoint ?? "" });
      this.#card.refuse(refusal.message);
      return;
    }
    if (edit.signIn) {
      this.#flow.start(edit.signIn);
      return;
    }
    this.#card.busy(true, "Saving…");
    try {
      if (!edit.changesNothing) {
        await this.#profiles.save(edit.args);
        await this.#watch.fromNow();
      }
      await this.#relist(edit.name);
    } catch (failure) {
      this.#card.fail(failure, "Could not save the profile.");
    }
    // A busy card's controls cannot take the keyboard.
    this.#card.busy(false);
    this.#placeKeyboard();
  }

  async #forget(name) {
    this.#forgetting = true;
    try {
      if (!(await this.#question.ask(name))) {
        return;
      }
      this.#card.clearError();
      // The old listing still offers what is going, so it stays disabled until the new one is up.
      this.#card.busy(true, "Forgetting…");
      const inHand = this.#choice.value;
      try {
        await this.#profiles.forget(name);
        await this.#watch.fromNow();
        await this.#relist(inHand === name ? null : inHand);
      } catch (failure) {
        this.#card.fail(failure, "Could not forget the profile.");
      }
      this.#card.busy(false);
      this.#placeKeyboard();
    } finally {
      this.#forgetting = false;
    }
  }

  async #relist(preferred) {
    const opened = this.#opened;
    const rows = await this.#profiles.list();
    if (opened === this.#opened) {
      this.#options = new ProfileOptions(rows);
      this.#land(preferred, { focus: false });
    }
  }

  #resumedNow() {
    if (!this.#showing || this.#card.isBusy || this.#forgetting || this.#choice.isOpen) {
      return null;
    }
    return this.#step.resumedBySignInElsewhere(this.#fields.values);
  }

  #listedElsewhere(options) {
    this.#options = options;
    if (!this.#step.isChoosing) {
      return;
    }
    const name = options.has(this.#choice.value) ? this.#choice.value : options.initial;
    this.#choice.show(options, name);
    this.#chose(name);
  }
}
