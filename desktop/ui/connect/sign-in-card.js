// The browser sign-in's part of the connect card: the code to approve with its countdown
// and expiry, why a sign-in failed, and why the reader is here.

import { element, showWithNames } from "../common/dom.js";
import { Alert } from "../components/alert.js";

const EXPIRY_FORMAT = { hour: "numeric", minute: "2-digit" };

export class SignInCard {
  #approval = element("div", "sign-in-card-approval");
  #there = element("button", "sign-in-card-there", "there");
  #code = element("output", "sign-in-card-code");
  #countdown = element("p", "sign-in-card-countdown");
  #expiry = element("p", "sign-in-card-expiry");
  #alert = new Alert();
  #said = element("p", "sign-in-card-said");

  constructor({ onOpenPage }) {
    this.#there.type = "button";
    // Keeps the shown word first, for readers who speak to their computer.
    this.#there.setAttribute("aria-label", "there (open the approval page)");
    this.#there.addEventListener("click", () => onOpenPage());
    this.#code.setAttribute("aria-label", "Sign-in code");
    const request = element("p", "sign-in-card-request");
    request.append("Check that your browser shows this code, then approve it ", this.#there, ".");
    this.#approval.append(request, this.#code, this.#countdown, this.#expiry);
    this.#said.setAttribute("role", "status");
    this.element = element("fieldset", "sign-in-card");
    this.element.append(this.#approval, this.#alert.element, this.#said);
    this.#approval.hidden = true;
    this.#alert.element.hidden = true;
    this.countDown(null);
  }

  show(signIn) {
    this.#approval.hidden = !signIn.isApproving;
    this.#code.textContent = signIn.code ?? "";
    this.#expiry.textContent = signIn.isApproving
      ? `The code works until ${signIn.expiresAt.toLocaleTimeString([], EXPIRY_FORMAT)}.`
      : "";
    if (signIn.failure) {
      this.#alert.says(signIn.failure, undefined, [signIn.profile]);
      this.#alert.advises(signIn.failureAdvice);
      this.#alert.details(signIn.failureDetails);
    } else {
      this.#alert.clear();
    }
    this.#alert.element.hidden = !signIn.failure;
    // While empty the line stays in the page, so that what it says next is announced.
    showWithNames(this.#said, signIn.why ?? "", [signIn.profile]);
    this.#said.classList.toggle("sign-in-card-said-empty", !signIn.why);
    this.element.classList.toggle("sign-in-card-quiet", !signIn.isApproving && !signIn.failure && !signIn.why);
  }

  countDown(secondsLeft) {
    this.#countdown.textContent = secondsLeft === null ? "" : `Your browser opens in ${secondsLeft}…`;
    this.#countdown.hidden = secondsLeft === null;
  }

  get takesFocus() {
    return !this.#approval.hidden;
  }

  // A button is reached in the web view only when the page puts the keyboard on it.
  focus() {
    this.#there.focus();
  }
}
