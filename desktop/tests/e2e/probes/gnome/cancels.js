
const out = {};
const centre = (element) => { const r = element.getBoundingClientRect(); return at(r.left + r.width / 2, r.top + r.height / 2); };
// Seen as it is drawn with the pointer elsewhere: opaque and on top at its own centre.
const visible = (element) => {
  const { x, y } = centre(element);
  const style = getComputedStyle(element);
  return shown(element) && style.opacity === "1" && style.visibility === "visible" && document.elementFromPoint(x, y)?.closest("button") === element;
};
const serverWaits = async () => JSON.stringify(await window.__TOLVANE__.invoke("read_server_log", { search: "serving soon" }))
  .split("local server: serving soon").length - 1;
// Three looks of the watch for sign-ins made elsewhere, which would start the server again on its own: the probe
// build tells the page each answer it was given.
const watchLooks = () => new Promise((resolve) => {
  let looks = 0;
  const stop = window.__TOLVANE__.listen("probe-sessions-asked", () => {
    looks += 1;
    if (looks === 3) {
      stop();
      resolve();
    }
  });
});
// The page script may still be on its way when this runs: its elements are looked up once they are there.
await until(() => shown(document.getElementById("booting-cancel")));
const bootCancel = document.getElementById("booting-cancel");
for (const end = Date.now() + 100000; (await serverWaits()) < 1 && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const column = document.querySelector("#booting .connect-column").getBoundingClientRect();
out.boot = { visible: visible(bootCancel), offCentre: Math.round(Math.abs(centre(bootCancel).x - (column.left + column.width / 2))) };
await note("boot cancel " + JSON.stringify(centre(bootCancel)));
await until(() => shown(document.getElementById("connect-submit")));
await watchLooks();
const submit = document.getElementById("connect-submit");
out.afterBoot = { label: submit.textContent, busy: submit.disabled };
await note("connect " + JSON.stringify(centre(submit)));
await until(() => submit.getAttribute("aria-busy") === "true");
for (const end = Date.now() + 100000; (await serverWaits()) < 2 && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const cancel = document.querySelector(".connect-swap .hover-swap-action");
out.connecting = { label: submit.textContent, cancel: cancel.textContent, visible: visible(cancel) };
await note("connect cancel " + JSON.stringify(centre(cancel)));
await until(() => submit.getAttribute("aria-busy") !== "true");
await watchLooks();
out.afterConnect = { label: submit.textContent, busy: submit.disabled, error: shown(document.getElementById("connect-error")) };
return out;
