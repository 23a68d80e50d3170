
const bar = document.querySelector("#shell .topbar").getBoundingClientRect();
const status = document.querySelector("#shell .statusbar").getBoundingClientRect();
const empty = document.getElementById("launchpad").getBoundingClientRect();
// The top bar between the tabs and its buttons, where nothing of the page's own answers a right-click.
let gap = bar.left + bar.width / 2;
while (document.elementFromPoint(gap, bar.top + bar.height / 2)?.closest("button, .tab") && gap < bar.right) {
  gap += 8;
}
await note("spots " + JSON.stringify([at(gap, bar.top + bar.height / 2), at(status.left + status.width / 2, status.top + status.height / 2),
  at(empty.left + 24, empty.bottom - 24)]));
await until(() => document.querySelector('.tab[data-key="settings"]'));
const tab = document.querySelector('.tab[data-key="settings"]').getBoundingClientRect();
await note("tab " + JSON.stringify(at(tab.left + 12, tab.top + tab.height / 2)));
const menus = () => [...document.querySelectorAll("[data-popover]")].filter((panel) => !panel.hidden).map((panel) => panel.className);
await until(() => menus().some((name) => name.includes("tab-menu")));
return { menus: menus(), rightClicks, tabs: [...document.querySelectorAll(".tab")].map((element) => element.dataset.key) };
