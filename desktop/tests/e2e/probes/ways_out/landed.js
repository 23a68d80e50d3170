
const error = () => document.getElementById("connect-error");
await until(() => shown(error()));
const controls = [...document.querySelectorAll("#connect-form input, #connect-form button")].filter(shown)
  .map((control) => control.id || control.textContent);
const out = { title: document.querySelector(".connect-title").textContent, error: error().textContent, controls };
const viewLog = document.getElementById("connect-view-log");
if (shown(viewLog)) {
  const r = viewLog.getBoundingClientRect();
  await note("view log " + JSON.stringify(at(r.left + r.width / 2, r.top + r.height / 2)));
  await until(() => !document.getElementById("logs-standalone").hidden
    && document.getElementById("logs-standalone").textContent.includes("the cache folder is locked"));
  out.logShown = !document.getElementById("logs-standalone").hidden;
}
return out;
