// A state in a small tinted label, its meaning read out after the label.

import { spinner } from "../common/dom.js";

export class StatusBadge {
  constructor({ label, tone, busy = false, title }) {
    this.element = document.createElement("span");
    this.element.className = `status-badge status-badge-${tone}`;
    this.element.title = title;
    if (busy) {
      const ring = spinner({ large: false });
      ring.classList.add("status-badge-spinner");
      ring.setAttribute("aria-hidden", "true");
      this.element.append(ring);
    }
    const said = document.createElement("span");
    said.className = "status-badge-label";
    said.textContent = label;
    const meaning = document.createElement("span");
    meaning.className = "visually-hidden";
    meaning.textContent = `: ${title}`;
    this.element.append(said, meaning);
  }
}
