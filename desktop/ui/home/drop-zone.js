// What a pointer over a drop target means: into it, or before or after it.

export class DropZone {
  static INTO = 0.5;

  static of({ box, point, axis }) {
    const start = axis === "x" ? box.left : box.top;
    const extent = axis === "x" ? box.width : box.height;
    if (!(extent > 0)) {
      return "before";
    }
    const across = ((axis === "x" ? point.x : point.y) - start) / extent;
    const edge = (1 - DropZone.INTO) / 2;
    if (across > edge && across < 1 - edge) {
      return "into";
    }
    return across < 0.5 ? "before" : "after";
  }
}
