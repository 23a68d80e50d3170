// An entry of a folder drawn as a row of the list, in the app columns' order.

import { element, icon, userText } from "../common/dom.js";
import { EmptyValue } from "../components/empty-value.js";
import { ResourceBadge } from "../components/resource-badge.js";
import { AppColumns } from "./app-columns.js";
import { AppRow } from "./app-row.js";
import { AppTitle } from "./app-title.js";
import { LaunchpadResolution } from "./launchpad-resolution.js";
import { absentMenu, appsCounted, builtEntry, folderMenu, opensFolder } from "./launchpad-tiles.js";

function named(glyph, name, note) {
  const cell = element("div", "app-row-name");
  const said = element("div", "launchpad-row-said");
  said.append(userText("span", "entry-name", name), element("span", "launchpad-row-note", note));
  cell.append(glyph, said);
  return cell;
}

export class LaunchpadRows {
  // { thumbnails, actionsFor, actionMenu, onOpenFolder, drag }
  #parts;

  constructor(parts) {
    this.#parts = parts;
  }

  build(entry, { parentId, ordered }) {
    return builtEntry(this.#parts.drag, entry, { axis: "y", parentId, ordered }, {
      folder: (found) => this.#folder(found), live: (found) => this.#live(found), absent: (found) => this.#absent(found),
    });
  }

  #live(entry) {
    const actions = this.#parts.actionsFor(entry.offers);
    return new AppRow({ actions, thumbnails: this.#parts.thumbnails, title: new AppTitle({ actions }) }).build(entry.app);
  }

  #folder(entry) {
    const row = element("tr", "app-row launchpad-folder-row");
    opensFolder(row, entry, this.#parts.onOpenFolder);
    const glyph = icon("icon-folder", "launchpad-row-glyph");
    row.append(...AppColumns.cells({
      name: named(glyph, entry.folder.name, appsCounted(entry.count)), actions: folderMenu(this.#parts.actionMenu, row, entry),
    }));
    return row;
  }

  #absent(entry) {
    const row = element("tr", `app-row unreadable launchpad-absent launchpad-${entry.state}`);
    const picture = element("div", "thumb app-row-thumb");
    this.#parts.thumbnails.into(picture, entry.app);
    const owner = entry.app.owner_role?.name ? ResourceBadge.role(entry.app.owner_role).element : new EmptyValue().element;
    row.append(...AppColumns.cells({
      name: named(picture, entry.app.project, LaunchpadResolution.said(entry)), owner, actions: absentMenu(this.#parts.actionMenu, row, entry),
    }));
    return row;
  }
}
