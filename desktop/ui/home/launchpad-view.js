// The page beside Home's folder tree: the trail to the folder shown, then what it holds as
// tiles or as a list, or why there is nothing. What a press means is the owner's.

import { element, spinner } from "../common/dom.js";
import { ActionMenu } from "../components/action-menu.js";
import { Alert } from "../components/alert.js";
import { EmptyState } from "../components/empty-state.js";
import { ListTable } from "../components/list-table.js";
import { AppActions } from "./app-actions.js";
import { AppColumns } from "./app-columns.js";
import { FolderTreeRows } from "./folder-tree-rows.js";
import { LaunchpadRows } from "./launchpad-rows.js";
import { LaunchpadTiles } from "./launchpad-tiles.js";

const EMPTY = {
  filtered: { iconId: "icon-search", title: "No matches", text: "Nothing here matches what you are looking for.", acting: false },
  marketplace: { iconId: "icon-app-window", title: "No apps yet", text: "Build one with the tolvane create-app skill.", acting: false },
  folder: { iconId: "icon-folder-open", title: "This folder is empty", text: "Drag apps into it to keep the ones you use together.", acting: false },
  root: { iconId: "icon-layout-grid", title: "Your launchpad is empty", text: "Pin the apps you use, and arrange them in folders of your own.", acting: true },
};

function emptyCase({ filtered, trail }) {
  if (filtered) {
    return EMPTY.filtered;
  }
  if (trail[0]?.id === FolderTreeRows.MARKETPLACE) {
    return EMPTY.marketplace;
  }
  return trail.length > 1 ? EMPTY.folder : EMPTY.root;
}

export class LaunchpadView {
  static LAYOUTS = [
    { value: "tiles", label: "Tiles", iconId: "icon-layout-grid" },
    { value: "list", label: "List", iconId: "icon-list" },
  ];

  static SIZES = [
    { value: "small", label: "Small" },
    { value: "medium", label: "Medium" },
    { value: "large", label: "Large" },
  ];

  static SIZE = "medium";

  #titleMount;
  #layout;
  #size;
  #drag;
  #onOpenFolder;
  #menu = new ActionMenu({ name: "home-menu" });
  #grid = element("div", "launchpad-grid");
  #list = element("div", "launchpad-list-box");
  #table;
  #empty;
  #alert;
  #loading = element("p", "launchpad-loading muted");
  #tiles;
  #rows;
  #root = { label: FolderTreeRows.ROOT_LABEL, note: null };
  #folderId = null;

  constructor({ mount, titleMount, layout, size, thumbnails, drag, onOpen, onDetails, onOpenFolder, folderOffers, onBrowse, onRetry, onSort }) {
    this.#titleMount = titleMount;
    this.#layout = layout;
    this.#size = size;
    this.#drag = drag;
    this.#onOpenFolder = onOpenFolder;
    this.element = element("div", "launchpad-main");
    this.#grid.id = "launchpad-tiles";
    this.#list.id = "app-list";
    this.#table = new ListTable({
      columns: AppColumns.headings.map(({ key, label, labelHidden, sorts }) => ({ key, label, labelHidden, sortable: sorts })),
      onSort: (column) => onSort(column),
      className: "launchpad-list",
    });
    this.#table.rows.id = "app-list-rows";
    this.#list.append(this.#table.element);
    this.#empty = new EmptyState({ action: { label: "Browse all apps", act: () => onBrowse() } });
    this.#empty.element.querySelector(".empty-state-title").id = "launchpad-empty";
    this.#alert = new Alert({ tone: "error", title: "Couldn't show these apps", action: { label: "Retry", act: () => onRetry() } });
    this.#alert.element.id = "launchpad-error";
    this.#alert.element.classList.add("launchpad-error");
    this.#loading.setAttribute("role", "status");
    this.#loading.append(spinner({ large: false }), "Loading your launchpad…");
    this.element.append(this.#grid, this.#list, this.#empty.element, this.#alert.element, this.#loading);
    this.#hideAll();
    this.element.dataset.size = size.value;
    const parts = {
      thumbnails, drag, actionMenu: this.#menu, onOpenFolder,
      actionsFor: (offers) => new AppActions({ onOpen, onDetails, actionMenu: this.#menu, offers: () => offers }),
    };
    this.#tiles = new LaunchpadTiles(parts);
    this.#rows = new LaunchpadRows(parts);
    this.#menu.onContext(this.element, "Actions for this folder", () => folderOffers());
    drag.into(this.element, () => this.#folderId);
    mount.append(this.element);
  }

  chooseLayout(value) {
    this.#layout.choose(value);
  }

  chooseSize(value) {
    this.#size.choose(value);
    this.element.dataset.size = this.#size.value;
  }

  show({ trail, entries, count, order, arranged, filtered, root, problem = null, awaiting = false }) {
    this.#root = root;
    this.#menu.close();
    this.#loading.hidden = true;
    this.#alert.element.hidden = !problem;
    if (problem) {
      this.#alert.says(problem);
    }
    this.#drawTrail(trail, awaiting || count === null ? "" : ` (${count})`);
    this.#table.markSorted(order);
    const tiles = this.#layout.value === "tiles";
    const ordered = arranged && order.arranged && !filtered;
    const built = entries.map((entry) => (tiles ? this.#tiles : this.#rows).build(entry, { parentId: entry.parentId, ordered }));
    this.#grid.replaceChildren(...(tiles ? built : []));
    this.#table.rows.replaceChildren(...(tiles ? [] : built));
    this.#grid.hidden = !tiles || entries.length === 0;
    this.#list.hidden = tiles || entries.length === 0;
    const nothing = entries.length === 0 && !problem && !awaiting;
    this.#empty.element.hidden = !nothing;
    if (nothing) {
      this.#empty.says(emptyCase({ filtered, trail }));
    }
  }

  fail(message) {
    this.#menu.close();
    this.#drawTrail([], "");
    this.#hideAll();
    this.#alert.says(message);
    this.#alert.element.hidden = false;
  }

  loading() {
    this.#menu.close();
    this.#drawTrail([], "");
    // Nothing another connection's launchpad drew is left behind.
    this.#grid.replaceChildren();
    this.#table.rows.replaceChildren();
    this.#hideAll();
    this.#loading.hidden = false;
  }

  #hideAll() {
    for (const part of [this.#grid, this.#list, this.#empty.element, this.#alert.element, this.#loading]) {
      part.hidden = true;
    }
  }

  #drawTrail(trail, counted) {
    this.#folderId = trail.length > 0 ? trail[trail.length - 1].id : null;
    const parts = [];
    trail.forEach((folder, at) => {
      if (at > 0) {
        const slash = element("span", "launchpad-trail-slash", "/");
        slash.setAttribute("aria-hidden", "true");
        parts.push(slash);
      }
      parts.push(this.#crumb(folder, at === trail.length - 1));
    });
    parts.push(element("span", "launchpad-count", counted));
    this.#titleMount.replaceChildren(...parts);
  }

  // The drop target is the crumb around the button, which takes drops even while disabled.
  #crumb(folder, current) {
    const label = folder.name || this.#root.label;
    const crumb = element("span", "launchpad-crumb");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "ghost launchpad-crumb-button";
    button.textContent = label;
    button.dir = "auto";
    button.title = this.#root.note && !folder.name ? `${label} · ${this.#root.note}` : label;
    if (current) {
      button.setAttribute("aria-current", "page");
      button.disabled = true;
    } else {
      button.addEventListener("click", () => this.#onOpenFolder(folder.id));
    }
    crumb.append(button);
    this.#drag.into(crumb, folder.id);
    return crumb;
  }
}
