// The current user, read once per connection and never named beside a profile it was not read for.

export class ConnectionUser {
  #currentUser;
  #onKnown;

  constructor({ currentUser, onKnown = () => {} }) {
    this.#currentUser = currentUser;
    this.#onKnown = onKnown;
    this.known = null;
    this.handshake = null;
    this.connectionsLeft = 0;
  }

  async readUnlessKnown() {
    if (this.known) {
      return;
    }
    const asked = this.connectionsLeft;
    const user = await this.#currentUser.read();
    // A read asked before the connection was left may name someone else's person.
    if (user && asked === this.connectionsLeft) {
      this.known = user;
      this.#onKnown(user);
    }
  }

  // A restart or a role move of the same profile keeps the person; another profile or endpoint may be anyone.
  follow(handshake) {
    const before = this.handshake;
    this.handshake = handshake;
    if (before?.profile !== handshake?.profile || before?.endpoint !== handshake?.endpoint) {
      this.forget();
    }
  }

  forget() {
    this.connectionsLeft += 1;
    this.known = null;
  }
}
