// The drag events of Home: what is carried, which element answers a move over it, the
// marks that say what a drop would do, and the opening of a folder held over.

import { DropZone } from "./drop-zone.js";

const MARKS = {
  into: "launchpad-drop-into",
  before: "launchpad-drop-before",
  after: "launchpad-drop-after",
  refused: "launchpad-drop-refused",
};
const DRAGGING = "launchpad-dragging";

export class LaunchpadDrag {
  static LINGER = 800;

  #canDrop;
  #onInto;
  #onBeside;
  #onGather;
  #onLinger;
  #timers;

  carried = null;
  marked = null;
  lingering = null;

  constructor({ canDrop, onInto, onBeside, onGather, onLinger, timers = globalThis }) {
    this.#canDrop = canDrop;
    this.#onInto = onInto;
    this.#onBeside = onBeside;
    this.#onGather = onGather;
    this.#onLinger = onLinger;
    this.#timers = timers;
  }

  carries(element, id) {
    element.draggable = true;
    element.addEventListener("dragstart", (event) => {
      // No enclosing element starts a drag of its own.
      event.stopPropagation();
      this.carried = id;
      event.dataTransfer?.setData("text/plain", id);
      if (event.dataTransfer) {
        event.dataTransfer.effectAllowed = "move";
      }
      element.classList.add(DRAGGING);
    });
    element.addEventListener("dragend", () => {
      element.classList.remove(DRAGGING);
      this.#ended();
    });
  }

  into(element, folder) {
    const folderOf = typeof folder === "function" ? folder : () => folder;
    this.#target(element, (event, carried) => {
      const folderId = folderOf();
      return { zone: this.#allowed(carried, folderId) ? "into" : "refused", act: () => this.#onInto(carried, folderId), lingers: folderId };
    });
  }

  beside(element, { id, folder, axis, parentId, ordered = true }) {
    this.#target(element, (event, carried) => {
      if (carried === id) {
        return null;
      }
      let zone = DropZone.of({ box: element.getBoundingClientRect(), point: { x: event.clientX, y: event.clientY }, axis });
      if (!ordered && zone !== "into") {
        zone = "refused";
      }
      const concerned = zone === "into" && folder ? id : parentId;
      if (zone !== "refused" && !this.#allowed(carried, concerned)) {
        zone = "refused";
      }
      if (zone === "into") {
        return folder
          ? { zone, act: () => this.#onInto(carried, id), lingers: id }
          : { zone, act: () => this.#onGather(carried, id) };
      }
      return { zone, act: () => this.#onBeside(carried, id, zone) };
    });
  }

  #allowed(carried, folderId) {
    return carried !== null && carried !== folderId && this.#canDrop(carried, folderId);
  }

  // answer(event, carried): the zone of a move over the element and what a drop there does, or null.
  #target(element, answer) {
    element.addEventListener("dragover", (event) => {
      if (this.carried === null) {
        return;
      }
      event.stopPropagation();
      const said = answer(event, this.carried);
      if (!said) {
        this.#unmark();
        return;
      }
      if (said.zone !== "refused") {
        event.preventDefault();
        if (event.dataTransfer) {
          event.dataTransfer.dropEffect = "move";
        }
      }
      this.#mark(element, said.zone, said.zone === "into" ? said.lingers : undefined);
    });
    element.addEventListener("dragleave", (event) => {
      if (this.marked?.element === element && !element.contains(event.relatedTarget)) {
        this.#unmark();
      }
    });
    element.addEventListener("drop", (event) => {
      // The end of the drag may have come first and forgotten what was carried.
      const carried = this.carried ?? (event.dataTransfer?.getData("text/plain") || null);
      if (carried === null) {
        return;
      }
      const said = answer(event, carried);
      event.stopPropagation();
      if (!said || said.zone === "refused") {
        return;
      }
      event.preventDefault();
      this.#ended();
      said.act();
    });
  }

  #mark(element, zone, lingers) {
    const className = MARKS[zone];
    if (this.marked?.element === element && this.marked.className === className) {
      return;
    }
    this.#unmark();
    element.classList.add(className);
    this.marked = { element, className };
    if (lingers !== undefined) {
      this.lingering = this.#timers.setTimeout(() => {
        this.lingering = null;
        this.#onLinger(lingers);
      }, LaunchpadDrag.LINGER);
    }
  }

  #unmark() {
    this.marked?.element.classList.remove(this.marked.className);
    this.marked = null;
    if (this.lingering !== null) {
      this.#timers.clearTimeout(this.lingering);
      this.lingering = null;
    }
  }

  #ended() {
    this.#unmark();
    this.carried = null;
  }
}
