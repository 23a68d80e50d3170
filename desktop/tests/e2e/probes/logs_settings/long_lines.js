
menu("show-logs");
const cell = (text) => [...document.querySelectorAll("#logs-rows .logs-col-message")].find((found) => found.textContent.includes(text));
const out = { arrived: await until(() => Boolean(cell("local server: xxxx") && cell("evil.exe"))) };
const long = cell("local server: xxxx");
const steered = cell("evil.exe");
const output = document.getElementById("logs-output");
out.long = { length: long.textContent.length, cut: [...long.querySelectorAll(".log-cut")].map((cut) => cut.textContent),
  end: long.textContent.slice(-60), overflows: output.scrollWidth > output.clientWidth };
out.steered = steered && { text: steered.textContent, signs: [...steered.querySelectorAll(".log-sign")].map((sign) => sign.textContent) };
// Still answering: a search asked now is drawn.
const field = document.querySelector("#logs-standalone .search-box-input, .logsview.active .search-box-input");
field.value = "evil";
field.dispatchEvent(new Event("input", { bubbles: true }));
out.searched = await until(() => document.querySelectorAll("#logs-rows tr").length === 1 && Boolean(document.querySelector("#logs-rows mark")));
return out;
