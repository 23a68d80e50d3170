// An app as a row of the list, its cells in the order of the app columns.

import { element } from "../common/dom.js";
import { Person } from "../common/person.js";
import { EmptyValue } from "../components/empty-value.js";
import { ResourceBadge } from "../components/resource-badge.js";
import { AppColumns } from "./app-columns.js";
import { AppStatus } from "./app-status.js";

function ownerOf(app) {
  return app.owner_role?.name ? ResourceBadge.role(app.owner_role).element : new EmptyValue().element;
}

function creatorOf(app) {
  const label = Person.label(app.created_by);
  return label ? ResourceBadge.user(label).element : new EmptyValue().element;
}

export class AppRow {
  #actions;
  #thumbnails;
  #title;

  constructor({ actions, thumbnails, title }) {
    this.#actions = actions;
    this.#thumbnails = thumbnails;
    this.#title = title;
  }

  build(app) {
    const row = element("tr", AppStatus.of(app).readable ? "app-row" : "app-row unreadable");
    this.#actions.opens(row, app);
    const picture = element("div", "thumb app-row-thumb");
    this.#thumbnails.into(picture, app);
    const name = element("div", "app-row-name");
    name.append(picture, this.#title.build(app));
    row.append(...AppColumns.cells({
      name, owner: ownerOf(app), created: creatorOf(app), actions: this.#actions.menuButton(app, row),
    }));
    return row;
  }
}
