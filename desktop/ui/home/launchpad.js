// Home's controller: which folder is showing, what the filter leaves of it and in which
// order, and what a press, a drop or a menu choice means.

import { markStep } from "../common/page-marks.js";
import { AppFilter } from "./app-filter.js";
import { FolderTreeRows } from "./folder-tree-rows.js";
import { LaunchpadChoices } from "./launchpad-choices.js";
import { LaunchpadContents } from "./launchpad-contents.js";
import { LaunchpadDocument } from "./launchpad-document.js";
import { LaunchpadDrops } from "./launchpad-drops.js";
import { LaunchpadMenus } from "./launchpad-menus.js";
import { LaunchpadOrder } from "./launchpad-order.js";
import { LaunchpadResolution } from "./launchpad-resolution.js";

const MARKETPLACE = FolderTreeRows.MARKETPLACE;

// Whether `id` is somewhere to be with this tree: the marketplace, or one of its folders.
function holdsIn(tree) {
  return (id) => id === MARKETPLACE || tree?.find(id)?.kind === "folder";
}

export class Launchpad {
  #view;
  #folders;
  #market;
  #reloadApps;
  #say;
  #place;
  #instance;
  #onRead;
  // The resolution over the apps in hand: made again only when a reading brings other apps.
  #resolved = { apps: undefined, resolution: null };

  filter = new AppFilter();
  order = new LaunchpadOrder();

  constructor({ store, view, folders, market, reloadApps, say, place, instance, onRead = () => {}, picker, questions }) {
    this.#view = view;
    this.#folders = folders;
    this.#market = market;
    this.#reloadApps = reloadApps;
    this.#say = say;
    this.#place = place;
    this.#instance = instance;
    this.#onRead = onRead;
    this.document = new LaunchpadDocument({ store, say, onSettled: (tree) => this.#settled(tree) });
    const apply = (tree, said) => this.#apply(tree, said);
    this.choices = new LaunchpadChoices({
      picker, questions, say, apply,
      treeNow: () => this.tree,
      folderNow: () => (this.#place.folderId === MARKETPLACE || this.#place.folderId === null ? this.tree?.root.id ?? null : this.#place.folderId),
      appFor: (pin) => this.#resolution().of(pin).app,
    });
    this.drops = new LaunchpadDrops({ treeNow: () => this.tree, appsNow: () => this.#market.apps, apply });
    this.menus = new LaunchpadMenus({
      onOpenFolder: (id) => this.openFolder(id),
      onNewFolder: (id) => this.newFolder(id),
      onRename: (folder) => this.choices.rename(folder),
      onRemoveFolder: (folder) => this.choices.removeFolder(folder),
      onMove: (entry) => this.choices.move(entry, this.#contents().root),
      onUnpin: (pin) => this.choices.unpin(pin),
      onPin: (app) => this.choices.pin(app, this.#contents().root),
      atRoot: (pin) => this.tree?.parentOf(pin.id)?.id === this.tree?.root.id,
    });
  }

  get tree() {
    return this.document.tree;
  }

  get problem() {
    return this.document.problem;
  }

  get loading() {
    return !this.tree && !this.problem && this.#place.folderId !== MARKETPLACE;
  }

  async load() {
    await this.document.load();
    this.#onRead();
  }

  retry() {
    return this.tree ? this.#reloadApps() : this.load();
  }

  narrowBy(text) {
    markStep("home narrowing");
    this.filter = this.filter.withText(text);
    this.render({ narrowed: true });
  }

  // Narrows All apps by the text during the search's pause, so that what the pause's end leaves is drawing it;
  // nothing shown changes.
  foresee(text) {
    if (this.#place.folderId === MARKETPLACE) {
      this.#contents(this.filter.withText(text)).entries(MARKETPLACE);
      markStep("home foreseen");
    }
  }

  narrowByFacet(id, chosen) {
    this.filter = this.filter.withFacet(id, chosen);
    this.render();
  }

  clearNarrowing() {
    this.filter = this.filter.withoutFacets();
    this.render();
  }

  sortBy(column) {
    this.order = this.order.clicked(column);
    this.render();
  }

  showLayout(chosen) {
    this.#view.chooseLayout(chosen);
    this.render();
  }

  showSize(chosen) {
    this.#view.chooseSize(chosen);
  }

  clear() {
    this.document.forget();
    this.#place.forget();
    this.filter = new AppFilter();
    this.order = new LaunchpadOrder();
    this.render();
  }

  forgetReading() {
    this.document.forget();
    this.render();
  }

  showMarketplace() {
    this.openFolder(MARKETPLACE);
  }

  openFolder(id, { fromTree = false } = {}) {
    if (!holdsIn(this.tree)(id)) {
      return;
    }
    this.#place.goTo(id, this.#contents().trailTo(id));
    this.#keepOpenSet();
    this.render({ focusTree: fromTree });
  }

  toggleFolder(id) {
    this.#place.toggle(id);
    this.#keepOpenSet();
    this.render({ focusTree: true });
  }

  toggleSidebar() {
    this.#place.toggleTree();
    this.render();
  }

  showFolders({ focus = false, shown = this.#contents() } = {}) {
    this.#folders.reveal(this.#place.treeShows);
    this.#folders.show(shown.folderRows(this.#place.expanded), { selected: this.#place.folderId, focus });
  }

  canDrop(id, folderId) {
    return this.drops.allows(id, folderId);
  }

  dropInto(id, folderId) {
    this.drops.into(id, folderId);
  }

  dropBeside(id, beside, side) {
    this.drops.beside(id, beside, side);
  }

  dropOnto(id, onto) {
    return this.drops.gather(id, onto, () => this.choices.newFolderName());
  }

  // Nothing is moved by looking: the folder opens so it becomes somewhere to drop in turn.
  lingeredOver(folderId) {
    if (this.tree?.find(folderId)?.kind !== "folder") {
      return;
    }
    this.#place.open(folderId);
    this.openFolder(folderId);
  }

  folderOffersFor(id) {
    const folder = this.tree?.find(id);
    if (folder?.kind !== "folder") {
      return [];
    }
    return this.menus.folder(folder, { root: id === this.tree.root.id });
  }

  newFolder(parentId = null) {
    return this.choices.newFolder(parentId ?? this.#place.folderId);
  }

  folderOffers() {
    return this.#arranged() ? this.menus.page() : [];
  }

  render({ focusTree = false, narrowed = false } = {}) {
    const contents = this.#contents();
    this.showFolders({ focus: focusTree, shown: contents });
    markStep("home folders drawn");
    if (this.loading) {
      this.#view.loading();
      return;
    }
    const id = this.#place.folderId;
    if (!this.tree && id !== MARKETPLACE) {
      this.#view.fail(this.problem);
      return;
    }
    const inMarket = id === MARKETPLACE;
    const entries = this.order.sorted(contents.entries(id));
    markStep("home entries found");
    this.#view.show({
      trail: contents.trailTo(id), entries, count: contents.countIn(id),
      // What an entry offers is worked out when its element is built: of a long list only a batch is.
      offersOf: (entry) => this.#offersOf(entry), order: this.order, arranged: this.#arranged(),
      filtered: this.filter.active, root: contents.root, problem: inMarket ? this.#market.problem : null,
      awaiting: inMarket && !this.#market.answered, elsewhere: this.filter.active && !inMarket ? contents.countIn(MARKETPLACE) : 0,
      narrowed,
    });
    markStep("home drawn");
  }

  #arranged() {
    return this.#place.folderId !== MARKETPLACE && this.tree?.find(this.#place.folderId)?.kind === "folder";
  }

  #offersOf(entry) {
    if (entry.kind === "folder") {
      return this.menus.folder(entry.folder);
    }
    return entry.kind === "pin" ? this.menus.pin(entry.pin) : this.menus.app(entry.app);
  }

  #resolution() {
    const { apps } = this.#market;
    if (this.#resolved.apps !== apps) {
      this.#resolved = { apps, resolution: new LaunchpadResolution(apps) };
    }
    return this.#resolved.resolution;
  }

  #contents(filter = this.filter) {
    return new LaunchpadContents({
      tree: this.tree, resolution: this.#resolution(), filter, apps: this.#market.apps,
      owner: this.document.owner, instance: this.#instance(), unread: this.#market.problem !== null,
    });
  }

  #keepOpenSet() {
    if (this.tree) {
      this.#place.keepOnly(new Set(this.tree.folders().map(({ folder }) => folder.id)));
    }
  }

  #apply(tree, said) {
    this.document.change(tree);
    this.#place.settle(holdsIn(tree), tree.root.id);
    this.render();
    if (said) {
      this.#say(said);
    }
  }

  #settled(tree) {
    this.#place.settle(holdsIn(tree), tree?.root.id ?? null);
    this.render();
  }
}
