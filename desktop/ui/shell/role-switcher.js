// Reads the roles, shows them in the header's control, and switches the kept session
// into another. Answers are matched to what asked for them by token identity.

import { Problem } from "../common/problem.js";
import { RoleChange } from "./role-change.js";
import { RoleChoice } from "./role-choice.js";

export const ROLES_RETRY_MS = 30000;

const PAGE_AFTER = (milliseconds, run) => setTimeout(run, milliseconds);

export class RoleSwitcher {
  #roles;
  #roleMenu;
  #say;
  #record;
  #onSwitching;
  #onRefused;
  #onSwitched;
  #after;
  #choice = RoleChoice.none();
  #latestRead = null;
  #connection = {};
  #rolesKnown = false;
  #retryWaiting = false;
  #toldOfMove = false;

  constructor({ roles, roleMenu, say, record, onSwitching = () => {}, onRefused = () => {}, onSwitched = () => {}, after = PAGE_AFTER }) {
    this.#roles = roles;
    this.#roleMenu = roleMenu;
    this.#say = say;
    this.#record = record;
    this.#onSwitching = onSwitching;
    this.#onRefused = onRefused;
    this.#onSwitched = onSwitched;
    this.#after = after;
  }

  get choice() {
    return this.#choice;
  }

  async offer() {
    const read = {};
    const connection = this.#connection;
    this.#latestRead = read;
    let choice;
    try {
      choice = await this.#roles.list();
    } catch (failure) {
      if (read === this.#latestRead) {
        this.#record(`could not read the roles: ${Problem.saying(failure)}`);
        this.#retryUnlessKnown(connection);
      }
      return;
    }
    if (read !== this.#latestRead || connection !== this.#connection || this.#choice.switchingToId !== null) {
      return;
    }
    this.#rolesKnown = true;
    this.#show(choice);
  }

  movedTo(roleId) {
    // Reads asked before the move answer of the role left.
    this.#latestRead = null;
    this.#toldOfMove = true;
    if (this.#choice.switchingToId === null) {
      this.#show(this.#choice.movedTo(roleId));
    }
    return this.#choice.nameOf(roleId);
  }

  async switchTo(roleId) {
    const from = this.#choice;
    const switching = from.switching(roleId);
    if (!switching) {
      return;
    }
    const name = from.nameOf(roleId);
    const connection = this.#connection;
    this.#latestRead = null;
    this.#toldOfMove = false;
    this.#show(switching);
    this.#onSwitching();
    this.#say(RoleChange.underwaySentence(name), { loading: true });
    const answer = await this.#roles.switchTo(roleId);
    if (connection !== this.#connection) {
      return;
    }
    if (answer.switched) {
      this.#latestRead = null;
      this.#show(from.movedTo(roleId));
      if (!this.#toldOfMove) {
        this.#say(null);
      }
      this.#onSwitched();
      return;
    }
    this.#show(from);
    this.#onRefused();
    this.#say(RoleChange.refusedSentence(answer, name), { isError: true });
    // A role no longer held is a stale list.
    this.offer();
  }

  left() {
    this.#latestRead = null;
    this.#connection = {};
    this.#rolesKnown = false;
    this.#retryWaiting = false;
    this.#show(RoleChoice.none());
  }

  #retryUnlessKnown(connection) {
    if (this.#rolesKnown || this.#retryWaiting) {
      return;
    }
    this.#retryWaiting = true;
    this.#after(ROLES_RETRY_MS, () => {
      if (connection !== this.#connection || !this.#retryWaiting) {
        return;
      }
      this.#retryWaiting = false;
      if (!this.#rolesKnown) {
        this.offer();
      }
    });
  }

  #show(choice) {
    this.#choice = choice;
    this.#roleMenu.show(choice);
  }
}
