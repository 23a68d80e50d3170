// Labels and their values in two aligned columns.

import { InfoTip } from "./info-tip.js";

export class DetailList {
  constructor() {
    this.element = document.createElement("dl");
    this.element.className = "detail-list";
  }

  add({ label, value, info = null, control = null }) {
    const row = document.createElement("div");
    row.className = "detail-list-row";
    const term = document.createElement("dt");
    term.className = "detail-list-label";
    const text = document.createElement("span");
    text.textContent = label;
    term.append(text);
    if (info) {
      term.append(new InfoTip({ text: info }).element);
    }
    if (control) {
      // For assistive technology only: pressing the label does nothing to the control.
      text.id = `${control.id}-label`;
      control.setAttribute("aria-labelledby", text.id);
    }
    const definition = document.createElement("dd");
    definition.className = "detail-list-value";
    definition.append(...[value].flat());
    row.append(term, definition);
    this.element.append(row);
    return row;
  }
}
