// Home's folder panel: the search above the tree of folders and "All apps", the edge it is
// resized by, and the toolbar button that shows and hides it.

import { element, icon } from "../common/dom.js";
import { ResizeEdge } from "../components/resize-edge.js";
import { FolderTree } from "./folder-tree.js";

const LABEL = "Launchpad folders";

export class HomeFolders {
  #mount;
  #filter;
  #filterAway;
  #searchSlot = element("div", "home-folders-search");
  #button = document.createElement("button");
  #tree;

  constructor({ mount, toggleMount, filter, filterAway, width, actionMenu, offersFor, onSelect, onToggle, onReveal, drag = null }) {
    this.#mount = mount;
    this.#filter = filter;
    this.#filterAway = filterAway;
    mount.classList.add("home-folders");
    mount.setAttribute("role", "navigation");
    mount.setAttribute("aria-label", LABEL);
    const folderLabel = (row) => `Actions for folder ${row.label}`;
    this.#tree = new FolderTree({
      label: LABEL,
      onSelect: (id) => onSelect(id),
      onActivate: (id) => onSelect(id),
      onToggle: (id) => onToggle(id),
      drag,
      // Asked when the menu opens: a row kept from an earlier drawing offers what its folder offers now.
      extras: (row, rowElement) => (row.kind === "folder" ? actionMenu.trigger(folderLabel(row), () => offersFor(row.id), { owner: rowElement }) : null),
      onContext: (rowElement, row, anchor) => {
        if (row.kind === "folder") {
          actionMenu.onContext(rowElement, folderLabel(row), () => offersFor(row.id), { anchor });
        }
      },
    });
    const scroll = element("div", "home-folders-scroll");
    scroll.append(this.#tree.element);
    const edge = new ResizeEdge({ target: mount, width, edge: "end", label: "Resize the folders", className: "home-folders-edge" });
    mount.append(this.#searchSlot, scroll, edge.element);
    this.#button.type = "button";
    this.#button.className = "ghost toolbar-icon-button home-folders-button";
    this.#button.append(icon("icon-panel-left", "button-icon"));
    this.#button.addEventListener("click", () => onReveal());
    toggleMount.append(this.#button);
  }

  reveal(shown) {
    this.#mount.hidden = !shown;
    const words = shown ? "Hide folders" : "Show folders";
    this.#button.title = words;
    this.#button.setAttribute("aria-label", words);
    this.#button.setAttribute("aria-pressed", String(shown));
    // Moving a field already in place would lose what the reader was typing.
    const home = shown ? this.#searchSlot : this.#filterAway;
    if (this.#filter.parentElement !== home) {
      home.append(this.#filter);
    }
  }

  show(rows, { selected = null, focus = false } = {}) {
    this.#tree.show(rows, { selected, focus });
  }
}
