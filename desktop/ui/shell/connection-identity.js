// Who the window is connected as, worded one way everywhere: the current user where one
// is known, else the profile, else the endpoint's host.

import { withoutUserinfo } from "../common/userinfo.js";

const WORD_BREAKS = /[\s._-]+/;
// It names the service, not the company running it, and made every avatar read AP.
const SERVICE_PREFIX = "api.";

function hostOf(endpoint) {
  try {
    return new URL(endpoint).host;
  } catch {
    // What no parser reads may carry credentials before its last "@"; they are never shown.
    return endpoint.slice(endpoint.lastIndexOf("@") + 1);
  }
}

function initialsOf(name) {
  const words = name.split(WORD_BREAKS).filter((word) => word !== "");
  if (words.length === 0) {
    return "?";
  }
  // Whole characters, so one outside the basic multilingual plane counts as one.
  const picked = words.length >= 2
    ? [...words[0]][0] + [...words[1]][0]
    : [...words[0]].slice(0, 2).join("");
  return picked.toUpperCase();
}

export class ConnectionIdentity {
  constructor({ endpoint, profile = null, user = null }) {
    this.endpoint = String(endpoint ?? "");
    this.profile = profile ? String(profile) : null;
    this.user = user ?? null;
    Object.freeze(this);
  }

  static of(handshake, user = null) {
    return new ConnectionIdentity({ endpoint: handshake?.endpoint, profile: handshake?.profile, user });
  }

  get host() {
    const host = hostOf(this.endpoint);
    const rest = host.startsWith(SERVICE_PREFIX) ? host.slice(SERVICE_PREFIX.length) : null;
    return rest !== null && rest.includes(".") ? rest : host;
  }

  get name() {
    return this.user?.name || this.profile || this.host;
  }

  get subtitle() {
    if (!this.user) {
      return withoutUserinfo(this.endpoint);
    }
    return this.profile ? `${this.profile} · ${this.host}` : this.host;
  }

  // A person's initials are the server's to word.
  get initials() {
    return this.user?.initials || initialsOf(this.name);
  }

  // The handshake only proves the local server started: the problem of the last read of
  // the apps is the one sign that the service behind it is unreachable.
  said(problem) {
    const where = withoutUserinfo(this.endpoint) + (this.profile ? ` (profile ${this.profile})` : "");
    return { text: `${problem ? "Not connected" : "Connected"}: ${where}`, failed: Boolean(problem) };
  }
}
