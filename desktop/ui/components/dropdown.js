// One of several options, chosen from a list that opens under a control showing the one in hand.

import { element as block, icon, spinner, userText } from "../common/dom.js";
import { Popover } from "./popover.js";

// Each builder makes a new node on every call, so every place that draws the option owns its own.
function drawn(option) {
  const said = block("span", "dropdown-said");
  // An option names something from outside (a profile, a role): shown as written, isolated from its note.
  said.append(userText("span", "dropdown-name", option.label));
  if (option.note) {
    // The blank keeps the words apart in what the control reads as; the layout draws it as nothing.
    said.append(" ", block("span", "dropdown-note", option.note));
  }
  // Blanks between the parts keep their words apart in what the control reads as.
  return [option.mark?.(), said, option.badge?.()].filter(Boolean).flatMap((part, at) => (at === 0 ? [part] : [" ", part]));
}

export class Dropdown {
  #label;
  #onChoose;
  #control = block("button", "dropdown");
  #popover;
  #options = [];
  #chosen = null;
  #busy = false;
  #rows = new Map();

  constructor({ id = null, label, onChoose = () => {}, beside = null, listClass = "", align = "start" }) {
    this.#label = label;
    this.#onChoose = onChoose;
    this.element = block("div", "dropdown-frame");
    this.#control.type = "button";
    if (id) {
      this.#control.id = id;
    }
    this.#control.setAttribute("aria-haspopup", "menu");
    this.#control.setAttribute("aria-expanded", "false");
    this.#control.addEventListener("click", () => this.#pressed());
    this.element.append(this.#control);
    if (beside) {
      this.element.append(beside);
    }
    this.#popover = new Popover({
      className: `floating-panel dropdown-menu ${listClass}`.trim(),
      align,
      onClose: () => this.element.classList.remove("dropdown-frame-open"),
    });
    this.#drawControl();
  }

  get value() {
    return this.#inHand()?.value ?? null;
  }

  get isOpen() {
    return this.#popover.isOpen;
  }

  get busy() {
    return this.#busy;
  }

  set busy(busy) {
    this.#busy = Boolean(busy);
    this.#drawControl();
  }

  get disabled() {
    return this.#control.disabled;
  }

  set disabled(disabled) {
    this.#control.disabled = Boolean(disabled);
    this.element.classList.toggle("dropdown-frame-off", Boolean(disabled));
  }

  focus() {
    this.#control.focus();
  }

  close() {
    this.#popover.close();
  }

  offer(options, chosen) {
    this.#options = options;
    this.#chosen = { value: chosen };
    this.#drawControl();
    if (this.#popover.holds(this.#control)) {
      this.#redrawList();
    }
  }

  choose(value) {
    this.#chosen = { value };
    this.#drawControl();
  }

  #inHand() {
    return this.#chosen ? this.#options.find((option) => option.value === this.#chosen.value) : undefined;
  }

  #drawControl() {
    const option = this.#inHand();
    const mark = this.#busy ? spinner({ large: false }) : icon("icon-chevron-down", "dropdown-mark");
    this.#control.replaceChildren(...drawn(option ?? { label: this.#label }), mark);
    // Named by its label and all it shows, in that order: mark, option, note and badge.
    const shown = this.#control.textContent.replace(/\s+/g, " ").trim();
    this.#control.setAttribute("aria-label", option ? `${this.#label}: ${shown}` : `${this.#label}: none`);
  }

  #pressed() {
    if (this.#popover.holds(this.#control)) {
      this.#popover.close();
      return;
    }
    this.#redrawList();
    this.element.classList.add("dropdown-frame-open");
    this.#popover.open(this.#control);
    (this.#buttonOf(this.#inHand()?.value) ?? this.#firstButton())?.focus();
  }

  #row(option) {
    const chosen = option === this.#inHand();
    const row = block("div", `dropdown-row${chosen ? " dropdown-row-chosen" : ""}`);
    row.setAttribute("role", "none");
    const button = block("button", "dropdown-option");
    button.type = "button";
    button.setAttribute("role", "menuitemradio");
    button.setAttribute("aria-checked", String(chosen));
    button.append(...drawn(option), ...[option.listBadge?.()].filter(Boolean));
    button.addEventListener("click", () => this.#picked(option.value));
    row.append(button, ...[option.listAction?.()].filter(Boolean));
    return row;
  }

  #redrawList() {
    const panel = this.#popover.element;
    const focused = document.activeElement;
    const keyboardInside = panel.contains(focused);
    const focusedValue = [...this.#rows].find(([, row]) => row.contains(focused))?.[0];
    const rows = new Map();
    for (const option of this.#options) {
      const fresh = this.#row(option);
      const kept = this.#rows.get(option.value);
      // A kept row holds on to its focus and to a press that began on it.
      rows.set(option.value, kept?.isEqualNode(fresh) ? kept : fresh);
    }
    for (const [value, row] of this.#rows) {
      if (rows.get(value) !== row) {
        row.remove();
      }
    }
    [...rows.values()].forEach((row, at) => {
      if (panel.children[at] !== row) {
        panel.insertBefore(row, panel.children[at] ?? null);
      }
    });
    this.#rows = rows;
    panel.style.minWidth = `${this.element.getBoundingClientRect().width}px`;
    this.#popover.refit();
    if (keyboardInside && !panel.contains(document.activeElement)) {
      (this.#buttonOf(focusedValue) ?? this.#buttonOf(this.#inHand()?.value) ?? this.#firstButton())?.focus();
    }
  }

  #buttonOf(value) {
    return this.#rows.get(value)?.querySelector(".dropdown-option") ?? null;
  }

  #firstButton() {
    return this.#popover.element.querySelector(".dropdown-option");
  }

  #picked(value) {
    this.#popover.close();
    if (value === this.value && this.#inHand()) {
      return;
    }
    this.choose(value);
    this.#onChoose(value);
  }
}
