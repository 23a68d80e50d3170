
const until = async (test, what, every = 50) => {
  for (const end = Date.now() + 20000; Date.now() < end;) {
    const found = await test();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, every));
  }
  throw new Error(`the journey waited in vain for ${what}`);
};
const invoke = window.__TOLVANE__.invoke;
const find = (selector) => document.querySelector(selector);
const seen = (selector) => Boolean(find(selector)?.checkVisibility());
const text = (selector) => find(selector)?.textContent ?? null;
// Drawn and on the display before the test takes its snapshot.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 150))));
const step = async (name) => {
  await painted();
  await invoke("record_app_log", { message: `journey: ${name}` });
  const search = `journey: ${name} done`;
  await until(async () => (await invoke("read_server_log", { search, sort: "stamp", descending: false, limit: 1 })).matching > 0,
    `the test after ${name}`);
};
const out = {};
const moves = [];
window.__TOLVANE__.listen("role-changed", ({ payload }) => moves.push(payload));

await until(() => seen("#connect-submit") && text(".connect-title"), "the connect screen");
out.connect = { title: text(".connect-title"), button: text(".connect-submit-label") };
await step("connect");
find("#connect-submit").click();

await until(() => seen("#shell") && text("#status-endpoint"), "the shell");
out.shell = { endpoint: text("#status-endpoint") };
await step("shell");

await until(() => [...document.querySelectorAll("#launchpad button")].find((button) => button.textContent === "Browse all apps"), "the empty launchpad").then((button) => button.click());
await until(() => find("#launchpad .app-card"), "the app in All apps").then((card) => card.click());
await until(() => [...document.querySelectorAll("#tabviews iframe")].some((frame) => frame.checkVisibility()), "the app's frame");
const frameAddress = () => [...document.querySelectorAll("#tabviews iframe")].map((frame) => frame.src).find(Boolean);
out.app = { tabs: [...document.querySelectorAll("#tabs .tab")].map((tab) => tab.dataset.key), address: frameAddress() };
await step("app");

find("#role-menu .dropdown").click();
await until(() => [...document.querySelectorAll(".dropdown-option")].find((option) => option.textContent.includes("admin")), "the roles").then((option) => option.click());
await until(() => find("#role-menu .dropdown").getAttribute("aria-label") === "Role: admin", "the role move");
await until(() => !seen("#home-move-loader") && [...document.querySelectorAll("#tabviews .tab-loading")].every((cover) => cover.hidden), "the app in the new role");
out.role = { role: find("#role-menu .dropdown").getAttribute("aria-label"), said: text("#status-message"), moves };
await step("role");

await until(() => document.querySelectorAll("#tabviews > .logsview.active #logs-rows tr").length > 0, "the lines of the log");
const logged = [...document.querySelectorAll("#logs-rows tr")].map((row) => row.textContent);
out.logs = {
  active: find("#tabs .tab[aria-selected=true]")?.dataset.key ?? null,
  signedIn: logged.some((line) => line.includes("signed in; the local server is listening")),
};
await step("logs");

await until(() => seen("#updates-modal") && text("#updates-modal .update-panel-headline"), "the update dialog");
out.update = { title: text("#updates-modal .modal-title"), headline: text("#updates-modal .update-panel-headline") };
await step("update");
return out;
