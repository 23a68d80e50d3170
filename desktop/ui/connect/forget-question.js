// The question asked before a profile is forgotten.

import { answerButton, element, showWithNames } from "../common/dom.js";

export class ForgetQuestion {
  #modal;
  #answered = null;

  constructor(modal) {
    this.#modal = modal;
    // Whatever closes the modal (a button, the backdrop, Escape) gives the answer.
    new MutationObserver(() => {
      if (!this.#modal.isOpen && this.#answered) {
        const answered = this.#answered;
        this.#answered = null;
        answered();
      }
    }).observe(modal.element, { attributes: true, attributeFilter: ["class", "hidden"] });
  }

  ask(name) {
    let confirmed = false;
    const question = showWithNames(element("p"), `'${name}' and its sign-in, which the terminal shares, will be removed from this machine. `
      + "Connecting to it again will need a new sign-in.", [name]);
    question.id = "forget-question";
    const cancel = answerButton("ghost", "Cancel", () => this.#modal.close());
    cancel.id = "forget-cancel";
    const forget = answerButton("", "Forget", () => {
      confirmed = true;
      this.#modal.close();
    });
    forget.id = "forget-confirm";
    this.#modal.says("Forget this profile?");
    this.#modal.show(question);
    this.#modal.answeredBy(cancel, forget);
    return new Promise((resolve) => {
      this.#answered = () => resolve(confirmed);
      this.#modal.open({ focus: forget });
    });
  }
}
