// The shell's chrome as the document declares it (top bar with the tab strip, panes,
// notice and status bars) with its modules on window.shell, for tests that drive them.

import { AppOpener } from "../../app-tabs/app-opener.js";
import { AppRequests } from "../../app-tabs/app-requests.js";
import { AppTab, appLabel } from "../../app-tabs/app-tab.js";
import { AppUrls } from "../../app-tabs/app-urls.js";
import { BranchBanner } from "../../app-tabs/branch-banner.js";
import { ScrollStrip } from "../../components/scroll-strip.js";
import { Marketplace } from "../../home/marketplace.js";
import { BootingLine } from "../../shell/booting-line.js";
import { FramedTab } from "../../shell/framed-tab.js";
import { NoticeBar } from "../../shell/notice-bar.js";
import { RoleChange } from "../../shell/role-change.js";
import { RoleChoice } from "../../shell/role-choice.js";
import { RoleMenu } from "../../shell/role-menu.js";
import { RoleMoveViews } from "../../shell/role-move-views.js";
import { RoleSwitcher } from "../../shell/role-switcher.js";
import { Roles } from "../../shell/roles.js";
import { StatusBar } from "../../shell/status-bar.js";
import { Tabs } from "../../shell/tabs.js";
import { made } from "./page-parts.js";

function pagingButton(id) {
  const button = made("button", { id, className: "ghost toolbar-icon-button", hidden: true });
  button.type = "button";
  return button;
}

const home = made("div", { id: "view-home", className: "tabview active" }, "Home");
home.dataset.tab = "home";
const wordmark = made("img", { className: "wordmark" });
wordmark.src = "logo.svg";
wordmark.alt = "Tolvane";
const shell = made("main", { id: "shell", className: "shell" },
  made("header", { className: "topbar" }, wordmark,
    made("div", { className: "tab-bar" },
      pagingButton("tabs-previous"),
      made("div", { id: "tabs", className: "tabs" }, made("div", { id: "tab-scroll", className: "tabs-scroll" })),
      pagingButton("tabs-next")),
    made("div", { className: "topbar-actions" }, made("div", { id: "role-menu", hidden: true }))),
  made("section", { className: "content" }, made("div", { id: "tabviews", className: "tabviews" }, home)),
  made("div", { id: "notice-bar", hidden: true }),
  made("footer", { className: "statusbar" },
    made("span", { id: "status-spinner", className: "spinner", hidden: true }),
    made("span", { id: "status-message", className: "status-message muted" }),
    made("span", { id: "status-copy", hidden: true }),
    made("span", { id: "status-endpoint", className: "status-endpoint muted" })));
document.getElementById("gallery").replaceWith(shell, made("p", { hidden: true }, made("span", { id: "booting-said" })));

// The page's own wiring of the strip, counted so a test can tell when the row was rebuilt.
const strip = new ScrollStrip({
  viewport: document.getElementById("tab-scroll"),
  previous: document.getElementById("tabs-previous"),
  next: document.getElementById("tabs-next"),
});
const counted = { updates: 0, reveals: [] };
const countedStrip = {
  update: () => {
    counted.updates += 1;
    strip.update();
  },
  reveal: (item) => {
    counted.reveals.push(item.dataset.key);
    strip.reveal(item);
  },
};
const tabs = new Tabs({ onChange: () => tabs.render(), strip: countedStrip });
tabs.render();

// An app tab as the page opens one: its frame, how it is refreshed and whose windows it owns.
const frames = new Map();
const nextUrls = new Map();
function openFramed(key, url, { label = key, app = null, details = null, banner = null } = {}) {
  tabs.show({
    key, label, title: key, app, details,
    build: () => {
      const framed = FramedTab.userApp(key, url);
      if (banner) {
        framed.says(new BranchBanner(banner).element);
      }
      frames.set(key, framed);
      return framed.element;
    },
    refresh: () => frames.get(key).reload(),
    // A restart or role move hands out new addresses: the test names the next one.
    repoint: () => {
      if (nextUrls.has(key)) {
        frames.get(key).point(nextUrls.get(key));
      }
    },
    release: () => frames.delete(key),
    owns: (source) => frames.get(key).isAppWindow(source),
    framed: () => frames.get(key),
  });
  return frames.get(key);
}

// Apps opened as the page opens them, over a listing the test fills; what was said, written to
// the log and shown as details is kept.
const market = new Marketplace();
const opening = { market, roleMoves: 0, said: [], recorded: [], details: [] };
opening.opener = new AppOpener({
  urls: new AppUrls({ invoke: window.__TOLVANE__.invoke }),
  tabs,
  market,
  roleMoves: () => opening.roleMoves,
  details: (app) => opening.details.push(app),
  say: (text, { isError = false, loading = false } = {}) => opening.said.push(loading ? { text, isError, loading } : { text, isError }),
  record: (message) => opening.recorded.push(message),
});

window.shell = {
  opening,
  frames, nextUrls, openFramed, RoleChange, RoleChoice, RoleMenu, RoleMoveViews, RoleSwitcher, Roles,
  tabs, counted, FramedTab, StatusBar, NoticeBar, BootingLine, AppTab, appLabel, AppUrls, AppRequests, BranchBanner,
  invoke: window.__TOLVANE__.invoke,
};
document.body.dataset.ready = "true";
