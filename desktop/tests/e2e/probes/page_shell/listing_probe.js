
const { AppDetails } = await import("/home/app-details.js");
const { AppReadme } = await import("/home/app-readme.js");
const { AppBranches } = await import("/home/app-branches.js");
let details = null;
const { thumbnails } = drawn(async () => true, (app, opener, tab) => details.open(app, { opener, tab }));
details = AppDetails.create({ storage: localStorage, readme: new AppReadme({ invoke }), branches: new AppBranches({ invoke }),
  thumbnails, onOpen: async () => true });
const pictures = () => [...document.querySelectorAll("#launchpad .thumb img")];
await until(() => pictures().length === 2 && pictures().every((image) => image.complete && image.naturalWidth > 0));
document.querySelector("#launchpad .app-card [aria-label='Details of sales']").click();
const panel = [...document.querySelectorAll("aside.side-panel")].at(-1);
await until(() => panel.querySelector(".app-details-branches .chip"));
await Promise.all(panel.getAnimations().map((animation) => animation.finished));
return {
  tiles: [...document.querySelectorAll("#launchpad .app-card")].map((tile) => tile.querySelector(".app-title-name").textContent),
  rows: [...document.querySelectorAll("#launchpad .app-row")].map((row) => [...row.cells].map((cell) => cell.textContent.trim())),
  pictures: pictures().length,
  unreadable: document.querySelector("#launchpad .app-card.unreadable").getAttribute("role"),
  panel: { title: panel.querySelector(".side-panel-title").textContent, width: Math.round(panel.getBoundingClientRect().width),
    facts: [...panel.querySelectorAll(".detail-list-label > span:first-child")].map((label) => label.textContent),
    branches: [...panel.querySelectorAll(".chip-label")].map((chip) => chip.textContent) },
};
