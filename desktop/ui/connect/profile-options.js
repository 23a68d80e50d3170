// What a listing of the profiles on this machine decides, and nothing else: which are
// offered, which one the connect screen opens on, which ones the profile menu may switch
// to and which hold a browser session now. Missing fields read as absent.

// A sign-in refuses a blank endpoint, so a blank one counts as none.
function storedEndpoint(row) {
  return typeof row.endpoint === "string" && row.endpoint.trim() !== "" ? row.endpoint : null;
}

const isUsable = (row) => storedEndpoint(row) !== null;
const keepsSessions = (row) => row.token_store === "session";
const isDefault = (row) => row.default === true;

export class ProfileOptions {
  #rows;

  constructor(rows) {
    this.#rows = Array.isArray(rows) ? rows.filter((row) => typeof row === "object" && row !== null) : [];
  }

  get profiles() {
    return this.#rows.map((row) => ({
      name: row.name, endpoint: storedEndpoint(row), isDefault: isDefault(row), stale: !isUsable(row),
    }));
  }

  get initial() {
    const usable = this.#rows.filter(isUsable);
    return (usable.find(isDefault) ?? usable[0] ?? this.#rows[0])?.name ?? null;
  }

  // Profiles that hold a token are left out, since a switch connects without asking.
  othersThan(current) {
    return this.#rows.filter((row) => isUsable(row) && keepsSessions(row) && row.name !== current);
  }

  get defaultName() {
    return this.#rows.find(isDefault)?.name ?? null;
  }

  holdsSession(name) {
    return this.#row(name)?.terminal_signed_in === true;
  }

  signedInSince(earlier) {
    return this.#rows
      .filter((row) => row.terminal_signed_in === true && !earlier?.holdsSession(row.name))
      .map((row) => row.name);
  }

  signsInWithBrowser(name) {
    const row = this.#row(name);
    return row !== undefined && keepsSessions(row);
  }

  known(name) {
    const trimmed = String(name ?? "").trim();
    return this.has(trimmed) ? { name: trimmed, signsInWithBrowser: this.signsInWithBrowser(trimmed) } : null;
  }

  endpointOf(name) {
    const row = this.#row(name);
    return row ? storedEndpoint(row) : null;
  }

  has(name) {
    return this.#row(name) !== undefined;
  }

  // The name the command-line tool gives a profile that was never named.
  get suggestedName() {
    return this.#rows.length === 0 ? "default" : "";
  }

  #row(name) {
    return this.#rows.find((row) => row.name === name);
  }
}
