// Rows drawn as a tree with a keyboard: a chevron that opens a folder, the folder's icon,
// a count, and what a search matched marked. What choosing a row means is its owner's.

import { element, icon, placeInOrder, userText } from "../common/dom.js";

const INDENT = 16;
// A row's height and the gap after it: the room each row not drawn keeps.
const ROW_HEIGHT = 29;
// Rows drawn beyond each end of the view, so that a scroll shows drawn rows before the next drawing.
const DRAWN_AROUND = 20;
// What a redraw keeps of the options of the last one.
const KEPT_OPTIONS = ["selected", "after", "nothing", "toggles"];
const CHOOSABLE = new Set(["folder", "marketplace"]);
// What a row's element is built from, the choice, its count and its shade aside: a row equal in all of them keeps
// its element, its count and shade set anew (a search changes the counts of many rows at every keystroke).
const DRAWN_FROM = ["kind", "depth", "label", "expandable", "expanded", "selectable", "note", "app"];

function counted(row) {
  return row.count !== null && row.count !== undefined;
}

function drawnAlike(was, row) {
  return DRAWN_FROM.every((key) => was[key] === row[key]) && String(was.match) === String(row.match)
    && counted(was) === counted(row);
}

// Named by all it shows, in that order.
function spokenLabel(row) {
  return [row.label, row.note, row.count].filter((part) => part !== null && part !== undefined && part !== "").join(" ");
}

// What a row shows of its count and of a search that left nothing in it. A row kept from the last drawing is told
// what it was drawn from, and only what differs is written, so that the page restyles and lays out again only the
// rows that changed; nothing is read back from the page.
function markCount(drawn, row, was = null) {
  if (was?.muted !== row.muted) {
    drawn.classList.toggle("folder-tree-muted", row.muted);
  }
  const label = spokenLabel(row);
  if (!was || spokenLabel(was) !== label) {
    drawn.setAttribute("aria-label", label);
  }
  if (counted(row) && was?.count !== row.count) {
    drawn.querySelector(":scope > .folder-tree-count").textContent = String(row.count);
  }
}

// Whether a row is the tree's tab stop (the chosen row, or the top level's while none is) and whether it is chosen.
function choiceOf(row, selected) {
  return { tabStop: selected === null ? row.depth === 0 : row.id === selected, chosen: row.id === selected };
}

function chevronRoom() {
  return element("span", "folder-tree-chevron");
}

function labelOf(row) {
  const name = userText("span", "folder-tree-name");
  if (row.match) {
    const [start, end] = row.match;
    name.append(row.label.slice(0, start), element("mark", "folder-tree-match", row.label.slice(start, end)), row.label.slice(end));
  } else {
    name.textContent = row.label;
  }
  if (!row.note) {
    return name;
  }
  const both = element("span", "folder-tree-label");
  // The blanks keep the words apart in what the row reads as; flex lays them out as nothing.
  both.append(name, " ", element("span", "folder-tree-note", row.note));
  return both;
}

export class FolderTree {
  #onSelect;
  #onToggle;
  #onActivate;
  #extras;
  #onContext;
  #drag;
  #thumbnails;
  #rows = [];
  #selected = null;
  // The element each row id was last drawn as, with the row, the chevrons' setting and the choice it was drawn from.
  #drawn = new Map();
  // A large tree draws only the rows in and around the view of its scrolling box, and the rows the reader is on
  // (the chosen, the focused) and those at its ends; every run of rows left out keeps its room in one spacer, so
  // that the scroll bar and the rows after them (All apps) stand where they would.
  #options = {};
  #rooms = [];
  #scrolling = null;
  #redrawing = false;

  constructor({ label, onSelect, onToggle, onActivate = () => {}, extras = () => null, onContext = null, drag = null, thumbnails = null }) {
    this.#onSelect = onSelect;
    this.#onToggle = onToggle;
    this.#onActivate = onActivate;
    this.#extras = extras;
    this.#onContext = onContext;
    this.#drag = drag;
    this.#thumbnails = thumbnails;
    this.element = element("div", "folder-tree");
    this.element.setAttribute("role", "tree");
    this.element.setAttribute("aria-label", label);
    this.element.addEventListener("keydown", (event) => this.#keyPressed(event));
  }

  // Gives another element a row's class and indentation; answers an empty chevron room
  // so the element lines up with the rows beside it.
  static indent(made, depth) {
    made.classList.add("folder-tree-row");
    made.style.paddingLeft = `${depth * INDENT}px`;
    return chevronRoom();
  }

  // Rows drawn as they were keep their elements, so a redraw of a large tree touches only what changed.
  show(rows, { selected = null, after = null, nothing = null, toggles = true, focus = false } = {}) {
    this.#rows = rows;
    this.#selected = selected;
    this.#options = { selected, after, nothing, toggles };
    this.#followScrolling();
    const shown = this.#shownRows(rows, [selected, after?.id]);
    const kept = new Map();
    const drawn = [];
    const roomed = [];
    rows.forEach((row, at) => {
      if (!shown.has(at)) {
        if (at === 0 || shown.has(at - 1)) {
          drawn.push(this.#room(roomed.length));
          roomed.push(0);
        }
        roomed[roomed.length - 1]++;
        return;
      }
      const made = kept.has(row.id) ? this.#row(row, { toggles }) : this.#rowElement(row, toggles);
      kept.set(row.id, { row, toggles, element: made, selected });
      drawn.push(made);
      if (after && after.id === row.id) {
        drawn.push(after.node);
      }
    });
    roomed.forEach((count, at) => this.#sizeRoom(this.#rooms[at], count));
    if (nothing) {
      drawn.push(nothing);
    }
    this.#drawn = kept;
    placeInOrder(this.element, drawn);
    if (focus) {
      this.focus();
    }
  }

  // The places of the rows drawn: those in and around the view, the first and those at the top level after the
  // root's, and those of the given ids and of the focus.
  #shownRows(rows, ids) {
    const box = this.#scrolling?.box;
    const shown = new Set();
    if (!box) {
      // Nothing known to scroll it: every row is drawn.
      rows.forEach((_, at) => shown.add(at));
      return shown;
    }
    // Where the box stood when it last scrolled or changed size: read there, not here, where reading it would make
    // the page lay out what this drawing has not finished changing. The rows begin at the top of what it scrolls.
    const { height } = this.#scrolling;
    // Fewer rows than the box last scrolled over bring its top back within them, as the box itself does.
    const top = Math.min(this.#scrolling.top, Math.max(0, rows.length * ROW_HEIGHT - height));
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - DRAWN_AROUND);
    const seen = Math.ceil(height / ROW_HEIGHT);
    for (let at = first; at < Math.min(rows.length, first + seen + 2 * DRAWN_AROUND); at++) {
      shown.add(at);
    }
    shown.add(0);
    for (let at = rows.length - 1; at > 0 && rows[at].depth === 0; at--) {
      shown.add(at);
    }
    const focused = document.activeElement?.closest?.(".folder-tree-row")?.dataset.id;
    for (const id of [...ids, focused]) {
      const at = id === undefined || id === null ? -1 : rows.findIndex((row) => row.id === id);
      if (at >= 0) {
        shown.add(at);
      }
    }
    return shown;
  }

  #room(at) {
    if (!this.#rooms[at]) {
      this.#rooms[at] = element("div", "folder-tree-room");
      this.#rooms[at].setAttribute("aria-hidden", "true");
    }
    return this.#rooms[at];
  }

  // The room of `count` rows not drawn; a room that keeps its rows is not touched.
  #sizeRoom(room, count) {
    if (room.dataset.rows !== String(count)) {
      room.dataset.rows = String(count);
      room.style.height = `${count * ROW_HEIGHT}px`;
    }
  }

  // Found once the tree is in its place: the box that scrolls it, whose scrolling and resizing draw the rows
  // brought into view.
  #followScrolling() {
    if (this.#scrolling || !this.element.isConnected) {
      return;
    }
    let box = this.element;
    while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) {
      box = box.parentElement;
    }
    if (!box) {
      this.#scrolling = { box: null };
      return;
    }
    this.#scrolling = { box, top: 0, height: DRAWN_AROUND * ROW_HEIGHT };
    const redraw = () => {
      if (this.#redrawing) {
        return;
      }
      this.#redrawing = true;
      requestAnimationFrame(() => {
        this.#redrawing = false;
        if (this.#rooms.some((room) => room.isConnected)) {
          this.show(this.#rows, Object.fromEntries(KEPT_OPTIONS.map((key) => [key, this.#options[key]])));
        }
      });
    };
    box.addEventListener("scroll", () => {
      this.#scrolling.top = box.scrollTop;
      redraw();
    }, { passive: true });
    new ResizeObserver(([seen]) => {
      this.#scrolling.height = seen.contentRect.height;
      redraw();
    }).observe(box);
  }

  focus() {
    this.element.querySelector(".folder-tree-row[tabindex='0']")?.focus();
  }

  #rowElement(row, toggles) {
    const was = this.#drawn.get(row.id);
    if (!was || was.toggles !== toggles || !drawnAlike(was.row, row)) {
      return this.#row(row, { toggles });
    }
    this.#markChoice(was.element, row, was);
    markCount(was.element, row, was.row);
    return was.element;
  }

  // What depends on the row chosen: the tab stop and, for a choosable row, its selected state; of a row kept, only
  // what the choice changed is written.
  #markChoice(drawn, row, was = null) {
    const now = choiceOf(row, this.#selected);
    const then = was ? choiceOf(was.row, was.selected) : null;
    if (then?.tabStop !== now.tabStop) {
      drawn.tabIndex = now.tabStop ? 0 : -1;
    }
    if (CHOOSABLE.has(row.kind) && then?.chosen !== now.chosen) {
      drawn.setAttribute("aria-selected", String(now.chosen));
    }
  }

  #row(row, { toggles }) {
    const drawn = element("div", `folder-tree-row folder-tree-${row.kind}`);
    drawn.style.paddingLeft = `${row.depth * INDENT}px`;
    drawn.setAttribute("role", "treeitem");
    drawn.setAttribute("aria-level", String(row.depth + 1));
    drawn.dataset.id = row.id;
    this.#markChoice(drawn, row);
    if (CHOOSABLE.has(row.kind)) {
      this.#choosable(drawn, row);
    }
    if (row.kind === "folder") {
      this.#folderParts(drawn, row, toggles);
    } else if (row.kind === "marketplace") {
      // At depth 0 beside the root, which keeps no chevron room either: both icons line up.
      drawn.append(icon("icon-layout-grid", "folder-tree-icon"));
    } else {
      drawn.append(chevronRoom(), this.#picture(row));
    }
    drawn.append(labelOf(row));
    const extra = this.#extras(row, drawn);
    if (extra) {
      drawn.append(extra);
    }
    this.#onContext?.(drawn, row, extra);
    if (counted(row)) {
      drawn.append(" ", element("span", "folder-tree-count"));
    }
    markCount(drawn, row);
    return drawn;
  }

  #choosable(drawn, row) {
    if (!row.selectable) {
      drawn.setAttribute("aria-disabled", "true");
      return;
    }
    drawn.addEventListener("click", () => this.#onSelect(row.id));
    drawn.addEventListener("dblclick", () => this.#onActivate(row.id));
  }

  #folderParts(drawn, row, toggles) {
    const isRoot = row.depth === 0;
    if (row.expandable) {
      drawn.setAttribute("aria-expanded", String(row.expanded));
    }
    if (!isRoot) {
      drawn.append(this.#chevron(row, toggles));
    }
    drawn.append(icon(row.expanded ? "icon-folder-open" : "icon-folder", "folder-tree-icon"));
    if (this.#drag) {
      if (!isRoot) {
        this.#drag.carries(drawn, row.id);
      }
      this.#drag.into(drawn, row.id);
    }
  }

  #chevron(row, toggles) {
    if (!row.expandable || !toggles) {
      return chevronRoom();
    }
    const button = document.createElement("button");
    button.type = "button";
    button.className = "folder-tree-chevron folder-tree-toggle";
    button.tabIndex = -1;
    const words = `${row.expanded ? "Close" : "Open"} ${row.label}`;
    button.title = words;
    button.setAttribute("aria-label", words);
    button.append(icon(row.expanded ? "icon-chevron-down" : "icon-chevron-right"));
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      this.#onToggle(row.id);
    });
    return button;
  }

  #picture(row) {
    if (this.#thumbnails && row.app) {
      const box = element("span", "thumb folder-tree-thumb");
      this.#thumbnails.into(box, row.app);
      return box;
    }
    return icon("icon-app-window", "folder-tree-icon");
  }

  #keyPressed(event) {
    // A key pressed in a field or button of a row belongs to it.
    if (!event.target.classList?.contains("folder-tree-row") && event.target !== this.element) {
      return;
    }
    const at = this.#rows.findIndex((row) => row.id === this.#selected);
    const chosen = this.#rows[at] ?? null;
    const choosable = (row) => CHOOSABLE.has(row.kind) && row.selectable;
    let act = null;
    if (event.key === "ArrowDown") {
      const next = this.#rows.slice(at + 1).find(choosable);
      act = next ? () => this.#onSelect(next.id) : () => {};
    } else if (event.key === "ArrowUp") {
      const previous = at < 0 ? null : this.#rows.slice(0, at).reverse().find(choosable);
      act = previous ? () => this.#onSelect(previous.id) : () => {};
    } else if (event.key === "Home" || event.key === "End") {
      const ends = this.#rows.filter(choosable);
      const end = event.key === "Home" ? ends[0] : ends.at(-1);
      act = end ? () => this.#onSelect(end.id) : () => {};
    } else if (event.key === "ArrowRight") {
      act = () => chosen?.expandable && !chosen.expanded && this.#onToggle(chosen.id);
    } else if (event.key === "ArrowLeft") {
      act = () => this.#leftFrom(chosen, at, choosable);
    } else if (event.key === "Enter") {
      act = () => chosen && this.#onActivate(chosen.id);
    }
    if (act) {
      event.preventDefault();
      act();
    }
  }

  #leftFrom(chosen, at, choosable) {
    if (!chosen) {
      return;
    }
    if (chosen.expandable && chosen.expanded) {
      this.#onToggle(chosen.id);
      return;
    }
    const holder = this.#rows.slice(0, at).reverse().find((row) => row.depth < chosen.depth && choosable(row));
    if (holder) {
      this.#onSelect(holder.id);
    }
  }
}
