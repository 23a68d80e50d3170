// An entry of a folder drawn as a tile: a folder with the pictures of what it holds, a
// live app as its card, a pin that cannot be opened as a quieter stand-in.

import { element, icon, onActivate, userText } from "../common/dom.js";
import { appLabel } from "../app-tabs/app-tab.js";
import { AppCard, tileOpener } from "./app-card.js";
import { AppTitle } from "./app-title.js";
import { LaunchpadResolution } from "./launchpad-resolution.js";

export function appsCounted(count) {
  if (count === 0) {
    return "No apps";
  }
  return count === 1 ? "1 app" : `${count} apps`;
}

// The folder's "…" and the same offers on a right-click anywhere on it.
export function folderMenu(actionMenu, made, entry) {
  const label = `Actions for folder ${entry.folder.name}`;
  const button = actionMenu.trigger(label, entry.offers, { owner: made });
  actionMenu.onContext(made, label, entry.offers, { anchor: button });
  return button;
}

// A pin that cannot be opened here: not a control, but its offers still stand.
export function absentMenu(actionMenu, made, entry) {
  const label = `Actions for ${appLabel(entry.app)}`;
  made.title = appLabel(entry.app);
  const button = actionMenu.trigger(label, entry.offers, { owner: made });
  actionMenu.onContext(made, label, entry.offers, { anchor: button });
  return button;
}

// A folder opened by a press anywhere on what shows it; the control, the element itself unless told,
// is what the keyboard reaches and what is named.
export function opensFolder(made, entry, onOpenFolder, control = made) {
  control.tabIndex = 0;
  control.setAttribute("aria-label", `Open folder ${entry.folder.name}`);
  onActivate(made, () => onOpenFolder(entry.id));
}

// Builds an entry by its kind and makes it a drag handle and a place to drop beside.
export function builtEntry(drag, entry, { axis, parentId, ordered }, { folder, live, absent }) {
  const made = entry.kind === "folder" ? folder(entry) : entry.state === "available" ? live(entry) : absent(entry);
  made.dataset.id = entry.id;
  drag.carries(made, entry.id);
  drag.beside(made, { id: entry.id, folder: entry.kind === "folder", axis, parentId, ordered });
  return made;
}

export class LaunchpadTiles {
  static SHOWN = 6;

  // { thumbnails, actionsFor, actionMenu, onOpenFolder, drag }
  #parts;

  constructor(parts) {
    this.#parts = parts;
  }

  build(entry, { parentId, ordered }) {
    return builtEntry(this.#parts.drag, entry, { axis: "x", parentId, ordered }, {
      folder: (found) => this.#folder(found), live: (found) => this.#card(found), absent: (found) => this.#absent(found),
    });
  }

  #card(entry) {
    const actions = this.#parts.actionsFor(entry.offers);
    return new AppCard({ actions, thumbnails: this.#parts.thumbnails, title: new AppTitle({ actions }) }).build(entry.app);
  }

  #folder(entry) {
    const tile = element("div", "launchpad-folder");
    const opener = tileOpener();
    opensFolder(tile, entry, this.#parts.onOpenFolder, opener);
    const body = element("div", "launchpad-folder-body");
    const said = element("div", "launchpad-folder-said");
    said.append(userText("span", "entry-name", entry.folder.name), element("span", "launchpad-folder-count", appsCounted(entry.count)));
    body.append(icon("icon-folder", "launchpad-folder-glyph"), said);
    const menu = folderMenu(this.#parts.actionMenu, tile, entry);
    if (menu) {
      body.append(menu);
    }
    tile.append(opener, this.#preview(entry.apps), body);
    return tile;
  }

  #preview(apps) {
    const preview = element("div", "launchpad-folder-preview");
    if (apps.length === 0) {
      preview.append(element("span", "launchpad-folder-none", "No apps"));
      return preview;
    }
    const shown = LaunchpadTiles.SHOWN;
    for (const app of apps.slice(0, shown)) {
      const picture = element("div", "thumb launchpad-folder-thumb");
      this.#parts.thumbnails.into(picture, app);
      preview.append(picture);
    }
    if (apps.length > shown) {
      const more = element("div", "launchpad-folder-more");
      more.append(icon("icon-plus", "launchpad-folder-more-icon"), String(apps.length - shown));
      preview.append(more);
    }
    // The pictures fill the box whatever their number: as many columns as they need, up to three, and the rows they make.
    const cells = preview.children.length;
    preview.style.setProperty("--preview-columns", String(Math.min(cells, 3)));
    preview.style.setProperty("--preview-rows", String(Math.ceil(cells / 3)));
    return preview;
  }

  #absent(entry) {
    const tile = element("div", `app-card launchpad-absent launchpad-${entry.state}`);
    const picture = element("div", "thumb app-card-thumb");
    this.#parts.thumbnails.into(picture, entry.app);
    const body = element("div", "app-card-body");
    body.append(userText("span", "entry-name", entry.app.project), element("span", "launchpad-absent-said", LaunchpadResolution.said(entry)));
    const menu = absentMenu(this.#parts.actionMenu, tile, entry);
    if (menu) {
      body.append(menu);
    }
    tile.append(picture, body);
    return tile;
  }
}
