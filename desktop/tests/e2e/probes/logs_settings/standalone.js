
await until(() => shown("#connect-submit"));
await window.__TOLVANE__.invoke("record_app_log", { message: "probe: a line for the log viewer" });
menu("show-logs");
const out = { arrived: await until(() => messages().some((text) => text.includes("probe: a line for the log viewer"))) };
out.standalone = !document.getElementById("logs-standalone").hidden;
out.path = document.getElementById("logs-path").textContent;
out.sources = [...new Set([...document.querySelectorAll("#logs-rows .logs-col-source")].map((cell) => cell.textContent))];
return out;
