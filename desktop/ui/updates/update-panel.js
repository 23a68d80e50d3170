// The body of the Software update dialog: the running version, what the state means,
// the download's progress and the one next step.

import { element, spinner } from "../common/dom.js";

export const ACTION_SETTLE_MS = 600;

export class UpdatePanel {
  #onAction;
  #now;
  #version = element("p", "update-panel-version");
  #headline = element("p", "update-panel-headline");
  #busy = spinner({ large: false });
  #headlineText = element("span");
  #detail = element("p", "update-panel-detail");
  #track = element("div", "update-panel-track");
  #bar = element("div", "update-panel-bar");
  #row = element("div", "update-panel-actions");
  #action = element("button", "update-panel-action");
  #later = element("button", "ghost update-panel-later", "Later");
  #offer = null;
  #kindChangedAt = -Infinity;

  constructor({ onAction, onLater, now = () => Date.now() }) {
    this.#onAction = onAction;
    this.#now = now;
    this.element = element("div", "update-panel");
    this.element.tabIndex = -1;
    const wordmark = element("img", "update-panel-wordmark");
    wordmark.src = "logo.svg";
    wordmark.alt = "Tolvane";
    this.#headline.append(this.#busy, this.#headlineText);
    this.#track.append(this.#bar);
    this.#action.type = "button";
    this.#later.type = "button";
    this.#row.append(this.#action, this.#later);
    this.element.append(wordmark, this.#version, this.#headline, this.#detail, this.#track, this.#row);
    this.#action.addEventListener("click", () => this.#acted());
    this.#later.addEventListener("click", () => onLater());
  }

  show(offer) {
    const focused = document.activeElement;
    const kindChanged = offer.action?.kind !== this.#offer?.action?.kind;
    if (kindChanged) {
      this.#kindChangedAt = this.#now();
    }
    this.#version.textContent = offer.version ?? "";
    this.#version.hidden = offer.version === null;
    this.#headlineText.textContent = offer.headline ?? "";
    this.#headline.hidden = offer.headline === null;
    this.#busy.hidden = !offer.busy;
    this.#showDetail(offer);
    this.#showProgress(offer.progress);
    this.#action.hidden = !offer.action;
    this.#action.textContent = offer.action?.label ?? "";
    this.#action.disabled = Boolean(offer.action?.disabled);
    this.#later.hidden = !offer.later;
    this.#row.hidden = this.#action.hidden && this.#later.hidden;
    this.#offer = offer;
    // A key meant for what stood there must not fall on what stands there now.
    if ((focused === this.#action && kindChanged) || (focused === this.#later && this.#later.hidden)) {
      this.#keepKeyboard([this.#later]);
    } else if (focused === this.element) {
      this.#keepKeyboard([this.#later, this.#action]);
    }
  }

  // The keyboard goes to the first of `controls` on offer ("Later" first: it changes nothing), else to the panel
  // itself, which holds it only until a control is back: from the panel the dialog's next Tab would start again at
  // its close button. An action whose kind changed is not among them at once, and its click waits out the settle time.
  #keepKeyboard(controls) {
    const control = controls.find((one) => !one.hidden && !one.disabled) ?? this.element;
    if (control !== document.activeElement) {
      control.focus({ preventScroll: true });
    }
  }

  // While a check runs the line keeps its room, so nothing below it moves.
  #showDetail(offer) {
    const holding = Boolean(offer.action?.disabled) && !offer.detail && !this.#detail.hidden && this.#detail.textContent !== "";
    this.#detail.classList.toggle("update-panel-held", holding);
    if (holding) {
      return;
    }
    this.#detail.textContent = offer.detail ?? "";
    this.#detail.hidden = !offer.detail;
  }

  #showProgress(progress) {
    this.#track.hidden = !progress;
    const known = progress && progress.total > 0;
    this.#bar.classList.toggle("update-panel-sliding", Boolean(progress && !known && progress.received > 0));
    this.#bar.style.width = known ? `${Math.min(100, (progress.received / progress.total) * 100)}%` : "";
    if (!progress) {
      return;
    }
    this.#track.setAttribute("role", "progressbar");
    this.#track.setAttribute("aria-label", "Download progress");
    for (const [name, value] of [["aria-valuemin", 0], ["aria-valuenow", progress.received], ["aria-valuemax", progress.total]]) {
      if (known) {
        this.#track.setAttribute(name, String(value));
      } else {
        this.#track.removeAttribute(name);
      }
    }
  }

  // A click within the settle time was aimed at what stood there a moment before.
  #acted() {
    const action = this.#offer?.action;
    if (!action || action.disabled || this.#now() - this.#kindChangedAt < ACTION_SETTLE_MS) {
      return;
    }
    this.#onAction(action.kind);
  }
}
