
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
await until(() => ["connect", "shell"].some((id) => !document.getElementById(id).hidden));
document.getElementById("connect").hidden = true;
document.getElementById("booting").hidden = true;
document.getElementById("shell").hidden = false;
const picture = "data:image/svg+xml;base64," + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="100">'
  + '<rect width="160" height="100" fill="#2760ff"/><circle cx="120" cy="30" r="18" fill="#9db6ff"/></svg>');
const answers = {
  app_thumbnail: { thumbnail: picture },
  app_readme: { readme: "# Sales\n\nThe **sales** board." },
  app_branches: { branches: [{ name: "dev", belongs_to: { id: 2, name: "Ada Lovelace", you: false } }] },
  app_url: { url: APP_ORIGIN + "/from-tile" },
};
const invoke = async (command) => answers[command];
const ada = { id: 2, name: "Ada Lovelace", you: false };
const apps = [
  { project: "sales", name: "index.html", status: "ACTIVE", git_enabled: true, default_branch: "main", has_thumbnail: true,
    has_readme: true, owner_role: { name: "Sales", is_system: false }, created_by: ada, description: "Where the sales team looks first" },
  { project: "ops", name: "board.html", status: "LOCAL", owner_role: { name: "admins", is_system: true }, created_by: { id: 1, name: "Me", you: true } },
  { project: "pipeline", name: "index.html", status: "SYNCING", git_enabled: true },
  { project: "broken", name: "index.html", status: "ACTIVE", error: "permission denied" },
];
const { AppActions } = await import("/home/app-actions.js");
const { AppCard } = await import("/home/app-card.js");
const { AppColumns } = await import("/home/app-columns.js");
const { AppRow } = await import("/home/app-row.js");
const { AppThumbnail } = await import("/home/app-thumbnail.js");
const { AppTitle } = await import("/home/app-title.js");
const { ActionMenu } = await import("/components/action-menu.js");
const { ListTable } = await import("/components/list-table.js");
const drawn = (onOpen, onDetails) => {
  const thumbnails = new AppThumbnail({ invoke });
  const actions = new AppActions({ onOpen, onDetails, actionMenu: new ActionMenu({ name: "home-menu" }) });
  const title = new AppTitle({ actions });
  const cards = new AppCard({ actions, thumbnails, title });
  const rows = new AppRow({ actions, thumbnails, title });
  const grid = document.createElement("div");
  grid.style.cssText = "display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:18px;padding:20px";
  grid.append(...apps.map((app) => cards.build(app)));
  const table = new ListTable({ columns: AppColumns.headings.map((column) => ({ ...column, sortable: column.sorts })) });
  table.element.style.margin = "0 20px";
  table.rows.append(...apps.map((app) => rows.build(app)));
  document.getElementById("launchpad").replaceChildren(grid, table.element);
  return { thumbnails, grid, table };
};
