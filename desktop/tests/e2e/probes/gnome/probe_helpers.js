
const note = (message) => window.__TOLVANE__.invoke("record_app_log", { message: `probe: ${message}` });
const until = async (test, seconds = 100) => {
  for (const end = Date.now() + seconds * 1000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const shown = (element) => Boolean(element && !element.hidden && element.offsetParent);
// A right-click is noted once the page has handled it: a native menu it brought up is on the screen by then.
let rightClicks = 0;
addEventListener("contextmenu", () => { rightClicks += 1; const seen = rightClicks; setTimeout(() => note(`right-click ${seen}`), 0); }, true);
// Where a point of the page lies in the window: below the menu bar, which the page does not see.
const at = (x, y) => ({ x: Math.round(x), y: Math.round(y), below: window.innerHeight });
await until(() => shown(document.getElementById("shell")));
