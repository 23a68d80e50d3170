// What a browser sign-in asks of the desktop program: a profile name and an address, never a token.

import { ConnectRequest } from "./connect-request.js";

export class SignInRequest {
  constructor({ name, endpoint }) {
    this.args = Object.freeze({ name, endpoint });
    Object.freeze(this);
  }

  get name() {
    return this.args.name;
  }

  get endpoint() {
    return this.args.endpoint;
  }

  static of({ name, endpoint }) {
    const { profile, where } = ConnectRequest.named({ name, endpoint });
    return new SignInRequest({ name: profile, endpoint: where.url });
  }
}
