// The open and close of an overlay that plays in and out: a reopen during its exit keeps it
// on screen, and closing gives the keyboard back to whoever opened it.

export class OverlayLife {
  #element;
  #animated;
  #motion;
  #onClose;
  #shown = false;
  #opener = null;
  #generation = 0;

  // element: what is hidden and shown; animated: what plays (the element itself by default).
  constructor({ element, animated = element, motion, onClose }) {
    this.#element = element;
    this.#animated = animated;
    this.#motion = motion;
    this.#onClose = onClose;
  }

  get isOpen() {
    return this.#shown;
  }

  get opener() {
    return this.#opener;
  }

  // Shows the overlay; answers whether it arrives rather than being refilled while still on screen.
  opening(opener) {
    const arriving = this.#element.hidden;
    // An exit still running would carry on over the overlay that replaced it.
    this.#animated.getAnimations().forEach((animation) => animation.cancel());
    this.#generation += 1;
    this.#opener = opener;
    this.#shown = true;
    this.#element.hidden = false;
    return arriving;
  }

  enter(frames, duration) {
    this.#motion.play(this.#animated, frames, duration);
  }

  // leaving(): runs once it is no longer open, before the exit plays; gone(): once it has played,
  // unless the overlay was opened again meanwhile.
  close({ frames, duration, refocus = true, leaving = () => {}, gone = () => {} }) {
    if (!this.#shown) {
      return;
    }
    const generation = this.#generation;
    const opener = this.#opener;
    this.#shown = false;
    this.#opener = null;
    leaving();
    this.#motion.play(this.#animated, frames, duration).then(() => {
      if (generation === this.#generation) {
        this.#element.hidden = true;
        gone();
      }
    });
    if (refocus && opener?.isConnected) {
      opener.focus();
    }
    this.#onClose();
  }
}
