
const { FramedTab } = await import("/shell/framed-tab.js");
const { BranchBanner } = await import("/app-tabs/branch-banner.js");
const heard = [];
addEventListener("message", (event) => { if (event.data?.type === "probe-app") heard.push(event.data.seen); });
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
document.getElementById("connect").hidden = true;
document.getElementById("booting").hidden = true;
document.getElementById("shell").hidden = false;
const out = {};
try {
  FramedTab.userApp("x", "https://127.0.0.1:1/app");
} catch (error) {
  out.refused = error.message;
}
const frames = {};
const open = (key, label, path, banner = null) => {
  const framed = FramedTab.userApp(key, APP_ORIGIN + path);
  if (banner) {
    framed.says(new BranchBanner(banner).element);
  }
  frames[key] = framed;
  document.getElementById("tabviews").append(framed.element);
};
open("sales/index.html", "sales", "/old/sales");
open("sales/report.html@dev", "sales / report.html · dev", "/old/report",
  { branch: "dev", standing: "main", belongsTo: { id: 1, name: "Ada Lovelace", you: false }, onDefault: () => {} });
for (const pane of document.getElementById("tabviews").children) {
  pane.classList.toggle("active", pane.dataset.tab === "sales/report.html@dev");
}
await until(() => heard.length === 2);
out.before = heard.splice(0);
for (const framed of Object.values(frames)) {
  framed.roleLeft();
}
frames["sales/index.html"].point(APP_ORIGIN + "/new/sales");
await until(() => heard.length === 1);
out.firstNew = heard.splice(0);
frames["sales/report.html@dev"].point(APP_ORIGIN + "/new/report");
await until(() => heard.length === 1);
for (const framed of Object.values(frames)) {
  framed.revealNewPage();
}
await until(() => Object.values(frames).every((framed) => framed.loading.hidden));
out.shown = Object.values(frames).map((framed) => framed.element.classList.contains("tabview-covered"));
return out;
