// The edge a panel is resized by, with the pointer or the arrow keys; the width is remembered.

const KEY_STEP = 24;

export class ResizeEdge {
  #target;
  #width;
  #edge;
  #dragging = false;

  constructor({ target, width, edge, label, className }) {
    this.#target = target;
    this.#width = width;
    this.#edge = edge;
    this.element = document.createElement("div");
    this.element.className = `resize-edge ${className}`;
    this.element.dataset.edge = edge;
    this.element.tabIndex = 0;
    this.element.setAttribute("role", "separator");
    this.element.setAttribute("aria-orientation", "vertical");
    this.element.setAttribute("aria-label", label);
    this.element.addEventListener("pointerdown", (event) => this.#pressed(event));
    this.element.addEventListener("pointermove", (event) => this.#moved(event));
    this.element.addEventListener("pointerup", (event) => this.#letGo(event));
    this.element.addEventListener("lostpointercapture", (event) => this.#letGo(event));
    this.element.addEventListener("keydown", (event) => this.#keyPressed(event));
    this.resize(width.value);
  }

  resize(wanted) {
    const width = this.#width.clamped(Math.round(wanted));
    this.#target.style.width = `${width}px`;
    this.element.setAttribute("aria-valuenow", String(width));
    this.element.setAttribute("aria-valuemin", String(this.#width.min));
    this.element.setAttribute("aria-valuemax", String(this.#width.max));
  }

  #renderedWidth() {
    return this.#target.getBoundingClientRect().width;
  }

  #pressed(event) {
    event.preventDefault();
    this.element.setPointerCapture(event.pointerId);
    this.#dragging = true;
  }

  #moved(event) {
    if (!this.#dragging) {
      return;
    }
    const edges = this.#target.getBoundingClientRect();
    this.resize(this.#edge === "start" ? edges.right - event.clientX : event.clientX - edges.left);
  }

  #letGo(event) {
    if (!this.#dragging) {
      return;
    }
    this.#dragging = false;
    if (this.element.hasPointerCapture(event.pointerId)) {
      this.element.releasePointerCapture(event.pointerId);
    }
    this.#width.keep(this.#renderedWidth());
  }

  #keyPressed(event) {
    const grows = this.#edge === "start" ? "ArrowLeft" : "ArrowRight";
    const shrinks = this.#edge === "start" ? "ArrowRight" : "ArrowLeft";
    if (event.key !== grows && event.key !== shrinks) {
      return;
    }
    event.preventDefault();
    this.resize(this.#renderedWidth() + (event.key === grows ? KEY_STEP : -KEY_STEP));
    this.#width.keep(this.#renderedWidth());
  }
}
