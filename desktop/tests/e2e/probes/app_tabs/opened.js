
const until = async (test) => {
  for (const end = Date.now() + 90000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return test();
};
const find = (selector) => document.querySelector(selector);
await until(() => !find("#shell").hidden);
await until(() => [...document.querySelectorAll("#launchpad button")].find((button) => button.textContent === "Browse all apps"));
[...document.querySelectorAll("#launchpad button")].find((button) => button.textContent === "Browse all apps").click();
await until(() => find("#launchpad .app-card"));
find("#launchpad .app-card").click();
await until(() => find("#tabviews .tabview.active iframe[src]"));
window.__TOLVANE__.invoke("record_app_log", { message: "probe: the app tab is open" });
const trouble = () => find("#tabviews .tabview.active .tabview-trouble:not([hidden])");
await until(() => trouble()?.checkVisibility());
const said = trouble();
return said ? [...said.querySelectorAll(".alert-title, .alert-reason, .alert-action, .alert-details-text")].map((part) => part.textContent) : null;
