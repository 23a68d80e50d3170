// The reader's launchpad as an immutable value: folders holding pins and folders, within
// the limits the local server keeps it to. Every change answers a new tree; what may change
// is asked of the same predicates the changes check, so a menu and the change agree.

const NAME_TOO_LONG = (limit) => `A folder's name is at most ${limit} characters.`;

function isFolder(entry) {
  return entry?.kind === "folder";
}

// Every entry by id, each with the record of the folder it sits in, found in the order a
// search depth first from the root meets them: a folder when its own search begins, a pin when
// its folder's children are scanned. Where an id repeats, the first met is the one found.
function indexOf(root) {
  const index = new Map();
  const visit = (folder, up) => {
    const record = { entry: folder, up };
    if (!index.has(folder.id)) {
      index.set(folder.id, record);
    }
    for (const child of folder.children ?? []) {
      if (!isFolder(child) && !index.has(child.id)) {
        index.set(child.id, { entry: child, up: record });
      }
    }
    for (const child of folder.children ?? []) {
      if (isFolder(child)) {
        visit(child, record);
      }
    }
  };
  visit(root, null);
  return index;
}

function heightOf(folder) {
  const below = (folder.children ?? []).filter(isFolder).map(heightOf);
  return 1 + Math.max(0, ...below);
}

function countBelow(folder) {
  return (folder.children ?? []).reduce((sum, child) => sum + 1 + (isFolder(child) ? countBelow(child) : 0), 0);
}

function without(folder, id) {
  const children = (folder.children ?? []).filter((child) => child.id !== id)
    .map((child) => (isFolder(child) ? without(child, id) : child));
  return { ...folder, children };
}

// The folder `folderId` with `entry` put in at `index` among its children, clamped.
function insertedInto(folder, folderId, entry, index) {
  if (folder.id === folderId) {
    const children = [...(folder.children ?? [])];
    const at = Math.max(0, Math.min(index, children.length));
    children.splice(at, 0, entry);
    return { ...folder, children };
  }
  return { ...folder, children: (folder.children ?? []).map((child) => (isFolder(child) ? insertedInto(child, folderId, entry, index) : child)) };
}

function changed(folder, id, change) {
  if (folder.id === id) {
    return change(folder);
  }
  return { ...folder, children: (folder.children ?? []).map((child) => (isFolder(child) ? changed(child, id, change) : child)) };
}

export class LaunchpadTree {
  // Worked out at the first lookup: the tree never changes, so neither does where things are.
  #index = null;
  #size = null;

  constructor({ root, limits, newId }) {
    this.root = root;
    this.limits = limits;
    this.newId = newId;
    Object.freeze(this);
  }

  static pins(entry, app) {
    return entry?.kind === "pin" && entry.project_id === app.project_id && entry.path === app.path;
  }

  get size() {
    this.#size ??= countBelow(this.root);
    return this.#size;
  }

  find(id) {
    return this.#recordOf(id)?.entry ?? null;
  }

  pathTo(id) {
    const path = [];
    for (let record = this.#recordOf(id); record; record = record.up) {
      path.push(record.entry);
    }
    return path.reverse();
  }

  #recordOf(id) {
    this.#index ??= indexOf(this.root);
    return this.#index.get(id);
  }

  parentOf(id) {
    const path = this.pathTo(id);
    return path.length >= 2 ? path[path.length - 2] : null;
  }

  folders() {
    const found = [];
    const walk = (folder, depth) => {
      found.push({ folder, depth });
      for (const child of folder.children ?? []) {
        if (isFolder(child)) {
          walk(child, depth + 1);
        }
      }
    };
    walk(this.root, 0);
    return found;
  }

  pinsWithin(id) {
    const folder = this.find(id);
    if (!isFolder(folder)) {
      return [];
    }
    const found = [];
    const walk = (at) => {
      for (const child of at.children ?? []) {
        if (isFolder(child)) {
          walk(child);
        } else if (child.kind === "pin") {
          found.push(child);
        }
      }
    };
    walk(folder);
    return found;
  }

  contains(app) {
    return this.pinsWithin(this.root.id).some((pin) => LaunchpadTree.pins(pin, app));
  }

  folderName(text) {
    const name = String(text ?? "").trim();
    if (name === "") {
      return { problem: "Give the folder a name." };
    }
    if (name.length > this.limits.name) {
      return { problem: NAME_TOO_LONG(this.limits.name) };
    }
    return { name };
  }

  #depthOf(id) {
    return this.pathTo(id).length - 1;
  }

  #hasRoom() {
    return this.size < this.limits.entries;
  }

  canAddFolder(parentId) {
    return this.#hasRoom() && isFolder(this.find(parentId)) && this.#depthOf(parentId) + 1 <= this.limits.depth;
  }

  canPin(folderId) {
    return this.#hasRoom() && isFolder(this.find(folderId));
  }

  canMove(id, folderId) {
    const entry = this.find(id);
    const target = this.find(folderId);
    if (!entry || !isFolder(target) || id === this.root.id) {
      return false;
    }
    if (!isFolder(entry)) {
      return true;
    }
    const targetPath = this.pathTo(folderId);
    if (targetPath.some((folder) => folder.id === id)) {
      return false;
    }
    return targetPath.length - 1 + heightOf(entry) <= this.limits.depth;
  }

  placeBeside(id, beside, side) {
    const parent = this.parentOf(beside);
    if (!parent) {
      return null;
    }
    const staying = parent.children.filter((child) => child.id !== id);
    const at = staying.findIndex((child) => child.id === beside);
    if (at < 0) {
      return null;
    }
    return { folderId: parent.id, index: side === "before" ? at : at + 1 };
  }

  addFolder(parentId, name) {
    const named = this.folderName(name);
    if (named.problem || !this.canAddFolder(parentId)) {
      throw new Error("that folder cannot be added");
    }
    const folder = { kind: "folder", id: this.newId(), name: named.name, children: [] };
    return { tree: this.#with(insertedInto(this.root, parentId, folder, Infinity)), folder };
  }

  pin(app, folderId) {
    if (!this.canPin(folderId)) {
      throw new Error("that app cannot be pinned there");
    }
    const pin = {
      kind: "pin", id: this.newId(), project_id: app.project_id, path: app.path,
      project: app.project, owner_role: app.owner_role?.name ?? null,
    };
    return { tree: this.#with(insertedInto(this.root, folderId, pin, Infinity)), pin };
  }

  rename(id, name) {
    const named = this.folderName(name);
    if (named.problem || !isFolder(this.find(id))) {
      throw new Error("that folder cannot be renamed");
    }
    return this.#with(changed(this.root, id, (folder) => ({ ...folder, name: named.name })));
  }

  remove(id) {
    if (id === this.root.id || !this.find(id)) {
      throw new Error("that entry cannot be removed");
    }
    return this.#with(without(this.root, id));
  }

  move(id, folderId, index = Infinity) {
    if (!this.canMove(id, folderId)) {
      throw new Error("that entry cannot be moved there");
    }
    const entry = this.find(id);
    return this.#with(insertedInto(without(this.root, id), folderId, entry, index));
  }

  #with(root) {
    return new LaunchpadTree({ root, limits: this.limits, newId: this.newId });
  }
}
