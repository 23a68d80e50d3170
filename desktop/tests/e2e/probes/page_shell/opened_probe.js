
const { AppOpener } = await import("/app-tabs/app-opener.js");
const { AppUrls } = await import("/app-tabs/app-urls.js");
const { Marketplace } = await import("/home/marketplace.js");
const { Tabs } = await import("/shell/tabs.js");
const heard = [];
addEventListener("message", (event) => { if (event.data?.type === "probe-app") heard.push(event.data.seen); });
// The strip the page drew is replaced by the probe's own, so that one Home tab stands in it.
document.querySelectorAll("#tabs > .tab").forEach((tab) => tab.remove());
const tabs = new Tabs({ onChange: () => tabs.render(), strip: { update: () => {}, reveal: () => {} } });
const said = [];
const opener = new AppOpener({ urls: new AppUrls({ invoke }), tabs, market: new Marketplace(), roleMoves: () => 0,
  details: () => {}, say: (text) => said.push(text), record: () => {} });
const opened = [];
drawn((...args) => opener.open(...args).then((answer) => opened.push(answer)), () => {});
tabs.render();
document.querySelector("#launchpad .app-card .tile-open[aria-label='Open sales']").click();
await until(() => heard.length === 1 && opened.length === 1);
const pane = document.querySelector(".tabview[data-tab='sales/index.html']");
await until(() => pane.querySelector(".tab-loading").hidden);
return {
  opened, said, seen: heard[0],
  tabs: [...document.querySelectorAll("#tabs .tab")].map((tab) => [tab.dataset.key, tab.getAttribute("aria-selected")]),
  activePane: document.querySelector("#tabviews > .active").dataset.tab,
};
