// The page's glue to the desktop program's sign-in and session commands and events. No
// token ever reaches the window: only codes, handshakes and why something ended.

import { Problem } from "../common/problem.js";

function handshakeOf(answer) {
  const { base_url, port, catalog = null, log = null, endpoint, profile = null } = answer ?? {};
  return { base_url, port, catalog, log, endpoint, profile };
}

function refusalOf(failure) {
  if (typeof failure === "object" && failure !== null && typeof failure.reason === "string") {
    return typeof failure.message === "string"
      ? { reason: failure.reason, message: failure.message }
      : { reason: failure.reason };
  }
  const message = Problem.saying(failure, "");
  return message ? { reason: "failed", message } : { reason: "failed" };
}

export class BrowserSession {
  #invoke;
  #listen;

  constructor({ invoke, listen }) {
    this.#invoke = invoke;
    this.#listen = listen;
  }

  async begin({ name, endpoint }) {
    let answer;
    try {
      answer = await this.#invoke("begin_sign_in", { name, endpoint });
    } catch (failure) {
      throw refusalOf(failure);
    }
    return handshakeOf(answer);
  }

  cancel() {
    return this.#invoke("cancel_sign_in");
  }

  openPage() {
    return this.#invoke("open_sign_in_page");
  }

  signOut() {
    return this.#invoke("sign_out");
  }

  noteSessionsSeen() {
    return this.#invoke("note_sessions_seen");
  }

  async sessionsWritten() {
    return (await this.#invoke("sessions_written")) === true;
  }

  onCode(handler) {
    this.#listen("sign-in-code", ({ payload }) => handler({
      user_code: payload?.user_code, link: payload?.link, expires_at: payload?.expires_at,
    }));
  }

  onSwitchedTo(handler) {
    this.#listen("sign-in-switched-to", ({ payload }) => {
      if (typeof payload === "string") {
        handler(payload);
      }
    });
  }

  onEnded(handler) {
    this.#listen("session-ended", ({ payload }) => handler({ profile: payload?.profile, reason: payload?.reason }));
  }

  onRoleChanged(handler) {
    this.#listen("role-changed", ({ payload }) => handler({
      handshake: payload?.handshake, role_id: payload?.role_id, started_in_this_window: payload?.started_in_this_window,
    }));
  }

  onRoleChangeFailed(handler) {
    this.#listen("role-change-failed", ({ payload }) => handler({ profile: payload?.profile, message: payload?.message }));
  }
}
