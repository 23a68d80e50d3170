// What Home shows at one moment: whose launchpad it is, what the folder shown holds,
// narrowed by the filter, and the folder tree's rows with how many apps each holds.

import { AppToken } from "./app-token.js";
import { FolderTreeRows } from "./folder-tree-rows.js";

const MARKETPLACE = FolderTreeRows.MARKETPLACE;
const UNREAD = "Couldn't be read";
// One entry of All apps per app record, made once: a search narrows thousands of them at every keystroke.
const MARKET_ENTRIES = new WeakMap();
// The last narrowing of each list of apps, { filter, matching }: a word typed on narrows what its start left.
const NARROWINGS = new WeakMap();

function marketEntry(app) {
  let entry = MARKET_ENTRIES.get(app);
  if (entry === undefined) {
    entry = Object.freeze({ kind: "app", id: AppToken.of(app), parentId: MARKETPLACE, app, state: "available" });
    MARKET_ENTRIES.set(app, entry);
  }
  return entry;
}

export class LaunchpadContents {
  #tree;
  #resolution;
  #filter;
  #apps;
  #unread;
  // Worked out once for this drawing: the tree asks each folder's count twice, the page once more.
  #matching = null;
  #counts = new Map();

  // unread: the marketplace's reading failed, so nothing may claim how many apps it holds.
  constructor({ tree, resolution, filter, apps, owner, instance, unread = false }) {
    this.#tree = tree;
    this.#resolution = resolution;
    this.#filter = filter;
    this.#apps = apps;
    this.#unread = unread;
    this.root = { label: owner?.name || FolderTreeRows.ROOT_LABEL, note: instance ?? null };
  }

  static isMarketplace(id) {
    return id === MARKETPLACE;
  }

  trailTo(id) {
    if (LaunchpadContents.isMarketplace(id)) {
      return [{ id: MARKETPLACE, name: "All apps" }];
    }
    return this.#tree ? this.#tree.pathTo(id) : [];
  }

  entries(id) {
    if (LaunchpadContents.isMarketplace(id)) {
      return (this.#marketApps() ?? []).map(marketEntry);
    }
    const folder = this.#tree?.find(id);
    if (folder?.kind !== "folder") {
      return [];
    }
    if (this.#filter.active) {
      return this.#matchingPins(folder).map(({ pin, parentId }) => this.#pinEntry(pin, parentId));
    }
    return folder.children.map((child) => (child.kind === "folder" ? this.#folderEntry(child, id) : this.#pinEntry(child, id)))
      .filter((entry) => entry !== null);
  }

  // A marketplace whose reading failed is counted as nothing, not as none.
  countIn(id) {
    if (LaunchpadContents.isMarketplace(id)) {
      return this.#apps === null || this.#unread ? null : this.#marketApps().length;
    }
    if (!this.#tree) {
      return 0;
    }
    if (!this.#counts.has(id)) {
      const pins = this.#tree.pinsWithin(id);
      this.#counts.set(id, this.#filter.active ? pins.filter((pin) => this.#filter.matches(this.#resolution.of(pin).app)).length : pins.length);
    }
    return this.#counts.get(id);
  }

  // The marketplace's apps the filter leaves, or null while they are being read.
  #marketApps() {
    if (this.#apps !== null) {
      this.#matching ??= this.#filter.active ? this.#narrowed() : this.#apps;
    }
    return this.#matching;
  }

  #narrowed() {
    const last = NARROWINGS.get(this.#apps);
    // The same narrowing again, as the end of a search's pause finds what the pause worked out.
    if (last && this.#filter.narrows(last.filter) && last.filter.narrows(this.#filter)) {
      return last.matching;
    }
    const from = last && this.#filter.narrows(last.filter) ? last.matching : this.#apps;
    const matching = from.filter((app) => this.#filter.matches(app));
    NARROWINGS.set(this.#apps, { filter: this.#filter, matching });
    return matching;
  }

  folderRows(expanded) {
    const rows = new FolderTreeRows({
      tree: this.#tree, expanded, pins: false, root: this.root, countOf: (id) => this.countIn(id),
      muted: (id) => this.#filter.active && this.countIn(id) === 0,
    });
    return rows.withMarketplace(this.countIn(MARKETPLACE), this.#unread ? UNREAD : null);
  }

  // Every pin in the folder and below it whose app the filter matches, with the folder it sits in.
  #matchingPins(folder) {
    const found = [];
    const walk = (at) => {
      for (const child of at.children ?? []) {
        if (child.kind === "folder") {
          walk(child);
        } else if (child.kind === "pin" && this.#filter.matches(this.#resolution.of(child).app)) {
          found.push({ pin: child, parentId: at.id });
        }
      }
    };
    walk(folder);
    return found;
  }

  #folderEntry(folder, parentId) {
    const apps = this.#tree.pinsWithin(folder.id).map((pin) => this.#resolution.of(pin).app);
    return { kind: "folder", id: folder.id, parentId, folder, count: this.countIn(folder.id), apps };
  }

  #pinEntry(pin, parentId) {
    if (pin.kind !== "pin") {
      return null;
    }
    const { state, app } = this.#resolution.of(pin);
    return { kind: "pin", id: pin.id, parentId, pin, app, state };
  }
}
