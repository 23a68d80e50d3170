// The header's role control: names the role the connection is in and lists every role
// the user holds. It sits in the shell's own page, so no hosted app has it.

import { icon } from "../common/dom.js";
import { Dropdown } from "../components/dropdown.js";
import { RoleChange } from "./role-change.js";

export class RoleMenu {
  #mount;
  #onRole;
  #dropdown;
  #shown = null;
  #keyboardComesBack = false;

  constructor({ mount, onRole, onPress = () => {} }) {
    this.#mount = mount;
    this.#onRole = onRole;
    this.#dropdown = new Dropdown({ label: "Role", listClass: "role-menu-list", align: "end", onChoose: (roleId) => this.#picked(roleId) });
    this.#trigger.addEventListener("click", () => onPress());
    mount.classList.add("role-menu");
    mount.append(this.#dropdown.element);
    mount.hidden = true;
  }

  get #trigger() {
    return this.#dropdown.element.querySelector(".dropdown");
  }

  show(choice) {
    this.#shown = choice;
    const roles = choice.roles;
    const switchingTo = choice.switchingTo;
    if (roles.length === 0 || switchingTo) {
      this.#dropdown.close();
    }
    const inHand = switchingTo ?? choice.current;
    this.#dropdown.offer(roles.map((role) => ({
      value: role.id,
      label: role.name,
      listBadge: role.isCurrent ? () => icon("icon-check", "role-menu-check") : undefined,
    })), inHand?.id ?? null);
    this.#dropdown.busy = Boolean(switchingTo);
    this.#dropdown.disabled = Boolean(switchingTo);
    const trigger = this.#trigger;
    if (switchingTo) {
      trigger.title = RoleChange.underwaySentence(switchingTo.name);
      trigger.setAttribute("aria-label", trigger.title);
    } else {
      trigger.title = inHand?.name ?? "";
      this.#keyboardBack();
    }
    this.#mount.hidden = roles.length === 0;
  }

  // The picked option went away, and with it a keyboard reader's place.
  #keyboardBack() {
    if (!this.#keyboardComesBack) {
      return;
    }
    this.#keyboardComesBack = false;
    if (document.activeElement === null || document.activeElement === document.body) {
      this.#dropdown.focus();
    }
  }

  #picked(roleId) {
    this.#keyboardComesBack = true;
    this.#onRole(roleId);
    // Only show says what is current.
    this.show(this.#shown);
  }
}
