// The line above an app opened on a branch other than its project's default.

import { element, icon } from "../common/dom.js";
import { Person } from "../common/person.js";
import { ResourceBadge } from "../components/resource-badge.js";

export class BranchBanner {
  constructor({ branch, standing = null, belongsTo = null, onDefault }) {
    this.element = element("div", "branch-banner");
    const said = element("p", "branch-banner-said");
    const text = element("span", "branch-banner-text", "You are viewing this app on ");
    text.append(element("b", "", branch), ...BranchBanner.#whose(belongsTo));
    said.append(icon("icon-git-branch", "branch-banner-icon"), text);
    const back = element("button", "branch-banner-back", standing ? `Open ${standing}` : "Open the default branch");
    back.type = "button";
    back.addEventListener("click", () => onDefault());
    this.element.append(said, back);
  }

  static #whose(belongsTo) {
    if (belongsTo === null) {
      return ["."];
    }
    const { lead, name } = Person.belonging(belongsTo);
    if (!name) {
      return [`, which ${lead}.`];
    }
    return [`, which ${lead} `, ResourceBadge.user(name).element, "."];
  }
}
