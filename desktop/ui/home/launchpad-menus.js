// What can be done with a folder, a pinned app, an app of the marketplace and the folder
// showing: one place, so a "…" button, a right-click and the tree offer the same.

import { appLabel } from "../app-tabs/app-tab.js";

export class LaunchpadMenus {
  #on;
  #atRoot;

  constructor({ onOpenFolder, onNewFolder, onRename, onRemoveFolder, onMove, onUnpin, onPin, atRoot }) {
    this.#on = { onOpenFolder, onNewFolder, onRename, onRemoveFolder, onMove, onUnpin, onPin };
    this.#atRoot = atRoot;
  }

  folder(folder, { root = false } = {}) {
    const offers = [
      { iconId: "icon-folder", label: "Open", act: () => this.#on.onOpenFolder(folder.id) },
      { iconId: "icon-folder-plus", label: "New folder…", act: () => this.#on.onNewFolder(folder.id) },
    ];
    if (root) {
      return offers;
    }
    return [
      ...offers,
      { iconId: "icon-pencil", label: "Rename…", act: () => this.#on.onRename(folder) },
      { iconId: "icon-folder-input", label: "Move to…", act: () => this.#on.onMove(folder) },
      { iconId: "icon-trash", label: "Delete", act: () => this.#on.onRemoveFolder(folder) },
    ];
  }

  pin(pin) {
    const where = this.#atRoot(pin) ? "launchpad" : "folder";
    return [
      LaunchpadMenus.#offer("move", "icon-folder-input", "Move to…", "Move to another folder", () => this.#on.onMove(pin)),
      LaunchpadMenus.#offer("unpin", "icon-trash", `Remove from ${where}`, `Remove from this ${where}`, () => this.#on.onUnpin(pin)),
    ];
  }

  app(app) {
    return [LaunchpadMenus.#offer("pin", "icon-pin", "Add to launchpad…", `Add ${appLabel(app)} to your launchpad`, () => this.#on.onPin(app))];
  }

  page() {
    return [{ iconId: "icon-folder-plus", label: "New folder…", act: () => this.#on.onNewFolder(null) }];
  }

  static #offer(key, iconId, label, title, act) {
    return { key, iconId, label, item: label, title, act };
  }
}
