// The components page: every component of the page's foundations in its resting
// states, drawn with the page's own style sheet, for screenshots in both themes.

import { icon } from "../../common/dom.js";
import { SortOrder } from "../../common/sort-order.js";
import { ActionMenu } from "../../components/action-menu.js";
import { Alert } from "../../components/alert.js";
import { Avatar } from "../../components/avatar.js";
import { Checkbox } from "../../components/checkbox.js";
import { Chip } from "../../components/chip.js";
import { closeButton } from "../../components/close-button.js";
import { CopyButton } from "../../components/copy-button.js";
import { DetailList } from "../../components/detail-list.js";
import { DetailSection } from "../../components/detail-section.js";
import { Dropdown } from "../../components/dropdown.js";
import { EmptyState } from "../../components/empty-state.js";
import { EmptyValue } from "../../components/empty-value.js";
import { FilterSearch } from "../../components/filter-search.js";
import { HoverSwap } from "../../components/hover-swap.js";
import { ListTable } from "../../components/list-table.js";
import { renderMarkdown } from "../../components/markdown.js";
import { RefreshButton } from "../../components/refresh-button.js";
import { ResourceBadge } from "../../components/resource-badge.js";
import { SearchBox } from "../../components/search-box.js";
import { SegmentedChoice } from "../../components/segmented.js";
import { SettingsMenu } from "../../components/settings-menu.js";
import { StatusBadge } from "../../components/status-badge.js";
import { Theme } from "../../shell/theme.js";

const gallery = document.getElementById("gallery");
gallery.style.cssText = "display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:24px;padding:24px;"
  + "height:100%;overflow:auto;font-size:13px;align-content:start";

function row(...nodes) {
  const line = document.createElement("div");
  line.style.cssText = "display:flex;flex-wrap:wrap;align-items:center;gap:8px";
  line.append(...nodes);
  return line;
}

function section(title, description, ...nodes) {
  const shown = new DetailSection({ title, description });
  shown.append(...nodes.map((node) => (Array.isArray(node) ? row(...node) : node)));
  gallery.append(shown.element);
}

function button(label, className = "") {
  const pressed = document.createElement("button");
  pressed.type = "button";
  pressed.className = className;
  pressed.textContent = label;
  return pressed;
}

section("Alerts", "Errors, warnings and notes", (() => {
  const column = document.createElement("div");
  column.style.cssText = "display:flex;flex-direction:column;gap:8px";
  const error = new Alert({ title: "Couldn't connect", action: { label: "Retry", act: () => {} } });
  error.says("The local server did not answer.");
  error.advises("Check that the command-line tool is installed.");
  const warning = new Alert({ tone: "warning" });
  warning.says({ message: "Your session ends in five minutes." });
  const info = new Alert({ tone: "info" });
  info.says("");
  column.append(error.element, warning.element, info.element);
  return column;
})());

const disabled = button("Disabled");
disabled.disabled = true;
section("Buttons and badges", null,
  [button("Connect"), button("Cancel", "ghost"), disabled, closeButton("", () => {})],
  [new StatusBadge({ label: "Running", tone: "success", title: "The app is serving" }).element,
    new StatusBadge({ label: "Starting", tone: "progress", busy: true, title: "Starting up" }).element,
    new StatusBadge({ label: "Failed", tone: "error", title: "It stopped" }).element,
    new StatusBadge({ label: "Stopped", tone: "muted", title: "Not running" }).element],
  [new Avatar({ initials: "AL" }).element, new Avatar({ initials: "BK", size: "md" }).element,
    new Avatar({ initials: "CM", size: "lg" }).element, new Avatar({ initials: "?", size: "md", muted: true }).element],
  [ResourceBadge.role({ name: "analyst", is_system: false }).element,
    ResourceBadge.role({ name: "admin", is_system: true }).element, ResourceBadge.user("Ada Lovelace").element,
    new EmptyValue().element]);

const ticked = new Checkbox();
ticked.reflect(true);
const toggle = document.createElement("input");
toggle.type = "checkbox";
toggle.className = "switch";
toggle.setAttribute("role", "switch");
toggle.checked = true;
let layout = "tiles";
section("Choices", null,
  [new Checkbox().element, ticked.element, toggle, new SegmentedChoice({
    label: "Theme", options: Theme.CHOICES, value: () => "system", onChange: () => {},
  }).element],
  [new SegmentedChoice({
    label: "Layout",
    options: [{ value: "tiles", label: "Tiles", iconId: "icon-layout-grid" }, { value: "list", label: "List", iconId: "icon-list" }],
    value: () => layout,
    onChange: (value) => { layout = value; },
  }).element]);

const refreshing = document.createElement("button");
refreshing.className = "ghost toolbar-icon-button refresh-button";
new RefreshButton({
  button: refreshing,
  labels: { idle: "Refresh apps", pending: "Refreshing apps…", success: "Apps refreshed", error: "Refresh failed" },
  onRefresh: () => {},
}).pending();
const searching = document.createElement("div");
searching.className = "search-box";
new SearchBox({ mount: searching, label: "Search the log", placeholder: "Search…", onSearch: () => {} });
const filtering = document.createElement("div");
const filter = new FilterSearch({
  mount: filtering, label: "Search apps", placeholder: "Search apps…", onSearch: () => {}, onChoose: () => {}, onClear: () => {},
});
filter.offers([{ id: "owner", label: "Owner", noun: "owners", options: [{ value: "you", label: "You" }] }]);
const menu = new ActionMenu();
const options = document.createElement("div");
new SettingsMenu({ mount: options, label: "View options", settings: [] });
section("Controls", null,
  [new Chip({ mark: "icon-git-branch", label: "feature/login", then: "icon-chevron-right", title: "Open the branch", literal: true, onAct: () => {} }).element,
    new Chip({ mark: "icon-folder", label: "Reports", title: "Show the folder", onAct: () => {} }).element,
    new CopyButton({ text: () => "x", title: "Copy path", label: "Copy" }).element,
    new CopyButton({ text: () => "x", title: "Copy path", clipboard: { write: async () => false } }).element],
  [refreshing, searching, filtering, options, menu.trigger("More actions", [{ label: "Open", act: () => {} }])],
  [new HoverSwap({ status: button("Waiting for approval…"), actionLabel: "Cancel", actionMark: "icon-x", onAction: () => {} }).element]);

const details = new DetailList();
details.add({ label: "Owner", value: ResourceBadge.user("You").element, info: "Who can change this app" });
details.add({ label: "Branch", value: [new Chip({ mark: "icon-git-branch", label: "main", title: "main", literal: true, onAct: () => {} }).element] });
details.add({ label: "Updated", value: new EmptyValue().element });
section("Details", "Labels and values side by side", details.element);

const table = new ListTable({
  columns: [{ key: "name", label: "Name", sortable: true }, { key: "owner", label: "Owner", sortable: true }, { key: "menu", label: "Actions", labelHidden: true }],
});
table.markSorted(new SortOrder({ column: "name" }));
for (const [name, owner] of [["app2", "You"], ["app10", "Ada"], ["Budget", "Grace"]]) {
  const line = table.rows.insertRow();
  for (const text of [name, owner]) {
    line.insertCell().textContent = text;
  }
  line.insertCell().append(menu.trigger(`Actions for ${name}`, [{ label: "Open", act: () => {} }]));
}
section("List table", null, table.element);

const empty = new EmptyState({ action: { label: "Create a folder", act: () => {} } });
empty.says({ iconId: "icon-folder-plus", title: "Nothing here yet", text: "Pin an app or make a folder to start." });
section("Empty state", null, empty.element);

const readme = document.createElement("div");
readme.className = "md md-compact";
readme.append(renderMarkdown([
  "# Sales dashboard", "A **small** app with _emphasis_, `code` and [a link](https://example.com/docs).",
  "- first", "- second", "", "| Column | Meaning |", "| --- | --- |", "| region | where |",
  "", "```sql", "select 1;", "```", "<b>raw markup stays text</b>",
].join("\n")));
section("Markdown", null, readme);

const picker = new Dropdown({ label: "Role", onChoose: () => {} });
picker.offer([
  { value: 1, label: "analyst", note: "Reads the shared catalogs", mark: () => icon("icon-shield-user", "button-icon") },
  { value: 2, label: "admin", mark: () => icon("icon-shield-check", "button-icon") },
], 1);
section("Dropdown", null, [picker.element]);
document.body.dataset.ready = "true";
