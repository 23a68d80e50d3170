// The desktop program's commands over the profiles this machine keeps.

export class Profiles {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  async list() {
    const rows = await this.#invoke("list_profiles");
    return Array.isArray(rows) ? rows : [];
  }

  save({ name, newName = null }) {
    return this.#invoke("save_profile", { name, newName });
  }

  forget(name) {
    return this.#invoke("forget_profile", { name });
  }
}
