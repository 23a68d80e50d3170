// Where the reader is on Home: the folder showing, the folders held open in the tree, and
// whether the tree shows at all; all three outlast a launch. Whether a folder is somewhere
// to be is asked of the caller.

export class HomePlace {
  folderId = null;

  // opened: the stored ids of the folders held open; shown: the stored folder last looked
  // at; sidebar: the stored choice whether the folder panel shows.
  constructor({ opened, shown, sidebar }) {
    this.opened = opened;
    this.shown = shown;
    this.sidebar = sidebar;
    this.expanded = opened.value;
  }

  get treeShows() {
    return this.sidebar.value === "shown";
  }

  goTo(id, trail) {
    this.folderId = id;
    this.shown.keep(id);
    for (const folder of trail.slice(0, -1)) {
      this.expanded.add(folder.id);
    }
  }

  toggle(id) {
    if (this.expanded.has(id)) {
      this.expanded.delete(id);
    } else {
      this.expanded.add(id);
    }
  }

  open(id) {
    this.expanded.add(id);
  }

  toggleTree() {
    this.sidebar.choose(this.treeShows ? "hidden" : "shown");
  }

  settle(holds, top) {
    if (this.folderId !== null && holds(this.folderId)) {
      return;
    }
    const stored = this.shown.value;
    this.folderId = stored !== null && holds(stored) ? stored : top;
  }

  keepOnly(existing) {
    this.expanded = new Set([...this.expanded].filter((id) => existing.has(id)));
    this.opened.keep(this.expanded);
  }

  // What was open is the last reader's, not the next one's.
  forget() {
    this.folderId = null;
    this.expanded = this.opened.value;
  }
}
