// The one place the update commands are called and the update state is listened to.

export class UpdateReader {
  #invoke;
  #listen;
  #version;

  constructor({ invoke, listen, version }) {
    this.#invoke = invoke;
    this.#listen = listen;
    this.#version = version;
  }

  state() {
    return this.#invoke("update_state");
  }

  check() {
    return this.#invoke("update_check");
  }

  // Each settles once its attempt has ended; how it went is in the state the events carry.
  async download() {
    await this.#invoke("update_download");
  }

  async install() {
    await this.#invoke("update_install");
  }

  running() {
    return this.#version();
  }

  onChange(callback) {
    this.#listen("update-state", ({ payload }) => callback(payload));
  }
}
