
const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 80)));
// A busy machine may take longer than a frame to draw what a step changed.
const until = async (drawn) => {
  for (const end = Date.now() + 10000; !drawn() && Date.now() < end;) {
    await settle();
  }
};
// The page opens on the connect screen first; Home is drawn over the shell once it has.
for (const end = Date.now() + 10000; document.getElementById("connect").hidden && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const load = (path) => import(path);
const [{ Launchpad }, { LaunchpadStore }, { LaunchpadView }, { HomeFolders }, { HomePlace }, { LaunchpadDrag },
  { FolderPicker }, { FolderQuestions }, { AppThumbnail }, { Marketplace }, { Modal }, { ActionMenu }, { FilterSearch },
  { StoredPreference }, { StoredSize }, { StoredIds }, { StoredValue }] = await Promise.all([
  "/home/launchpad.js", "/home/launchpad-store.js", "/home/launchpad-view.js", "/home/home-folders.js", "/home/home-place.js",
  "/home/launchpad-drag.js", "/home/folder-picker.js", "/home/folder-questions.js", "/home/app-thumbnail.js",
  "/home/marketplace.js", "/components/modal.js", "/components/action-menu.js", "/components/filter-search.js",
  "/common/stored-preference.js", "/common/stored-size.js", "/common/stored-ids.js", "/common/stored-value.js",
].map(load));
document.getElementById("connect").hidden = true;
document.getElementById("booting").hidden = true;
document.getElementById("shell").hidden = false;
const fresh = (id) => {
  const old = document.getElementById(id);
  const made = document.createElement(old.tagName);
  made.id = id;
  made.className = old.className;
  old.replaceWith(made);
  return made;
};
const pin = (id, project_id, project) => ({ kind: "pin", id, project_id, path: "app/index.html", project, owner_role: null });
const folder = (id, name, children) => ({ kind: "folder", id, name, children });
let stored = { revision: 1, root: folder("root", "", [
  folder("w", "Work", [folder("t", "Team", [pin("p3", 3, "finance")]), pin("p4", 4, "hr")]),
  pin("p1", 1, "sales"), pin("p2", 2, "ops"), folder("e", "Empty", []),
]) };
const saves = [];
const invoke = async (command, args) => {
  if (command === "launchpad") {
    return { launchpad: stored, limits: { depth: 3, entries: 50, name: 40 }, owner: { name: "Ada" } };
  }
  if (command === "save_launchpad") {
    saves.push(args.basedOn);
    stored = { revision: stored.revision + 1, root: args.root };
    return { saved: true, launchpad: stored, limits: { depth: 3, entries: 50, name: 40 }, owner: { name: "Ada" } };
  }
  return { thumbnail: null };
};
localStorage.clear();
localStorage.setItem("tolvane-gallery-layout", STAGE === "list" ? "list" : "tiles");
const market = new Marketplace();
market.show(["sales", "ops", "finance", "hr"].map((project, at) => ({ project, project_id: at + 1, name: "index.html",
  path: "app/index.html", owner_role: null, created_by: null, has_thumbnail: false, status: "ACTIVE" })));
const said = [];
let launchpad;
const drag = new LaunchpadDrag({
  canDrop: (id, folderId) => launchpad.canDrop(id, folderId), onInto: (id, folderId) => launchpad.dropInto(id, folderId),
  onBeside: (id, beside, side) => launchpad.dropBeside(id, beside, side), onGather: (id, onto) => launchpad.dropOnto(id, onto),
  onLinger: (id) => launchpad.lingeredOver(id),
});
const thumbnails = new AppThumbnail({ invoke });
const filter = new FilterSearch({ mount: fresh("home-filter"), label: "Search apps", placeholder: "Search apps…",
  onSearch: (text) => launchpad.narrowBy(text), onChoose: () => {}, onClear: () => {} });
fresh("home-folders-toggle");
launchpad = new Launchpad({
  store: new LaunchpadStore({ invoke }),
  view: new LaunchpadView({ mount: fresh("launchpad"), titleMount: fresh("home-title"),
    layout: new StoredPreference({ storage: localStorage, key: "tolvane-gallery-layout", choices: ["tiles", "list"] }),
    size: new StoredPreference({ storage: localStorage, key: "tolvane-home-size", choices: ["small", "medium", "large"], fallback: "medium" }),
    drag, thumbnails, onOpen: () => true, onDetails: () => {}, onOpenFolder: (id) => launchpad.openFolder(id),
    folderOffers: () => launchpad.folderOffers(), onBrowse: () => launchpad.showMarketplace(), onRetry: () => launchpad.retry(),
    onSort: (column) => launchpad.sortBy(column) }),
  folders: new HomeFolders({ mount: fresh("home-folders"), toggleMount: document.getElementById("home-folders-toggle"),
    filter: filter.element, filterAway: document.getElementById("home-filter"),
    width: new StoredSize({ storage: localStorage, key: "tolvane-launchpad-folders-width", fallback: 240, min: 160, max: 480 }),
    actionMenu: new ActionMenu({ name: "probe-folders-menu" }), offersFor: (id) => launchpad.folderOffersFor(id),
    onSelect: (id) => launchpad.openFolder(id, { fromTree: true }), onToggle: (id) => launchpad.toggleFolder(id),
    onReveal: () => launchpad.toggleSidebar(), drag }),
  market, reloadApps: async () => {}, onRead: () => launchpad.render(), instance: () => "api.example.test",
  questions: new FolderQuestions({ modal: new Modal({ id: "probe-question", compact: true }) }),
  picker: new FolderPicker({ modal: new Modal({ id: "probe-picker" }), thumbnails }),
  say: (text) => said.push(text),
  place: new HomePlace({ opened: new StoredIds({ storage: localStorage, key: "tolvane-launchpad-opened" }),
    shown: new StoredValue({ storage: localStorage, key: "tolvane-home-section" }),
    sidebar: new StoredPreference({ storage: localStorage, key: "tolvane-launchpad-folders", choices: ["shown", "hidden"] }) }),
});
await launchpad.load();
const rows = () => [...document.querySelectorAll("#home-folders .folder-tree-row")];
await until(() => rows().length > 1 && document.querySelectorAll("#launchpad-tiles > *, #app-list-rows > tr").length > 0);
const out = {
  trail: document.getElementById("home-title").textContent,
  tiles: [...document.querySelectorAll("#launchpad-tiles > *, #app-list-rows > tr")].map((tile) => tile.dataset.id),
  columns: new Set([...document.querySelectorAll("#launchpad-tiles > *")].map((tile) => Math.round(tile.getBoundingClientRect().left))).size,
  panelWidth: Math.round(document.getElementById("home-folders").getBoundingClientRect().width),
  rowHeight: Math.round(rows()[1].getBoundingClientRect().height),
  rowIndent: Math.round(rows()[1].querySelector(".folder-tree-icon").getBoundingClientRect().left - rows()[0].querySelector(".folder-tree-icon").getBoundingClientRect().left),
};
// A pin dropped into a folder of the tree, through the web view's own drag events.
const data = new DataTransfer();
const entries = () => [...document.querySelectorAll("#launchpad-tiles > *, #app-list-rows > tr")];
const tile = entries().find((entry) => entry.dataset.id === "p2");
const target = rows().find((row) => row.dataset.id === "e");
const box = target.getBoundingClientRect();
const at = { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, dataTransfer: data };
tile.dispatchEvent(new DragEvent("dragstart", at));
target.dispatchEvent(new DragEvent("dragover", at));
out.mark = [...target.classList].filter((name) => name.startsWith("launchpad-drop"));
target.dispatchEvent(new DragEvent("drop", at));
tile.dispatchEvent(new DragEvent("dragend", at));
await until(() => saves.length > 0);
await settle();
out.afterDrop = entries().map((shown) => shown.dataset.id);
out.saves = saves;
if (STAGE === "list") {
  launchpad.openFolder("w");
  await until(() => document.querySelectorAll("#app-list-rows > tr").length > 0);
  out.listRows = [...document.querySelectorAll("#app-list-rows > tr")].map((row) => row.dataset.id);
} else if (STAGE === "picker") {
  document.querySelector("#launchpad-tiles > [data-id='p1']").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 600, clientY: 300 }));
  [...document.querySelectorAll(".home-menu .menu-item")].find((item) => item.textContent === "Move to…").click();
  // Past the dialog's arrival, so that it is measured and snapshotted as it stands.
  await Promise.all(document.getElementById("probe-picker").getAnimations({ subtree: true }).map((motion) => motion.finished));
  out.picker = { title: document.querySelector("#probe-picker .modal-title").textContent,
    treeHeight: Math.round(document.querySelector(".folder-picker-tree").getBoundingClientRect().height),
    rows: [...document.querySelectorAll("#probe-picker .folder-tree-row")].map((row) => row.dataset.id) };
}
return out;
