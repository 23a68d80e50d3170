// The square a choice is ticked in; the control holding it carries aria-checked.

import { icon } from "../common/dom.js";

export class Checkbox {
  constructor() {
    this.element = document.createElement("span");
    this.element.className = "checkbox";
    this.element.setAttribute("aria-hidden", "true");
    this.element.append(icon("icon-check", "checkbox-check"));
  }

  reflect(checked) {
    this.element.classList.toggle("checkbox-on", Boolean(checked));
  }
}
