// What a drop means for the launchpad: a move of what it holds, or a pin of an app of the
// marketplace. Every drop asks the tree the same questions its menus ask.

import { appLabel } from "../app-tabs/app-tab.js";
import { AppToken } from "./app-token.js";

function folderWords(folder) {
  return folder?.name ? folder.name : "your launchpad";
}

export class LaunchpadDrops {
  #treeNow;
  #appsNow;
  #apply;

  constructor({ treeNow, appsNow, apply }) {
    this.#treeNow = treeNow;
    this.#appsNow = appsNow;
    this.#apply = apply;
  }

  // { kind: "app", app }, { kind: "held", entry }, or null for a string that names nothing.
  resolve(id) {
    const token = AppToken.read(id);
    if (token) {
      const app = (this.#appsNow() ?? []).find((candidate) => candidate.project_id === token.projectId && candidate.path === token.path);
      return app ? { kind: "app", app } : null;
    }
    const entry = this.#treeNow()?.find(id) ?? null;
    return entry ? { kind: "held", entry } : null;
  }

  allows(id, folderId) {
    const tree = this.#treeNow();
    const carried = tree ? this.resolve(id) : null;
    if (!carried) {
      return false;
    }
    return carried.kind === "app" ? tree.canPin(folderId) : tree.canMove(id, folderId);
  }

  into(id, folderId) {
    if (!this.allows(id, folderId)) {
      return;
    }
    const tree = this.#treeNow();
    const carried = this.resolve(id);
    if (carried.kind === "held") {
      this.#apply(tree.move(id, folderId), null);
      return;
    }
    const { tree: pinned } = tree.pin(carried.app, folderId);
    this.#apply(pinned, `Added ${appLabel(carried.app)} to ${folderWords(tree.find(folderId))}.`);
  }

  beside(id, beside, side) {
    const tree = this.#treeNow();
    const place = tree?.placeBeside(id, beside, side);
    if (!place || !this.allows(id, place.folderId)) {
      return;
    }
    const carried = this.resolve(id);
    if (carried.kind === "held") {
      this.#apply(tree.move(id, place.folderId, place.index), null);
      return;
    }
    const { tree: pinned, pin } = tree.pin(carried.app, place.folderId);
    this.#apply(pinned.move(pin.id, place.folderId, place.index), `Added ${appLabel(carried.app)} to your launchpad.`);
  }

  async gather(id, onto, nameFor) {
    const parent = this.#treeNow()?.parentOf(onto);
    if (!parent || !this.allows(id, parent.id)) {
      return;
    }
    const name = await nameFor();
    if (name === null) {
      this.beside(id, onto, "after");
      return;
    }
    // Asked and answered are moments apart: the tree as it now stands is the one changed.
    const tree = this.#treeNow();
    const now = tree?.parentOf(onto);
    if (!now || !tree.canAddFolder(now.id)) {
      return;
    }
    const carried = this.resolve(id);
    if (!carried) {
      return;
    }
    const { tree: added, folder } = tree.addFolder(now.id, name);
    const fits = carried.kind === "app" ? added.canPin(folder.id) : added.canMove(id, folder.id);
    if (!fits) {
      return;
    }
    const place = added.placeBeside(folder.id, onto, "before");
    const gathered = added.move(folder.id, place.folderId, place.index).move(onto, folder.id);
    const withCarried = carried.kind === "app" ? gathered.pin(carried.app, folder.id).tree : gathered.move(id, folder.id);
    this.#apply(withCarried, `Put 2 apps in ${folder.name}.`);
  }
}
