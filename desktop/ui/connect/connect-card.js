// The connect screen's one card, an HTML form whose parts follow the step in hand: the
// head, the profile choice, the boxes, the sign-in body, the buttons and the error line.

import { element, icon, showWithNames } from "../common/dom.js";
import { Problem } from "../common/problem.js";
import { Alert } from "../components/alert.js";
import { HoverSwap } from "../components/hover-swap.js";
import { ConnectTrouble } from "./connect-trouble.js";

function quietButton(id, label) {
  const button = element("button", "ghost connect-quiet");
  button.type = "button";
  button.id = id;
  button.append(label);
  return button;
}

export class ConnectCard {
  #choice;
  #fields;
  #signIn;
  #title = element("h2", "connect-title");
  #lead = element("p", "muted connect-lead");
  #endpoint = element("p", "connect-endpoint");
  #add = quietButton("profile-add", "Profile");
  #back = quietButton("connect-back", "Back");
  #edit = quietButton("connect-edit", "Edit");
  #submit = element("button", "connect-submit");
  #spinner = element("span", "spinner connect-submit-spinner");
  #label = element("span", "connect-submit-label");
  #swap;
  #errorRegion = element("div", "connect-error");
  #viewLog = quietButton("connect-view-log", "View the log");
  #alert = new Alert();
  #stepLabel = "";
  #offersBack = false;
  #offersEdit = false;
  isBusy = false;

  constructor({ form, choice, fields, signIn, onAdd, onBack, onCancel, onEdit, onViewLog }) {
    this.#choice = choice;
    this.#fields = fields;
    this.#signIn = signIn;
    const head = element("div", "connect-head");
    head.append(this.#title, this.#lead, this.#endpoint);
    this.#add.prepend(icon("icon-plus", "button-icon"));
    this.#add.setAttribute("aria-label", "Add a profile");
    this.#add.addEventListener("click", () => onAdd());
    this.#back.addEventListener("click", () => onBack());
    this.#edit.addEventListener("click", () => onEdit());
    this.#edit.hidden = true;
    this.#submit.type = "submit";
    this.#submit.id = "connect-submit";
    this.#spinner.setAttribute("aria-hidden", "true");
    this.#spinner.hidden = true;
    this.#submit.append(this.#spinner, this.#label);
    // The second click of a double-click is not a press: a double-click on Cancel must not start what it cancelled.
    this.#submit.addEventListener("click", (event) => {
      if (event.detail > 1) {
        event.preventDefault();
      }
    });
    this.#swap = new HoverSwap({
      status: this.#submit, actionLabel: "Cancel", actionClassName: "ghost connect-cancel", actionMark: "icon-circle-x", onAction: onCancel,
    });
    this.#swap.element.classList.add("connect-swap");
    const actions = element("div", "connect-actions");
    actions.append(this.#add, this.#back, this.#edit, this.#swap.element);
    this.#errorRegion.id = "connect-error";
    this.#errorRegion.hidden = true;
    this.#viewLog.hidden = true;
    this.#viewLog.addEventListener("click", () => onViewLog());
    this.#errorRegion.append(this.#alert.element, this.#viewLog);
    this.#signIn.element.hidden = true;
    form.replaceChildren(head, choice.element, fields.element, signIn.element, actions, this.#errorRegion);
    // A busy card's controls cannot hold the keyboard: Escape is heard wherever it is.
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && !event.defaultPrevented && this.#swap.offered && form.getClientRects().length > 0) {
        event.preventDefault();
        onCancel();
      }
    });
  }

  show(step) {
    this.#choice.element.hidden = !step.isChoosing;
    // A hidden required box would still block the form's submit.
    this.#fields.element.hidden = !step.isEntering;
    this.#signIn.element.hidden = !step.showsSignIn;
    this.#signIn.element.disabled = !step.showsSignIn;
    this.#add.hidden = !step.isChoosing;
    this.#swap.element.hidden = !step.offersSubmit;
    this.#offersBack = step.back;
    this.#reflectControls();
    this.reflect(step);
  }

  reflect(step) {
    const names = [step.known?.name, step.waitingFor?.profile, step.profile, step.waitingFor?.endpoint];
    showWithNames(this.#title, step.title, names);
    showWithNames(this.#lead, step.lead, names);
    this.#lead.hidden = step.lead === "";
    this.#endpoint.textContent = step.shownEndpoint ?? "";
    this.#endpoint.hidden = step.shownEndpoint === null;
    this.#stepLabel = step.submitLabel;
    if (!this.isBusy) {
      this.#label.textContent = this.#stepLabel;
    }
    this.#offersEdit = step.offersEdit;
    this.#reflectControls();
    if (step.isEntering) {
      this.#fields.show(step);
    }
  }

  busy(working, said = "Connecting…", { cancellable = false } = {}) {
    this.isBusy = working;
    this.#swap.offer(working && cancellable);
    this.#submit.disabled = working;
    this.#submit.setAttribute("aria-busy", String(working));
    this.#spinner.hidden = !working;
    this.#label.textContent = working ? said : this.#stepLabel;
    this.#add.disabled = working;
    this.#choice.busy(working);
    this.#reflectControls();
  }

  // Read first: the screen's own sentence of what did not work (`fallback`) and the advice found in the failure's
  // text, never in the fallback; the failure's own text, as the program logs it, is folded away under Details.
  fail(failure, fallback) {
    const said = Problem.saying(failure, "");
    this.#say(fallback, ConnectTrouble.about(said), ConnectTrouble.pointsToLog(said));
    this.#alert.details(said);
  }

  refuse(reason) {
    this.#say(reason, null);
    // A refusal has no words of the program's own: those of a failure before it go.
    this.#alert.details(null);
  }

  clearError() {
    this.#errorRegion.hidden = true;
    this.#alert.clear();
    this.#viewLog.hidden = true;
  }

  focusSubmit() {
    this.#submit.focus();
  }

  focusCancel() {
    this.#swap.focusAction();
  }

  // Made visible before it is filled, so that assistive technology announces it.
  #say(text, advice, showsLog = false) {
    this.#errorRegion.hidden = false;
    this.#alert.says(text);
    this.#alert.advises(advice);
    this.#viewLog.hidden = !showsLog;
  }

  // Back and Edit are hidden, not greyed, while busy.
  #reflectControls() {
    this.#back.hidden = !this.#offersBack || this.isBusy;
    this.#edit.hidden = !this.#offersEdit || this.isBusy;
    this.#fields.element.disabled = this.isBusy || this.#fields.element.hidden;
  }
}
