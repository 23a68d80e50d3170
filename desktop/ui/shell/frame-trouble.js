// What an app pane says in place of a page it cannot show, with the one way out.

import { element } from "../common/dom.js";
import { Alert } from "../components/alert.js";

export class FrameTrouble {
  constructor() {
    this.element = element("div", "tabview-trouble");
    this.element.hidden = true;
  }

  get shown() {
    return !this.element.hidden;
  }

  // action: { label, act }, the press that may mend it; details: the failure as the program logs it, folded away.
  show({ title, reason, action, details = null }) {
    const alert = new Alert({ title, action });
    alert.says(reason);
    alert.details(details);
    this.element.replaceChildren(alert.element);
    this.element.hidden = false;
  }

  hide() {
    this.element.hidden = true;
    this.element.replaceChildren();
  }
}
