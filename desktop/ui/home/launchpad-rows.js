// An entry of a folder drawn as a row of the list, in the app columns' order.

import { element, icon } from "../common/dom.js";
import { EmptyValue } from "../components/empty-value.js";
import { ResourceBadge } from "../components/resource-badge.js";
import { AppColumns } from "./app-columns.js";
import { AppRow } from "./app-row.js";
import { AppTitle } from "./app-title.js";
import { LaunchpadResolution } from "./launchpad-resolution.js";
import { absentMenu, appsCounted, folderMenu, opensFolder } from "./launchpad-tiles.js";

function named(glyph, name, note) {
  const cell = element("div", "app-row-name");
  const said = element("div", "launchpad-row-said");
  said.append(element("span", "entry-name", name), element("span", "launchpad-row-note", note));
  cell.append(glyph, said);
  return cell;
}

export class LaunchpadRows {
  #thumbnails;
  #actionsFor;
  #actionMenu;
  #onOpenFolder;
  #drag;

  constructor({ thumbnails, actionsFor, actionMenu, onOpenFolder, drag }) {
    this.#thumbnails = thumbnails;
    this.#actionsFor = actionsFor;
    this.#actionMenu = actionMenu;
    this.#onOpenFolder = onOpenFolder;
    this.#drag = drag;
  }

  build(entry, { parentId, ordered }) {
    const made = entry.kind === "folder" ? this.#folder(entry) : entry.state === "available" ? this.#live(entry) : this.#absent(entry);
    made.dataset.id = entry.id;
    this.#drag.carries(made, entry.id);
    this.#drag.beside(made, { id: entry.id, folder: entry.kind === "folder", axis: "y", parentId, ordered });
    return made;
  }

  #live(entry) {
    const actions = this.#actionsFor(entry.offers);
    return new AppRow({ actions, thumbnails: this.#thumbnails, title: new AppTitle({ actions }) }).build(entry.app);
  }

  #folder(entry) {
    const row = element("tr", "app-row launchpad-folder-row");
    opensFolder(row, entry, this.#onOpenFolder);
    const glyph = icon("icon-folder", "launchpad-row-glyph");
    row.append(...AppColumns.cells({
      name: named(glyph, entry.folder.name, appsCounted(entry.count)), actions: folderMenu(this.#actionMenu, row, entry),
    }));
    return row;
  }

  #absent(entry) {
    const row = element("tr", `app-row unreadable launchpad-absent launchpad-${entry.state}`);
    const picture = element("div", "thumb app-row-thumb");
    this.#thumbnails.into(picture, entry.app);
    const owner = entry.app.owner_role?.name ? ResourceBadge.role(entry.app.owner_role).element : new EmptyValue().element;
    row.append(...AppColumns.cells({
      name: named(picture, entry.app.project, LaunchpadResolution.said(entry)), owner, actions: absentMenu(this.#actionMenu, row, entry),
    }));
    return row;
  }
}
