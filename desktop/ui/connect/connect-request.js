// What connecting a profile asks of the desktop program, and what is refused before asking.

import { EndpointUrl } from "./endpoint-url.js";

export class ConnectRequest {
  constructor(args) {
    this.args = Object.freeze({ ...args });
    Object.freeze(this);
  }

  get profile() {
    return this.args.profile;
  }

  static existing(profile) {
    if (!profile) {
      throw new Error("Choose a profile.");
    }
    return new ConnectRequest({ profile });
  }

  // The name is judged first, so a form left empty asks for the name.
  static named({ name, endpoint }) {
    const profile = String(name ?? "").trim();
    if (profile === "") {
      throw new Error("Give the new profile a name.");
    }
    if (String(endpoint ?? "").trim() === "") {
      throw new Error("Enter the endpoint URL.");
    }
    return Object.freeze({ profile, where: new EndpointUrl(endpoint) });
  }
}
