// The roles the user holds, the one the connection is in and the one a switch is going to.

function sameId(one, two) {
  return one !== null && one !== undefined && one === two;
}

export class RoleChoice {
  static of({ roles, current_role_id: currentRoleId }) {
    const listed = (roles ?? []).map(({ id, name }) => ({ id, name }));
    return new RoleChoice(listed, currentRoleId ?? null, null);
  }

  static none() {
    return new RoleChoice([], null, null);
  }

  constructor(listed, currentRoleId, switchingToId) {
    this.listed = Object.freeze(listed);
    this.currentRoleId = currentRoleId;
    this.switchingToId = switchingToId;
    Object.freeze(this);
  }

  get roles() {
    return this.listed.map((role) => ({ ...role, isCurrent: sameId(role.id, this.currentRoleId) }));
  }

  get current() {
    return this.#listed(this.currentRoleId);
  }

  get switchingTo() {
    return this.#listed(this.switchingToId);
  }

  nameOf(roleId) {
    return this.#listed(roleId)?.name ?? null;
  }

  // One switch at a time: a second pick is refused, not queued.
  switching(roleId) {
    if (this.switchingToId !== null || !this.#listed(roleId) || sameId(roleId, this.current?.id)) {
      return null;
    }
    return new RoleChoice(this.listed, this.currentRoleId, roleId);
  }

  movedTo(roleId) {
    return new RoleChoice(this.listed, roleId, null);
  }

  #listed(roleId) {
    const role = this.listed.find((listed) => sameId(listed.id, roleId));
    return role ? { id: role.id, name: role.name } : null;
  }
}
