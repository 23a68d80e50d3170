// What to call a folder, and whether to delete one that still holds something. Cancel, the
// ✕, the backdrop and Escape all answer no.

import { answerButton, element, showWithNames } from "../common/dom.js";

function plural(count, noun) {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}

// Runs `act` whenever the modal closes, whatever closed it (a button, the ✕, the
// backdrop, Escape): its owner made it and holds its close handler.
export function onEveryClose(modal, act) {
  new MutationObserver(() => {
    if (!modal.isOpen) {
      act();
    }
  }).observe(modal.element, { attributes: true, attributeFilter: ["class", "hidden"] });
}

export class FolderQuestions {
  #modal;
  #settle = null;

  constructor({ modal }) {
    this.#modal = modal;
    onEveryClose(modal, () => this.#closed());
  }

  name({ title, confirm, value = "", nameOf }) {
    const field = element("input", "folder-question-field");
    field.type = "text";
    field.value = value;
    field.setAttribute("aria-label", "Folder name");
    const problem = element("div", "folder-question-problem");
    problem.hidden = true;
    let named = null;
    const tryName = () => {
      const answer = nameOf(field.value);
      if (answer.problem) {
        problem.textContent = answer.problem;
        problem.hidden = false;
        field.focus();
        return;
      }
      named = answer.name;
      this.#modal.close();
    };
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        tryName();
      }
    });
    const asked = this.#ask(title, [field, problem], [
      answerButton("ghost", "Cancel", () => this.#modal.close()),
      answerButton("", confirm, tryName),
    ], { focus: field }, () => named);
    field.select();
    return asked;
  }

  removeHolding(name, apps) {
    const said = apps === 0
      ? `'${name}' and the folders in it will be taken off your launchpad.`
      : `'${name}' and the ${plural(apps, "app")} in it will be taken off your launchpad. The apps themselves are not deleted.`;
    let confirmed = false;
    const remove = answerButton("destructive", "Delete", () => {
      confirmed = true;
      this.#modal.close();
    });
    return this.#ask("Delete this folder?", [showWithNames(element("p", "folder-question-text"), said, [name])], [
      answerButton("ghost", "Cancel", () => this.#modal.close()),
      remove,
    ], { focus: remove }, () => confirmed);
  }

  #closed() {
    const settle = this.#settle;
    this.#settle = null;
    settle?.();
  }

  // Shows one question; its answer is read when the modal closes, whatever closed it.
  #ask(title, body, buttons, { focus }, answerOf) {
    this.#closed();
    this.#modal.says(title);
    this.#modal.show(...body);
    this.#modal.answeredBy(...buttons);
    return new Promise((resolve) => {
      this.#settle = () => resolve(answerOf());
      this.#modal.open({ focus });
    });
  }
}
