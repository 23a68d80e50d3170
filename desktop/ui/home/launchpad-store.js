// The one place the launchpad is asked of the desktop program; it remembers the revision
// it last adopted and whose launchpad it is.

import { LaunchpadTree } from "./launchpad-tree.js";

const LIMITS = ["depth", "entries", "name"];
const OLDER_SERVER = "It is likely older than this window: restart Tolvane.";

function hexOf(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export class LaunchpadStore {
  #invoke;
  #newId;
  #connection = 0;
  // Advanced whenever a save is sent or answered: a reading that overlapped one may have
  // been answered before or after the server stored it, so it cannot say what is stored.
  #writes = 0;
  #saving = 0;

  revision = null;
  owner = { name: null };

  constructor({ invoke, newId = LaunchpadStore.randomId }) {
    this.#invoke = invoke;
    this.#newId = newId;
  }

  static randomId() {
    return hexOf(crypto.getRandomValues(new Uint8Array(16)));
  }

  // The reading as a tree, or null when a save overlapped it: what it read is then no
  // better than what the save answers, and adopting it would put an older tree or an
  // older revision over the one being saved.
  async load() {
    const connection = this.#connection;
    const writes = this.#saving > 0 ? -1 : this.#writes;
    const answer = await this.#invoke("launchpad");
    if (writes !== this.#writes) {
      return null;
    }
    return this.#adopt(answer, connection);
  }

  async save(tree) {
    const connection = this.#connection;
    this.#writes += 1;
    this.#saving += 1;
    try {
      const answer = await this.#invoke("save_launchpad", { basedOn: this.revision, root: tree.root });
      const stored = this.#adopt(answer, connection);
      return { saved: answer.saved === true, tree: stored };
    } finally {
      this.#writes += 1;
      this.#saving -= 1;
    }
  }

  forget() {
    this.#connection += 1;
    this.revision = null;
    this.owner = { name: null };
  }

  #adopt(answer, connection) {
    if (connection === this.#connection) {
      if (answer?.owner && typeof answer.owner === "object") {
        this.owner = { name: answer.owner.name ?? null };
      }
      if (answer?.launchpad && typeof answer.launchpad === "object") {
        this.revision = answer.launchpad.revision;
      }
    }
    const missing = LIMITS.filter((limit) => !Number.isInteger(answer?.limits?.[limit]) || answer.limits[limit] <= 0);
    if (missing.length > 0) {
      throw new Error(`The local server did not say how large a launchpad may grow (${missing.join(", ")}). ${OLDER_SERVER}`);
    }
    if (!answer.launchpad?.root || typeof answer.launchpad.root !== "object") {
      throw new Error("The local server answered without a launchpad.");
    }
    const { depth, entries, name } = answer.limits;
    return new LaunchpadTree({ root: answer.launchpad.root, limits: { depth, entries, name }, newId: this.#newId });
  }
}
