
const heard = [];
for (const name of ["show-logs", "check-updates", "show-settings"]) {
  window.__TOLVANE__.listen(name, ({ event, payload }) => heard.push([event, payload]));
}
await window.__TOLVANE__.invoke("record_app_log", { message: "the probe listens" });
for (const end = Date.now() + 15000; heard.length < 3 && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
return heard;
