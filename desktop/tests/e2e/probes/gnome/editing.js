
const field = document.querySelector("#home-filter .filter-search-input, #home-folders .filter-search-input");
field.focus();
field.value = "sales report";
field.select();
const centre = (element) => { const r = element.getBoundingClientRect(); return at(r.left + r.width / 2, r.top + r.height / 2); };
await note("field " + JSON.stringify(centre(field)));
await until(() => field.value === "");
await note("cut");
await until(() => field.value === "sales report");
await note("pasted " + field.value);
document.getElementById("status-message").focus();
window.__TOLVANE_SHELL__.deliver("show-logs", null);
await until(() => shown(document.querySelector("#logs-rows .logs-col-message")));
const message = document.querySelector("#logs-rows .logs-col-message");
const line = message.textContent;
getSelection().selectAllChildren(message);
const kept = getSelection().toString();
let copied = false;
document.addEventListener("copy", () => { copied = true; });
await note("line " + JSON.stringify(centre(message)));
await until(() => copied);
// At rest the search is a square that opens once it has the keyboard.
const search = document.querySelector(".tabview.active .search-box-input");
search.focus();
await until(() => search.getBoundingClientRect().width > 100);
await note("search " + JSON.stringify(centre(search)));
await until(() => search.value !== "");
return { line: kept, searched: search.value };
