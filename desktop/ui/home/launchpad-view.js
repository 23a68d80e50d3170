// The page beside Home's folder tree: the trail to the folder shown, then what it holds as
// tiles or as a list, or why there is nothing. What a press means is the owner's.

import { afterNextFrame } from "../common/debounce.js";
import { element, placeInOrder, spinner } from "../common/dom.js";
import { ActionMenu } from "../components/action-menu.js";
import { Alert } from "../components/alert.js";
import { EmptyState } from "../components/empty-state.js";
import { ListTable } from "../components/list-table.js";
import { AppActions } from "./app-actions.js";
import { AppColumns } from "./app-columns.js";
import { FolderTreeRows } from "./folder-tree-rows.js";
import { LaunchpadRows } from "./launchpad-rows.js";
import { LaunchpadTiles } from "./launchpad-tiles.js";
import { TileKeys } from "./tile-keys.js";

const EMPTY = {
  filtered: { iconId: "icon-search", title: "No matches", text: "Nothing here matches what you are looking for.", acting: false },
  marketplace: { iconId: "icon-app-window", title: "No apps yet", text: "Build one with the tolvane create-app skill.", acting: false },
  folder: { iconId: "icon-folder-open", title: "This folder is empty", text: "Drag apps into it to keep the ones you use together.", acting: false },
  root: { iconId: "icon-layout-grid", title: "Your launchpad is empty", text: "Pin the apps you use, and arrange them in folders of your own.", acting: true },
};

// Whether an element built for `was` still shows `entry` as it is now: the same thing, in the
// same place, drawn the same way. Records are compared by identity: a fresh listing brings
// new records, and with them new pictures to ask for.
function sameEntry(was, entry) {
  if (was.kind !== entry.kind || was.parentId !== entry.parentId || was.state !== entry.state) {
    return false;
  }
  if (entry.kind === "folder") {
    return was.folder === entry.folder && was.count === entry.count
      && was.apps.length === entry.apps.length && was.apps.every((app, at) => app === entry.apps[at]);
  }
  return was.app === entry.app && was.pin === entry.pin;
}

// A search that matches nothing here may match apps in All apps: it says so, with the way there.
function emptyCase({ filtered, trail, elsewhere }) {
  if (filtered && elsewhere > 0) {
    const apps = elsewhere === 1 ? "1 app in All apps matches" : `${elsewhere} apps in All apps match`;
    return { ...EMPTY.filtered, text: `Nothing here matches; ${apps}.`, acting: true };
  }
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

  // Entries drawn at first and at each approach of the page's end: a long list is drawn as it is scrolled to.
  // A first batch a little more than a window's worth paints Home soonest; a multiple of 2, 3 and 4 fills whole rows.
  static BATCH = 24;
  // How far below the view entries are drawn ahead of a scroll.
  static AHEAD_PX = 600;

  #titleMount;
  #layout;
  #size;
  #drag;
  #onOpenFolder;
  #menu = new ActionMenu({ name: "home-menu" });
  #grid = element("div", "launchpad-grid");
  #gridKeys = new TileKeys(this.#grid, { drawThrough: (index) => this.#drawThrough(index), count: () => this.#entries.length });
  #list = element("div", "launchpad-list-box");
  #table;
  #empty;
  #alert;
  #loading = element("p", "launchpad-loading muted");
  #tiles;
  #rows;
  #root = { label: FolderTreeRows.ROOT_LABEL, note: null };
  #folderId = null;
  // What was built, by entry id: { entry, element, drawnAs } (drawnAs: layout and whether ordered).
  #built = new Map();
  #entries = [];
  #offersOf = () => [];
  #drawn = 0;
  #tilesShown = true;
  #ordered = false;
  // Below what is drawn, as high as the entries not drawn yet would be: the scroll bar and the wheel span the whole
  // list, and scrolling into it draws what it stands for.
  #more = element("div", "launchpad-more");
  #nearEnd;
  #aheadAsked = false;
  // What the view held when last measured, { drawnAs, pitch, inView }: a narrowing's first frame draws the entries
  // in view by it without measuring, and `#rest` of them once that frame is painted.
  #measured = null;
  #rest = 0;
  #drawRestSoon = afterNextFrame(() => {
    if (this.#rest > 0) {
      this.#drawMore();
    }
  });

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
    this.#more.setAttribute("aria-hidden", "true");
    this.element.append(this.#grid, this.#list, this.#more, this.#empty.element, this.#alert.element, this.#loading);
    this.#nearEnd = new IntersectionObserver((seen) => {
      if (seen.some((found) => found.isIntersecting)) {
        this.#drawMore();
      }
    }, { root: this.element, rootMargin: `0px 0px ${LaunchpadView.AHEAD_PX}px 0px` });
    this.element.addEventListener("scroll", () => this.#drawAheadSoon(), { passive: true });
    // Another width holds another number of entries in a row.
    new ResizeObserver(() => {
      this.#measured = null;
    }).observe(this.element);
    // The keyboard walks on faster than a scroll reports: reaching the last entry drawn draws the next batch.
    this.element.addEventListener("focusin", (event) => {
      if (this.#isLastDrawn(event.target)) {
        this.#drawMore();
      }
    });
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
    this.#measured = null;
  }

  // elsewhere: how many apps of All apps match a search that is on.
  // offersOf(entry): what the entry's menu offers, asked only for the entries drawn.
  // narrowed: a search's narrowing, whose first frame draws only what the view shows of it.
  show({ trail, entries, count, offersOf, order, arranged, filtered, root, problem = null, awaiting = false, elsewhere = 0, narrowed = false }) {
    const stays = trail.at(-1)?.id === this.#folderId;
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
    this.#tilesShown = tiles;
    this.#ordered = arranged && order.arranged && !filtered;
    this.#entries = entries;
    this.#offersOf = offersOf;
    // A redraw of the same folder keeps what was scrolled into view; another folder starts with one batch.
    const wanted = Math.min(entries.length, stays ? Math.max(this.#drawn, this.#rest, LaunchpadView.BATCH) : LaunchpadView.BATCH);
    this.#drawn = narrowed ? this.#firstShown(wanted) : wanted;
    this.#rest = this.#drawn < wanted ? wanted : 0;
    // Shown before they are placed: the room of what is not drawn is measured from the entries as shown.
    this.#grid.hidden = !tiles || entries.length === 0;
    this.#list.hidden = tiles || entries.length === 0;
    this.#placeDrawn();
    if (this.#rest > 0) {
      this.#drawRestSoon();
    }
    const nothing = entries.length === 0 && !problem && !awaiting;
    this.#empty.element.hidden = !nothing;
    if (nothing) {
      this.#empty.says(emptyCase({ filtered, trail, elsewhere }));
    }
  }

  // Draws the next batch when the end of what is drawn comes near, or all that the view has been scrolled over; after
  // a narrowing's first frame, the rest of what it wanted.
  #drawMore() {
    if (this.#drawn >= this.#entries.length) {
      return;
    }
    const next = this.#rest || this.#drawn + LaunchpadView.BATCH;
    this.#rest = 0;
    this.#drawn = Math.min(this.#entries.length, Math.max(next, this.#wantedByScroll()));
    this.#placeDrawn();
  }

  // Once a frame at most: a scroll reports many times in one.
  #drawAheadSoon() {
    if (this.#aheadAsked) {
      return;
    }
    this.#aheadAsked = true;
    requestAnimationFrame(() => {
      this.#aheadAsked = false;
      if (this.#wantedByScroll() > this.#drawn) {
        this.#drawMore();
      }
    });
  }

  // How many entries fill what is drawn down to a little below the view, whole rows and batches of them.
  #wantedByScroll() {
    const pitch = this.#measure();
    if (!pitch) {
      return 0;
    }
    const rows = this.#rowsDownTo(pitch, LaunchpadView.AHEAD_PX);
    return Math.ceil((rows * pitch.columns) / LaunchpadView.BATCH) * LaunchpadView.BATCH;
  }

  // The rows from the first drawn down to `below` pixels under the view's bottom.
  #rowsDownTo(pitch, below) {
    const parent = this.#tilesShown ? this.#grid : this.#table.rows;
    const top = parent.firstElementChild.getBoundingClientRect().top - this.element.getBoundingClientRect().top + this.element.scrollTop;
    return Math.ceil((this.element.scrollTop + this.element.clientHeight + below - top) / pitch.height);
  }

  // The pitch of what is drawn, kept with how many entries fill the view.
  #measure() {
    const pitch = this.#pitch();
    this.#measured = pitch ? { drawnAs: this.#drawnAs(), pitch, inView: this.#rowsDownTo(pitch, 0) * pitch.columns } : null;
    return pitch;
  }

  // Of the `wanted` entries, those the view showed when last measured, and any drawn as they are before and beyond
  // them: a narrowing that leaves the first entries as they were draws them all at once.
  #firstShown(wanted) {
    if (this.#measured?.drawnAs !== this.#drawnAs()) {
      return wanted;
    }
    let kept = 0;
    while (kept < wanted && this.#keptElement(this.#entries[kept])?.isConnected) {
      kept++;
    }
    return Math.min(wanted, Math.max(this.#measured.inView, kept));
  }

  // The entries in a drawn row and the height a row takes with its gap, read from the first two rows drawn; null
  // while nothing is drawn.
  #pitch() {
    const parent = this.#tilesShown ? this.#grid : this.#table.rows;
    const first = parent.firstElementChild;
    if (!first) {
      return null;
    }
    const drawn = [...parent.children];
    const nextRow = drawn.findIndex((one) => one.offsetTop !== first.offsetTop);
    const columns = nextRow > 0 ? nextRow : drawn.length;
    const gap = this.#tilesShown ? parseFloat(getComputedStyle(parent).rowGap) || 0 : 0;
    const height = nextRow > 0 ? drawn[nextRow].offsetTop - first.offsetTop : first.offsetHeight + gap;
    return height > 0 ? { columns: this.#tilesShown ? columns : 1, height } : null;
  }

  // Draws every entry up to `index`, for the keyboard going there.
  #drawThrough(index) {
    if (index >= this.#drawn) {
      this.#drawn = Math.min(this.#entries.length, Math.max(this.#rest, Math.ceil((index + 1) / LaunchpadView.BATCH) * LaunchpadView.BATCH));
      this.#rest = 0;
      this.#placeDrawn();
    }
  }

  // The room of the entries not drawn: whole rows of them at the pitch of those drawn, as last measured while the
  // rest of a narrowing waits.
  #sizeUndrawn() {
    const pitch = this.#rest > 0 ? this.#measured.pitch : this.#measure();
    const left = this.#entries.length - this.#drawn;
    this.#more.style.height = pitch && left > 0 ? `${Math.ceil(left / pitch.columns) * pitch.height}px` : "";
  }

  #isLastDrawn(focused) {
    const last = (this.#tilesShown ? this.#grid : this.#table.rows).lastElementChild;
    return last !== null && last.contains(focused);
  }

  #placeDrawn() {
    const wanted = this.#entries.slice(0, this.#drawn).map((entry) => this.#elementOf(entry));
    placeInOrder(this.#tilesShown ? this.#grid : this.#table.rows, wanted);
    (this.#tilesShown ? this.#table.rows : this.#grid).replaceChildren();
    this.#gridKeys.settle();
    this.#forgetUnshown();
    this.#sizeUndrawn();
    // Asked again, so a batch that still leaves the end in sight is followed by another; not while a narrowing's rest
    // waits for its first frame, which the observer's answer could come before.
    this.#nearEnd.unobserve(this.#more);
    if (this.#drawn < this.#entries.length && this.#rest === 0) {
      this.#nearEnd.observe(this.#more);
    }
  }

  #drawnAs() {
    return `${this.#tilesShown ? "tiles" : "list"} ${this.#ordered}`;
  }

  // The element built for the entry while it still shows it as it is, or null.
  #keptElement(entry) {
    const kept = this.#built.get(entry.id);
    return kept && kept.drawnAs === this.#drawnAs() && sameEntry(kept.entry, entry) ? kept.element : null;
  }

  #elementOf(entry) {
    const kept = this.#keptElement(entry);
    if (kept) {
      return kept;
    }
    const drawnAs = this.#drawnAs();
    const offered = { ...entry, offers: this.#offersOf(entry) };
    const made = (this.#tilesShown ? this.#tiles : this.#rows).build(offered, { parentId: entry.parentId, ordered: this.#ordered });
    this.#built.set(entry.id, { entry, element: made, drawnAs });
    return made;
  }

  // Keeps what a narrowing took away for when it is widened again, but not without end.
  #forgetUnshown() {
    if (this.#built.size <= this.#entries.length + LaunchpadView.BATCH * 10) {
      return;
    }
    const shown = new Set(this.#entries.map((entry) => entry.id));
    for (const id of this.#built.keys()) {
      if (!shown.has(id)) {
        this.#built.delete(id);
      }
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
    this.#built.clear();
    this.#entries = [];
    this.#drawn = 0;
    this.#rest = 0;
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
