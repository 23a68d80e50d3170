
// One deadline for every wait, short of the test's own guard: a machine on two busy cores takes long to start.
const deadline = Date.now() + 100000;
const shown = (id) => { const found = document.getElementById(id); return Boolean(found && !found.hidden && found.offsetParent); };
while (!shown("booting-cancel") && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const offered = shown("booting-cancel");
// Pressed once the server has taken its token and waits: its standard error reaches the desktop's log.
const waiting = async () => JSON.stringify(await window.__TOLVANE__.invoke("read_server_log", { search: "serving soon" }))
  .includes("local server: serving soon");
while (!(await waiting()) && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
document.getElementById("booting-cancel").click();
while (document.getElementById("connect").hidden && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const error = document.getElementById("connect-error");
return { offered, connect: !document.getElementById("connect").hidden, error: error && !error.hidden ? error.textContent : null };
