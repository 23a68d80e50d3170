// An app as a tile: its picture under an overlay of its buttons, then its title and who made it,
// all of it over the control that opens the app.

import { element } from "../common/dom.js";
import { Person } from "../common/person.js";
import { ResourceBadge } from "../components/resource-badge.js";
import { AppStatus } from "./app-status.js";

const OVERLAY_BUTTON = "app-card-overlay-button";

function madeBy(app) {
  const label = Person.label(app.created_by);
  if (!label) {
    return null;
  }
  const badge = ResourceBadge.user(label).element;
  badge.classList.add("app-card-made");
  badge.title = `Created by ${app.created_by.you ? "you" : label}`;
  return badge;
}

// The control a tile opens by, laid over the whole tile under what it shows: a control holding the
// tile's own buttons would hold controls, so it holds nothing and its name says what it opens.
export function tileOpener() {
  const opener = document.createElement("button");
  opener.type = "button";
  opener.className = "tile-open";
  return opener;
}

export class AppCard {
  #actions;
  #thumbnails;
  #title;

  constructor({ actions, thumbnails, title }) {
    this.#actions = actions;
    this.#thumbnails = thumbnails;
    this.#title = title;
  }

  build(app) {
    const readable = AppStatus.of(app).readable;
    const card = element("div", readable ? "app-card" : "app-card unreadable");
    const opener = readable ? tileOpener() : null;
    this.#actions.opens(card, app, opener);
    const picture = element("div", "thumb app-card-thumb");
    this.#thumbnails.into(picture, app);
    const overlay = element("div", "app-card-overlay");
    overlay.append(...[
      this.#actions.viewIconButton(app, OVERLAY_BUTTON),
      this.#actions.detailsIconButton(app, OVERLAY_BUTTON),
      this.#actions.overlayMenuButton(app, OVERLAY_BUTTON, card),
    ].filter(Boolean));
    const media = element("div", "app-card-media");
    media.append(picture, overlay);
    const body = element("div", "app-card-body");
    body.append(...[this.#title.build(app), madeBy(app)].filter(Boolean));
    card.append(...[opener, media, body].filter(Boolean));
    return card;
  }
}
