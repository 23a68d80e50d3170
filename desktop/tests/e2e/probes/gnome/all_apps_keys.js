// All apps at its full length in the real window: notes "ready" once its first tile has the keyboard, then, at
// every change that holds, which app the keyboard is on, whether it shows and where the scrolling box stands in its
// room, until the wheel has scrolled into the middle of the list.
const marketplace = document.querySelector("#home-folders .folder-tree-row[data-id='marketplace']");
marketplace.click();
await until(() => document.getElementById("home-title").textContent === `All apps (${APPS})`);
await until(() => document.querySelector("#launchpad-tiles .tile-open"));
document.querySelector("#launchpad-tiles .tile-open").focus();
const main = document.querySelector(".launchpad-main");
const where = () => {
  const focused = document.activeElement.closest("#launchpad-tiles > *");
  const [box, seen] = [main.getBoundingClientRect(), focused?.getBoundingClientRect()];
  const shows = Boolean(seen) && seen.bottom > box.top && seen.top < box.bottom;
  const inView = [...document.querySelectorAll("#launchpad-tiles > .app-card")].find((tile) => tile.getBoundingClientRect().bottom > box.top);
  return JSON.stringify({ focused: focused?.dataset.id ?? null, shows, firstInView: inView?.dataset.id ?? null,
    at: Math.round((100 * main.scrollTop) / main.scrollHeight) });
};
const spot = main.getBoundingClientRect();
await note(`ready ${JSON.stringify(at(spot.x + spot.width / 2, spot.y + spot.height / 2))}`);
// A change is noted once it has held for two looks: a scroll that follows the keyboard may come a frame later.
let last = null;
let before = null;
let changes = 0;
for (;;) {
  const now = where();
  if (now === before && now !== last) {
    last = now;
    changes += 1;
    await note(`where ${changes} ${now}`);
    // Scrolled into the middle of the list (only the wheel leaves it there): the probe ends and the window is drawn.
    const first = Number(JSON.parse(now).firstInView?.split(":")[1]) - 100;
    if (first > 200 && first < APPS - 200) {
      return JSON.parse(now);
    }
  }
  before = now;
  await new Promise((resolve) => setTimeout(resolve, 150));
}
