// The columns a list of apps sorts by, declared once so a heading, a cell and a sort key cannot drift apart.

import { Person } from "../common/person.js";
import { AppFacets } from "./app-facets.js";

const COLUMNS = [
  { key: "name", label: "Name", labelHidden: false, cellClass: null, sortValue: (app) => app.project ?? "" },
  { key: "owner", label: "Owner", labelHidden: false, cellClass: "app-row-owner", sortValue: (app) => AppFacets.ownerOf(app) },
  { key: "created", label: "Created by", labelHidden: false, cellClass: "app-row-created", sortValue: (app) => Person.sortKey(app.created_by) },
  { key: "actions", label: "Actions", labelHidden: true, cellClass: "app-row-actions", sortValue: null },
];

export class AppColumns {
  static get headings() {
    return COLUMNS.map(({ key, label, labelHidden, sortValue }) => ({ key, label, labelHidden, sorts: sortValue !== null }));
  }

  // contents: the node (or nothing) of each column, by key.
  static cells(contents) {
    return COLUMNS.map(({ key, cellClass }) => {
      const cell = document.createElement("td");
      if (cellClass) {
        cell.className = cellClass;
      }
      if (contents[key]) {
        cell.append(contents[key]);
      }
      return cell;
    });
  }

  static compare(app, key) {
    const column = COLUMNS.find((candidate) => candidate.key === key);
    if (!column?.sortValue) {
      throw new Error(`no column sorts by ${key}`);
    }
    return column.sortValue(app);
  }
}
