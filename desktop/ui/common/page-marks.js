// The page's steps on the performance timeline, so that a profiler or the window's benchmark can tell where a slow
// start or keystroke spent its time. Only the last mark of each name is kept: a long session marks the same steps
// thousands of times.

export function markStep(name) {
  performance.clearMarks(name);
  performance.mark(name);
}
