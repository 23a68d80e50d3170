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
