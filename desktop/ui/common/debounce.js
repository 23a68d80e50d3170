// Runs an action once its calls have paused: typing a word asks for one redraw, not one per letter.

export function debounced(act, pauseMs) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      act(...args);
    }, pauseMs);
  };
}

// Runs an action once the next frame is painted, for the latest call only: what a keystroke shows first is its
// letter in the field, and work that can wait for the frame waits.
export function afterNextFrame(act) {
  let latest = 0;
  return (...args) => {
    const call = ++latest;
    requestAnimationFrame(() => setTimeout(() => {
      if (call === latest) {
        act(...args);
      }
    }));
  };
}
