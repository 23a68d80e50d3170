// The log viewer over a tab strip and the standalone panel as the document declares
// them, with its modules on window.logs for tests that drive them.

import { LogsHost } from "../../logs/logs-host.js";
import { LogsTab } from "../../logs/logs-tab.js";
import { SerialReads } from "../../logs/serial-reads.js";
import { Tabs } from "../../shell/tabs.js";
import { made } from "./page-parts.js";

const wordmark = made("img", { className: "wordmark" });
wordmark.src = "logo.svg";
wordmark.alt = "Tolvane";
const back = made("button", { id: "logs-back", className: "ghost" }, "Back");
back.type = "button";
const panel = made("section", { id: "logs-standalone", className: "logs-standalone", hidden: true },
  made("div", { className: "topbar" }, wordmark, made("span", { className: "topbar-context" }, "Logs"), back),
  made("div", { id: "logs-standalone-view", className: "tabviews" }));
const home = made("div", { id: "view-home", className: "tabview active" }, "Home");
home.dataset.tab = "home";
const shell = made("main", { id: "shell", className: "shell" },
  made("header", { className: "topbar" }, made("div", { className: "tab-bar" },
    made("div", { id: "tabs", className: "tabs" }, made("div", { id: "tab-scroll", className: "tabs-scroll" })))),
  made("section", { className: "content" }, made("div", { id: "tabviews", className: "tabviews" }, home)));
document.getElementById("gallery").replaceWith(panel, shell);

const tabs = new Tabs({ onChange: () => tabs.render(), strip: { update: () => {}, reveal: () => {} } });
tabs.render();
const state = { shellUp: false, created: 0 };
const host = new LogsHost({
  document, tabs, tabKey: "logs", panel, mount: document.getElementById("logs-standalone-view"), back,
  shellUp: () => state.shellUp,
  create: ({ visible }) => {
    state.created += 1;
    return LogsTab.create({ document, invoke: window.__TOLVANE__.invoke, tabKey: "logs", visible });
  },
});

window.logs = { host, tabs, state, SerialReads };
document.body.dataset.ready = "true";
