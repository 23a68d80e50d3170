
await until(() => shown("#connect-submit"));
document.getElementById("connect-submit").click();
const out = { shell: await until(() => shown("#shell") && shown("#status-endpoint")) };
menu("show-logs");
out.logsTab = await until(() => shown("#tabviews > .logsview.active") && messages().length > 0);
menu("show-settings");
out.switches = await until(() => shown("#setting-cache") && document.getElementById("setting-cache").checked);
out.groups = await until(() => document.querySelectorAll(".locations-group").length > 0)
  && [...document.querySelectorAll(".locations-group-name")].map((name) => name.textContent);
document.getElementById("setting-cache").click();
out.saved = await until(() => document.getElementById("settings-status").textContent === "Saved.");
out.cache = document.getElementById("setting-cache").checked;
// The switch slides: the snapshot taken next shows where it came to rest.
await Promise.all(document.getElementById("setting-cache").getAnimations({ subtree: true }).map((motion) => motion.finished));
out.tabs = [...document.querySelectorAll("#tabs .tab")].map((tab) => tab.dataset.key);
return out;
