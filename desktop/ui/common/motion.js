// Entrance and exit animations that give way to the reader's reduced-motion setting.

function reducedMotionQuery() {
  return typeof globalThis.matchMedia === "function"
    ? globalThis.matchMedia("(prefers-reduced-motion: reduce)")
    : null;
}

export class Motion {
  #media;

  constructor({ media = reducedMotionQuery() } = {}) {
    this.#media = media;
  }

  get wanted() {
    return !this.#media?.matches;
  }

  async play(element, frames, duration) {
    if (!this.wanted || typeof element?.animate !== "function") {
      return;
    }
    let animation;
    try {
      animation = element.animate(frames, { duration, easing: "ease", fill: "both" });
      await animation.finished;
    } catch {
      // Cancelled on the way (reopened while leaving): the caller goes on all the same.
    } finally {
      // The end state stops applying so the element's own style takes over.
      animation?.cancel();
    }
  }
}
