// What the launchpad asks the reader (where an app or folder goes, what a folder is
// called, whether a folder holding something may go) and what it does with the answer.
// Every answer is tested against the launchpad as it is when the answer comes.

import { appLabel } from "../app-tabs/app-tab.js";

const STILL_LOADING = "Your launchpad is still loading — try again in a moment.";
const CHANGED = "Your launchpad changed while you were choosing — choose again.";

function folderWords(folder) {
  return folder?.name ? folder.name : "your launchpad";
}

export class LaunchpadChoices {
  #picker;
  #questions;
  #say;
  #treeNow;
  #folderNow;
  #appFor;
  #apply;

  constructor({ picker, questions, say, treeNow, folderNow, appFor, apply }) {
    this.#picker = picker;
    this.#questions = questions;
    this.#say = say;
    this.#treeNow = treeNow;
    this.#folderNow = folderNow;
    this.#appFor = appFor;
    this.#apply = apply;
  }

  async pin(app, root) {
    if (!this.#treeNow()) {
      this.#say(STILL_LOADING, { isError: true });
      return;
    }
    const label = appLabel(app);
    const chosen = await this.#destination({
      title: `Add ${label} to your launchpad`, names: [label], confirm: "Add here", root, allowed: (tree, id) => tree.canPin(id),
    });
    if (chosen) {
      const { tree, folderId } = chosen;
      this.#apply(tree.pin(app, folderId).tree, `Added ${label} to ${folderWords(tree.find(folderId))}.`);
    }
  }

  async move(entry, root) {
    const tree = this.#treeNow();
    if (!tree) {
      return;
    }
    const name = entry.kind === "folder" ? entry.name : appLabel(this.#appFor(entry));
    const chosen = await this.#destination({
      title: `Move ${name} to…`, names: [name], confirm: "Move here", root,
      allowed: (working, id) => working.canMove(entry.id, id) && working.parentOf(entry.id)?.id !== id,
    });
    if (chosen) {
      this.#apply(chosen.tree.move(entry.id, chosen.folderId), null);
    }
  }

  async newFolder(parentId) {
    if (!this.#treeNow()?.canAddFolder(parentId)) {
      return;
    }
    const name = await this.newFolderName();
    const tree = this.#treeNow();
    if (name !== null && tree?.canAddFolder(parentId)) {
      this.#apply(tree.addFolder(parentId, name).tree, null);
    }
  }

  newFolderName() {
    return this.#questions.name({ title: "New folder", confirm: "Create", nameOf: (text) => this.#nameOf(text) });
  }

  async rename(folder) {
    const name = await this.#questions.name({
      title: "Rename folder", confirm: "Rename", value: folder.name, nameOf: (text) => this.#nameOf(text),
    });
    const tree = this.#treeNow();
    if (name !== null && tree?.find(folder.id)?.kind === "folder") {
      this.#apply(tree.rename(folder.id, name), null);
      // Says nothing, and takes down the line: one about the folder by its old name would be stale.
      this.#say(null);
    }
  }

  unpin(pin) {
    const tree = this.#treeNow();
    if (!tree?.find(pin.id)) {
      return;
    }
    const folder = tree.parentOf(pin.id);
    this.#apply(tree.remove(pin.id), `Removed ${appLabel(this.#appFor(pin))} from ${folderWords(folder)}. The app itself is not deleted.`);
  }

  async removeFolder(folder) {
    const tree = this.#treeNow();
    const held = tree?.find(folder.id);
    if (!held) {
      return;
    }
    if ((held.children ?? []).length > 0) {
      const confirmed = await this.#questions.removeHolding(held.name, tree.pinsWithin(folder.id).length);
      if (!confirmed) {
        return;
      }
    }
    const now = this.#treeNow();
    if (now?.find(folder.id)) {
      this.#apply(now.remove(folder.id), null);
    }
  }

  #nameOf(text) {
    return this.#treeNow()?.folderName(text) ?? { problem: STILL_LOADING };
  }

  // The picker's answer, or null when it was put away or the launchpad changed meanwhile.
  async #destination({ title, names, confirm, root, allowed }) {
    const tree = this.#treeNow();
    const chosen = await this.#picker.choose({
      title, names, confirm, tree, allowed, root, selected: this.#folderNow(),
      labelOf: (pin) => appLabel(this.#appFor(pin)), appFor: (pin) => this.#appFor(pin),
    });
    if (!chosen) {
      return null;
    }
    if (this.#treeNow() !== tree) {
      this.#say(CHANGED, { isError: true });
      return null;
    }
    return chosen;
  }
}
