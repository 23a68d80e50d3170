
await until(() => shown("#connect-submit"));
menu("show-logs");
await until(() => shown("#logs-held"));
const field = document.querySelector("#logs-standalone .search-box-input");
field.value = "Error";
field.dispatchEvent(new Event("input", { bubbles: true }));
const done = () => /^(\d|No older)/.test(document.getElementById("logs-files-status").textContent);
for (const end = Date.now() + 100000; !done() && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
return {
  status: document.getElementById("logs-files-status").textContent,
  matches: [...document.querySelectorAll("#logs-file-matches li")].map((item) => item.textContent),
  rows: messages(),
};
