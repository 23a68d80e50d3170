// The keyboard in a grid of tiles: the grid is one stop of the Tab key, on the tile last reached,
// whose own buttons follow it; the arrow keys move to the tile beside, above or below, Page Up and
// Page Down a view's height of rows, and Home and End (with Ctrl too) to the first and last tile of
// the whole list, those not drawn yet included, as in a GtkFlowBox.

const FOCUSABLE = "button, a[href], [tabindex]";

// The control a tile is reached by: its opener, else (an app that cannot be opened) its first button.
function stopOf(tile) {
  return tile.querySelector(".tile-open") ?? tile.querySelector("button:not(:disabled)");
}

function tileControls(tile, reachable) {
  for (const control of tile.querySelectorAll(FOCUSABLE)) {
    control.tabIndex = reachable ? 0 : -1;
  }
}

export class TileKeys {
  #grid;
  #drawThrough;
  #count;
  #current = null;
  #tamed = new WeakSet();

  // drawThrough(index): draws the tiles up to that one; count(): how many the whole list holds.
  constructor(grid, { drawThrough = () => {}, count = () => grid.children.length } = {}) {
    this.#grid = grid;
    this.#drawThrough = drawThrough;
    this.#count = count;
    grid.addEventListener("keydown", (event) => this.#pressed(event));
    grid.addEventListener("focusin", (event) => this.#reach(this.#tileOf(event.target)));
  }

  // Takes the tiles drawn since last time out of the Tab order, keeping one stop for the grid.
  settle() {
    for (const tile of this.#grid.children) {
      if (!this.#tamed.has(tile)) {
        this.#tamed.add(tile);
        tileControls(tile, false);
      }
    }
    if (this.#current?.parentElement !== this.#grid) {
      this.#current = null;
      this.#reach(this.#grid.firstElementChild);
    }
  }

  #tileOf(target) {
    let tile = target;
    while (tile && tile.parentElement !== this.#grid) {
      tile = tile.parentElement;
    }
    return tile;
  }

  #reach(tile) {
    if (!tile || tile === this.#current) {
      return;
    }
    if (this.#current) {
      tileControls(this.#current, false);
    }
    this.#current = tile;
    tileControls(tile, true);
  }

  #pressed(event) {
    const ends = event.key === "Home" || event.key === "End";
    if (event.altKey || event.metaKey || event.shiftKey || (event.ctrlKey && !ends)) {
      return;
    }
    const drawn = [...this.#grid.children];
    const at = drawn.indexOf(this.#tileOf(event.target));
    const to = at < 0 ? null : this.#target(event.key, at, drawn);
    if (to === null) {
      return;
    }
    event.preventDefault();
    this.#drawThrough(to);
    const tile = this.#grid.children[to];
    this.#reach(tile);
    stopOf(tile)?.focus();
  }

  #target(key, at, tiles) {
    const firstRowEnd = tiles.findIndex((tile) => tile.offsetTop !== tiles[0].offsetTop);
    const columns = firstRowEnd > 0 ? firstRowEnd : tiles.length;
    const count = Math.max(this.#count(), tiles.length);
    const rowOf = (index) => Math.floor(index / columns);
    // The rows a view holds, at least one: the grid's scrolling box over the distance from one row to the next.
    const pageRows = () => {
      const pitch = firstRowEnd > 0 ? tiles[firstRowEnd].offsetTop - tiles[0].offsetTop : tiles[0].offsetHeight;
      return Math.max(1, Math.floor((this.#grid.parentElement?.clientHeight ?? 0) / Math.max(1, pitch)));
    };
    switch (key) {
      case "ArrowLeft":
        return at > 0 ? at - 1 : null;
      case "ArrowRight":
        return at < count - 1 ? at + 1 : null;
      case "ArrowUp":
        return at >= columns ? at - columns : null;
      case "ArrowDown":
        return rowOf(at) < rowOf(count - 1) ? Math.min(at + columns, count - 1) : null;
      case "PageDown":
        return Math.min(at + pageRows() * columns, count - 1);
      case "PageUp":
        return Math.max(at - pageRows() * columns, at % columns);
      case "Home":
        return 0;
      case "End":
        return count - 1;
      default:
        return null;
    }
  }
}
