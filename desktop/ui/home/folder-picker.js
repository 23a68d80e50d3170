// Where on the launchpad something goes: the launchpad as a tree, apps and all, with a
// search over both, a folder chosen from it and new folders made in place. It works on a
// copy of the tree and answers what it chose; what that means is the caller's.

import { element, icon } from "../common/dom.js";
import { FolderTree } from "./folder-tree.js";
import { FolderTreeRows } from "./folder-tree-rows.js";
import { onEveryClose } from "./folder-questions.js";

const NO_MATCH = "No folder or app matches what you are looking for.";

function button(label, className, act) {
  const made = document.createElement("button");
  made.type = "button";
  made.className = className;
  made.append(label);
  made.addEventListener("click", () => act());
  return made;
}

export class FolderPicker {
  #modal;
  #search = element("input", "folder-picker-search");
  #tree;
  #newFolder;
  #cancel;
  #confirm = button("", "folder-picker-confirm", () => this.accept());
  #asked = null;
  #settle = null;

  constructor({ modal, thumbnails = null }) {
    this.#modal = modal;
    this.#search.type = "search";
    this.#search.placeholder = "Search folders and apps…";
    this.#search.setAttribute("aria-label", "Search folders and apps");
    this.#search.addEventListener("input", () => this.#searched());
    this.#search.addEventListener("keydown", (event) => this.#searchKey(event));
    this.#tree = new FolderTree({
      label: "Folders",
      thumbnails,
      onSelect: (id) => this.#choose(id),
      onToggle: (id) => this.#toggle(id),
      onActivate: (id) => {
        this.#choose(id);
        this.accept();
      },
    });
    this.#tree.element.classList.add("folder-picker-tree");
    this.#newFolder = button("New folder", "ghost folder-picker-new", () => this.#openNameRow());
    this.#newFolder.prepend(icon("icon-folder-plus", "button-icon"));
    this.#cancel = button("Cancel", "ghost", () => this.#modal.close());
    onEveryClose(modal, () => this.#closed(null));
  }

  choose({ title, names = [], confirm, tree, allowed, selected = null, labelOf, appFor, root }) {
    this.#closed(null);
    const path = tree.pathTo(selected);
    this.#asked = {
      tree, allowed, labelOf, appFor, root, query: "", creating: false, problem: null, refused: "",
      expanded: new Set(path.filter((entry) => entry.kind === "folder").map((entry) => entry.id)),
      selected: selected !== null && allowed(tree, selected) ? selected : null,
    };
    this.#search.value = "";
    this.#confirm.textContent = confirm;
    this.#modal.says(title, names);
    this.#modal.show(this.#search, this.#tree.element);
    this.#modal.answeredBy(this.#newFolder, this.#cancel, this.#confirm);
    this.#draw();
    return new Promise((resolve) => {
      this.#settle = resolve;
      this.#modal.open({ focus: this.#search });
    });
  }

  accept() {
    const asked = this.#asked;
    if (!asked || asked.selected === null) {
      return;
    }
    this.#closed({ tree: asked.tree, folderId: asked.selected });
    this.#modal.close();
  }

  #closed(answer) {
    const settle = this.#settle;
    this.#settle = null;
    settle?.(answer);
  }

  #rows() {
    const asked = this.#asked;
    return new FolderTreeRows({
      tree: asked.tree, expanded: asked.expanded, query: asked.query, labelOf: asked.labelOf, appFor: asked.appFor,
      allowed: (id) => asked.allowed(asked.tree, id), root: asked.root, pins: true,
    });
  }

  #draw({ focus = false, focusName = false } = {}) {
    const asked = this.#asked;
    const rows = this.#rows();
    const drawn = rows.rows();
    const nameRow = asked.creating ? this.#nameRow(drawn.find((row) => row.id === asked.selected)) : null;
    const nothing = rows.searching && drawn.length === 1 ? element("div", "folder-picker-nothing muted", NO_MATCH) : null;
    this.#tree.show(drawn, {
      selected: asked.selected, focus: focus && !focusName, toggles: !rows.searching, nothing,
      after: nameRow ? { id: asked.selected, node: nameRow.row } : null,
    });
    if (nameRow && focusName) {
      nameRow.field.focus();
    }
    this.#confirm.disabled = asked.selected === null;
    this.#newFolder.disabled = asked.selected === null || asked.creating || !asked.tree.canAddFolder(asked.selected);
  }

  #nameRow(parentRow) {
    if (!parentRow) {
      return null;
    }
    const asked = this.#asked;
    const row = element("div", "folder-picker-name-row");
    const room = FolderTree.indent(row, parentRow.depth + 1);
    const field = element("input", "folder-picker-name");
    field.type = "text";
    field.value = asked.refused;
    field.setAttribute("aria-label", "New folder name");
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === "Escape") {
        // Neither closes the dialog nor presses one of its buttons.
        event.preventDefault();
        event.stopPropagation();
        if (event.key === "Enter") {
          this.#create(field.value);
        } else {
          this.#closeNameRow();
        }
      }
    });
    row.append(room, icon("icon-folder", "folder-tree-icon"), field);
    if (asked.problem) {
      row.append(element("span", "folder-picker-problem", asked.problem));
    }
    return { row, field };
  }

  #openNameRow() {
    this.#asked.creating = true;
    this.#asked.problem = null;
    this.#draw({ focusName: true });
  }

  #closeNameRow() {
    Object.assign(this.#asked, { creating: false, problem: null });
    this.#draw({ focus: true });
  }

  #create(text) {
    const asked = this.#asked;
    const named = asked.tree.folderName(text);
    if (named.problem) {
      Object.assign(asked, { problem: named.problem, refused: text });
      this.#draw({ focusName: true });
      return;
    }
    const { tree, folder } = asked.tree.addFolder(asked.selected, named.name);
    asked.tree = tree;
    asked.expanded.add(asked.selected);
    if (asked.allowed(tree, folder.id)) {
      asked.selected = folder.id;
    }
    Object.assign(asked, { creating: false, problem: null, refused: "" });
    this.#draw({ focus: true });
  }

  #choose(id) {
    Object.assign(this.#asked, { selected: id, creating: false, problem: null });
    this.#draw({ focus: true });
  }

  #toggle(id) {
    const asked = this.#asked;
    if (asked.expanded.has(id)) {
      asked.expanded.delete(id);
    } else {
      asked.expanded.add(id);
    }
    // The chosen folder folded out of sight takes the open name row with it.
    if (asked.creating && !this.#rows().rows().some((row) => row.id === asked.selected)) {
      Object.assign(asked, { creating: false, problem: null });
    }
    this.#draw({ focus: true });
  }

  #searched() {
    const asked = this.#asked;
    asked.query = this.#search.value;
    asked.creating = false;
    const selectable = this.#rows().rows().filter((row) => row.selectable);
    if (!selectable.some((row) => row.id === asked.selected)) {
      asked.selected = selectable[0]?.id ?? null;
    }
    this.#draw();
  }

  #searchKey(event) {
    if (event.key === "Enter") {
      event.preventDefault();
      this.accept();
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      this.#tree.focus();
    }
  }
}
