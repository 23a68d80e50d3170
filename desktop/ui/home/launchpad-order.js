// The order a folder's contents are shown in: as the reader arranged them, or by a column.

import { SortOrder } from "../common/sort-order.js";
import { AppColumns } from "./app-columns.js";

export class LaunchpadOrder extends SortOrder {
  get arranged() {
    return this.column === null;
  }

  // A third press gives the arrangement back: a sort with no way out would take it away.
  clicked(column) {
    if (this.sortedOn(column) && this.descending) {
      return new LaunchpadOrder();
    }
    return super.clicked(column);
  }

  sorted(entries) {
    if (this.arranged) {
      return [...entries];
    }
    // Folders are places, not apps: they come first whichever way the apps go.
    const folders = super.sorted(entries.filter((entry) => entry.kind === "folder"), (entry) => entry.folder.name ?? "");
    const apps = super.sorted(entries.filter((entry) => entry.kind !== "folder"), (entry, column) => AppColumns.compare(entry.app, column));
    return [...folders, ...apps];
  }
}
