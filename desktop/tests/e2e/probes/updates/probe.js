
const until = async (test) => {
  for (const end = Date.now() + 60000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const note = (message) => window.__TOLVANE__.invoke("record_app_log", { message: `probe: ${message}` });
const text = (selector) => document.querySelector(selector)?.textContent ?? null;
const panel = () => ({ headline: text(".update-panel-headline"), detail: text(".update-panel-detail"),
  action: text(".update-panel-action") });
// A check asked while another runs answers that one's progress: the state a check of its own comes to.
const check = async () => {
  for (;;) {
    const state = await window.__TOLVANE__.invoke("update_check");
    if (state.state !== "checking") {
      return state;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const out = {};
window.__TOLVANE_SHELL__.deliver("check-updates", null);
await until(() => panel().headline === "Version 0.7.2 was refused");
out.refused = panel();
out.again = await check();
await note("refused twice");
// The test republishes the feed once it reads the note; each check asks the feed anew.
for (const end = Date.now() + 60000; (await check()).state !== "available" && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await until(() => panel().action === "Download update");
out.offered = panel();
// A button that has just turned into another takes no press for a moment: the press meant the one before.
for (const end = Date.now() + 60000; panel().action === "Download update" && Date.now() < end;) {
  // Pressed as from the keyboard, so that where the keyboard goes on from it can be seen.
  document.querySelector(".update-panel-action").focus();
  document.querySelector(".update-panel-action").click();
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await until(() => panel().headline === "Version 0.7.2 was refused");
out.downloaded = panel();
out.keyboardAfterDownload = document.activeElement.className;
out.checked = await check();
out.shown = panel();
return out;
