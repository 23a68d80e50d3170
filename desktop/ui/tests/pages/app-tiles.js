// Apps as tiles, as rows and in the detail panel, wired as Home wires them, over the bridge
// stub: every open and detail asked is recorded on window.tiles for the test to read.

import { element } from "../../common/dom.js";
import { ActionMenu } from "../../components/action-menu.js";
import { ListTable } from "../../components/list-table.js";
import { AppActions } from "../../home/app-actions.js";
import { AppBranches } from "../../home/app-branches.js";
import { AppCard } from "../../home/app-card.js";
import { AppColumns } from "../../home/app-columns.js";
import { AppDetails } from "../../home/app-details.js";
import { AppFacts } from "../../home/app-facts.js";
import { AppReadme } from "../../home/app-readme.js";
import { AppRow } from "../../home/app-row.js";
import { AppThumbnail } from "../../home/app-thumbnail.js";
import { AppTitle } from "../../home/app-title.js";

const { invoke } = window.__TOLVANE__;
const gallery = document.getElementById("gallery");
gallery.style.cssText = "height:100%;overflow:auto;padding:20px;display:flex;flex-direction:column;gap:24px";
const grid = element("div", "tiles-grid");
grid.style.cssText = "display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:18px";
const table = new ListTable({
  columns: AppColumns.headings.map(({ key, label, labelHidden, sorts }) => ({ key, label, labelHidden, sortable: sorts })),
  className: "launchpad-list",
});
gallery.append(grid, table.element);

const tiles = {
  opened: [],
  details: [],
  // What an open answers: whether a tab opened.
  opens: true,
  // The list's own offers beyond Details, by project.
  offered: {},
  acted: [],
};
const onOpen = (project, name, branch, app) => {
  tiles.opened.push({ project, name, branch, withRecord: app?.project === project });
  return Promise.resolve(tiles.opens);
};
const thumbnails = new AppThumbnail({ invoke });
const details = AppDetails.create({
  storage: localStorage, readme: new AppReadme({ invoke }), branches: new AppBranches({ invoke }), thumbnails, onOpen,
});
const actions = new AppActions({
  onOpen,
  onDetails: (app, opener, tab) => {
    tiles.details.push({ project: app.project, tab, opener: opener?.className ?? null });
    details.open(app, { opener, tab });
  },
  actionMenu: new ActionMenu({ name: "home-menu" }),
  offers: (app) => (tiles.offered[app.project] ?? []).map((label) => ({ label, act: () => tiles.acted.push(`${label} ${app.project}`) })),
});
const title = new AppTitle({ actions });
const cards = new AppCard({ actions, thumbnails, title });
const rows = new AppRow({ actions, thumbnails, title });

// Draws the apps as tiles and as rows; the records are kept, as a listing keeps them.
tiles.show = (apps) => {
  tiles.apps = apps;
  grid.replaceChildren(...apps.map((app) => cards.build(app)));
  table.rows.replaceChildren(...apps.map((app) => rows.build(app)));
};
Object.assign(tiles, { panel: details, thumbnails, AppDetails, AppFacts, AppReadme, AppBranches, invoke });
window.tiles = tiles;
document.body.dataset.ready = "true";
