// The page script: builds the page's objects once, hands each its collaborators, and
// opens the connect screen. Resuming the stored connection at start-up comes with the
// page's start-up.

import { el, spinner } from "./common/dom.js";
import { Problem } from "./common/problem.js";
import { AppOpener } from "./app-tabs/app-opener.js";
import { StoredIds } from "./common/stored-ids.js";
import { StoredPreference } from "./common/stored-preference.js";
import { StoredSize } from "./common/stored-size.js";
import { StoredValue } from "./common/stored-value.js";
import { AppRequests } from "./app-tabs/app-requests.js";
import { AppUrls } from "./app-tabs/app-urls.js";
import { ActionMenu } from "./components/action-menu.js";
import { FilterSearch } from "./components/filter-search.js";
import { RefreshButton } from "./components/refresh-button.js";
import { SettingsMenu } from "./components/settings-menu.js";
import { Modal } from "./components/modal.js";
import { ScrollStrip } from "./components/scroll-strip.js";
import { BrowserSession } from "./connect/browser-session.js";
import { ConnectScreen } from "./connect/connect-screen.js";
import { ProfileOptions } from "./connect/profile-options.js";
import { Profiles } from "./connect/profiles.js";
import { AppBranches } from "./home/app-branches.js";
import { AppDetails } from "./home/app-details.js";
import { AppListing } from "./home/app-listing.js";
import { AppReadme } from "./home/app-readme.js";
import { AppThumbnail } from "./home/app-thumbnail.js";
import { FolderPicker } from "./home/folder-picker.js";
import { FolderQuestions } from "./home/folder-questions.js";
import { HomeFolders } from "./home/home-folders.js";
import { HomePlace } from "./home/home-place.js";
import { Launchpad } from "./home/launchpad.js";
import { LaunchpadDrag } from "./home/launchpad-drag.js";
import { LaunchpadStore } from "./home/launchpad-store.js";
import { LaunchpadView } from "./home/launchpad-view.js";
import { Marketplace } from "./home/marketplace.js";
import { LogsHost } from "./logs/logs-host.js";
import { LogsTab } from "./logs/logs-tab.js";
import { MachineSettings } from "./settings/machine-settings.js";
import { BootingLine } from "./shell/booting-line.js";
import { ConnectionIdentity } from "./shell/connection-identity.js";
import { ConnectionInHand } from "./shell/connection-in-hand.js";
import { ConnectionUser } from "./shell/connection-user.js";
import { CurrentUser } from "./shell/current-user.js";
import { NoticeBar } from "./shell/notice-bar.js";
import { ProfileMenu } from "./shell/profile-menu.js";
import { RoleChange } from "./shell/role-change.js";
import { RoleMenu } from "./shell/role-menu.js";
import { RoleMoveViews } from "./shell/role-move-views.js";
import { RoleSwitcher } from "./shell/role-switcher.js";
import { Roles } from "./shell/roles.js";
import { StatusBar } from "./shell/status-bar.js";
import { Tabs } from "./shell/tabs.js";
import { Theme } from "./shell/theme.js";
import { ThemeToggle } from "./shell/theme-toggle.js";

const SECTIONS = ["connect", "booting", "shell"];
const { invoke, listen } = window.__TOLVANE__;
let handshake = null;
let roleMoves = 0;

const user = new ConnectionUser({ currentUser: new CurrentUser({ invoke }), onKnown: () => renderConnection() });
const profiles = new Profiles({ invoke });
const session = new BrowserSession({ invoke, listen });
const inHand = new ConnectionInHand();
const tabs = new Tabs({
  onChange: () => render(),
  strip: new ScrollStrip({ viewport: el("tab-scroll"), previous: el("tabs-previous"), next: el("tabs-next") }),
});
const urls = new AppUrls({ invoke });
const branches = new AppBranches({ invoke });
const status = new StatusBar();
const notices = new NoticeBar();
notices.element.id = "notice-bar";
el("notice-bar").replaceWith(notices.element);
const thumbnails = new AppThumbnail({ invoke });
const details = AppDetails.create({
  storage: localStorage, readme: new AppReadme({ invoke }), branches, thumbnails, onOpen: (...args) => openApp(...args),
});
const booting = new BootingLine(el("booting-said"));
const requests = new AppRequests({ invoke, tabs, onError: (message) => status.say(message, { isError: true }) });
const say = (message, options) => status.say(message, options);
const market = new Marketplace();
const listing = new AppListing({ invoke, market, say, onRead: () => appsRead() });
const opener = new AppOpener({
  urls, tabs, market, roleMoves: () => roleMoves, details: (app) => details.open(app), say, record: (message) => recordAppLog(message),
});
const drag = new LaunchpadDrag({
  canDrop: (id, folderId) => launchpad.canDrop(id, folderId),
  onInto: (id, folderId) => launchpad.dropInto(id, folderId),
  onBeside: (id, beside, side) => launchpad.dropBeside(id, beside, side),
  onGather: (id, onto) => launchpad.dropOnto(id, onto),
  onLinger: (folderId) => launchpad.lingeredOver(folderId),
});
const homeFilter = new FilterSearch({
  mount: el("home-filter"), label: "Search apps", placeholder: "Search apps…",
  onSearch: (text) => launchpad.narrowBy(text),
  onChoose: (id, chosen) => launchpad.narrowByFacet(id, chosen),
  onClear: () => launchpad.clearNarrowing(),
});
const layout = new StoredPreference({ storage: localStorage, key: "tolvane-gallery-layout", choices: LaunchpadView.LAYOUTS.map(({ value }) => value) });
const size = new StoredPreference({
  storage: localStorage, key: "tolvane-home-size", choices: LaunchpadView.SIZES.map(({ value }) => value), fallback: LaunchpadView.SIZE,
});
const launchpad = new Launchpad({
  store: new LaunchpadStore({ invoke }),
  view: new LaunchpadView({
    mount: el("launchpad"), titleMount: el("home-title"), layout, size, drag, thumbnails,
    onOpen: (...args) => openApp(...args),
    onDetails: (app, opener, tab) => details.open(app, { opener, tab }),
    onOpenFolder: (id) => launchpad.openFolder(id),
    folderOffers: () => launchpad.folderOffers(),
    onBrowse: () => launchpad.showMarketplace(),
    onRetry: () => launchpad.retry(),
    onSort: (column) => launchpad.sortBy(column),
  }),
  folders: new HomeFolders({
    mount: el("home-folders"), toggleMount: el("home-folders-toggle"), filter: homeFilter.element, filterAway: el("home-filter"),
    width: new StoredSize({ storage: localStorage, key: "tolvane-launchpad-folders-width", fallback: 240, min: 160, max: 480 }),
    actionMenu: new ActionMenu({ name: "home-folders-menu" }),
    offersFor: (id) => launchpad.folderOffersFor(id),
    onSelect: (id) => launchpad.openFolder(id, { fromTree: true }),
    onToggle: (id) => launchpad.toggleFolder(id),
    onReveal: () => launchpad.toggleSidebar(),
    drag,
  }),
  market,
  reloadApps: () => loadHome(),
  onRead: () => render(),
  instance: () => (handshake?.endpoint ? ConnectionIdentity.of(handshake).host : null),
  questions: new FolderQuestions({ modal: new Modal({ id: "folder-question", compact: true }) }),
  picker: new FolderPicker({ modal: new Modal({ id: "folder-picker" }), thumbnails }),
  say,
  place: new HomePlace({
    opened: new StoredIds({ storage: localStorage, key: "tolvane-launchpad-opened" }),
    shown: new StoredValue({ storage: localStorage, key: "tolvane-home-section" }),
    sidebar: new StoredPreference({ storage: localStorage, key: "tolvane-launchpad-folders", choices: ["shown", "hidden"] }),
  }),
});
const moveViews = new RoleMoveViews({ tabs, coverHome: (covered) => coverHome(covered), readHome: () => readHome(), market, say });
const roleMenu = new RoleMenu({ mount: el("role-menu"), onRole: (roleId) => switcher.switchTo(roleId), onPress: () => switcher.offer() });
const switcher = new RoleSwitcher({
  roles: new Roles({ invoke }),
  roleMenu,
  say,
  record: (message) => recordAppLog(message),
  onSwitching: () => moveViews.switchStarted(),
  onRefused: () => moveViews.switchRefused(),
  onSwitched: () => moveViews.switchAnswered(),
});
el("home-overlay").append(spinner());
el("home-move-loader").append(spinner());
const profileMenu = new ProfileMenu({
  mount: el("profile-menu"),
  switcher: new ActionMenu({ name: "profile-switch-menu" }),
  onTheme: (preference) => theme.choose(preference),
  onSettings: () => openSettings(),
  onSwitch: (profile) => switchProfile(profile),
  onSignOut: () => signOut(),
});
const toggle = new ThemeToggle({ mount: el("connect-theme"), onChoose: (preference) => theme.choose(preference) });
const darkScheme = matchMedia("(prefers-color-scheme: dark)");
const theme = Theme.stored({
  storage: localStorage,
  hasFrames: () => handshake !== null,
  onChange: (preference) => {
    profileMenu.reflectTheme(preference);
    toggle.reflect(preference);
  },
  media: darkScheme,
});
const logs = new LogsHost({
  document, tabs, tabKey: "logs", panel: el("logs-standalone"), mount: el("logs-standalone-view"), back: el("logs-back"),
  shellUp: () => handshake !== null,
  create: ({ visible }) => LogsTab.create({ document, invoke, tabKey: "logs", visible }),
});
const machineSettings = new MachineSettings({ invoke, record: (message) => recordAppLog(message) });
listen("show-logs", () => logs.open());
listen("show-settings", () => openSettings());
new SettingsMenu({
  mount: el("view-options"), label: "View options", settings: [
    { label: "Layout", options: LaunchpadView.LAYOUTS, value: () => layout.value, onChange: (chosen) => launchpad.showLayout(chosen) },
    { label: "Size", options: LaunchpadView.SIZES, value: () => size.value, onChange: (chosen) => launchpad.showSize(chosen) },
    { label: "Theme", options: Theme.CHOICES, value: () => theme.preference, onChange: (preference) => theme.choose(preference) },
  ],
});
const refresh = new RefreshButton({
  button: el("refresh-apps"),
  labels: { idle: "Refresh apps", pending: "Refreshing apps…", success: "Apps refreshed", error: "Refresh failed" },
  onRefresh: () => loadHome(),
});
session.onEnded((ended) => sessionEnded(ended));
session.onRoleChanged((payload) => roleChanged(payload));
session.onRoleChangeFailed((payload) => roleChangeFailed(payload));
window.addEventListener("message", (event) => requests.handle(event));

theme.apply();
darkScheme.addEventListener("change", () => {
  if (theme.preference === "system") {
    theme.apply();
  }
});

const screen = new ConnectScreen({
  form: el("connect-form"),
  confirmForget: new Modal({ id: "forget-modal", compact: true, closable: false }),
  profiles,
  session,
  onConnect: (args) => connectWith(args),
  onSignedIn: (signedIn) => enterSignedIn(signedIn),
  reveal: () => show("connect"),
});
screen.watchSignIns();
showConnect();

function show(section) {
  for (const id of SECTIONS) {
    el(id).hidden = id !== section;
  }
}

function recordAppLog(message) {
  invoke("record_app_log", { message: String(message) }).catch(() => {});
}

async function startServer(args = {}) {
  const attempt = inHand.starting(args.profile ?? null);
  try {
    const answer = await invoke("start_server", args);
    attempt.settled({ failed: false });
    return answer;
  } catch (failure) {
    attempt.settled({ failed: true });
    throw failure;
  }
}

async function connectWith(args) {
  handshake = await startServer(args);
  enterShell();
}

function enterSignedIn(signedIn) {
  handshake = signedIn;
  enterShell();
}

function enterShell() {
  user.forget();
  user.follow(handshake);
  inHand.entered(handshake.profile ?? null);
  screen.left();
  logs.dismiss();
  show("shell");
  status.show();
  render();
  offerProfiles();
  switcher.offer();
  user.readUnlessKnown();
  loadHome();
}

function openSettings() {
  tabs.show({ key: "settings", label: "Settings", build: () => machineSettings.view("settings"), refresh: () => machineSettings.refresh() });
  machineSettings.refresh();
}

async function loadHome({ quiet = false } = {}) {
  refresh.pending();
  const [, settled] = await Promise.all([launchpad.load(), listing.read({ quiet })]);
  if (settled) {
    refresh.settled(market.problem ?? launchpad.problem);
  }
}

function appsRead() {
  homeFilter.offers(market.facets);
  render();
  moveViews.appsRead();
}

// Opens an app in a tab of its own, or brings its open tab forward.
function coverHome(covered) {
  el("home-move-loader").hidden = !covered;
  el("view-home").inert = covered;
}

// What Home holds is the role left's: it is dropped and read again.
function readHome() {
  listing.forget();
  launchpad.forgetReading();
  return loadHome({ quiet: true });
}

function render() {
  tabs.render();
  launchpad.render();
  el("home-overlay").hidden = !(listing.reading && !launchpad.loading);
  renderConnection();
}

function renderConnection() {
  const label = el("status-endpoint");
  if (!handshake?.endpoint) {
    label.textContent = "";
    label.classList.remove("error");
    return;
  }
  const identity = ConnectionIdentity.of(handshake, user.known);
  profileMenu.show(identity);
  const { text, failed } = identity.said(null);
  label.textContent = text;
  label.classList.toggle("error", failed);
}

async function offerProfiles() {
  const asked = handshake;
  let rows = [];
  try {
    rows = await profiles.list();
  } catch (failure) {
    recordAppLog(`could not list the profiles on this machine: ${Problem.saying(failure)}`);
  }
  if (handshake === asked) {
    profileMenu.offer(new ProfileOptions(rows).othersThan(handshake.profile ?? null));
  }
}

function tearDown() {
  return inHand.leave(stopConnection);
}

async function stopConnection() {
  switcher.left();
  moveViews.left();
  let refused = null;
  try {
    await invoke("disconnect");
  } catch (failure) {
    refused = failure;
  }
  handshake = null;
  user.forget();
  listing.forget();
  launchpad.clear();
  details.close();
  tabs.closeAll();
  homeFilter.reset();
  refresh.reset();
  status.hide();
  status.say(null);
  render();
  profileMenu.offer([]);
  return refused;
}

async function signOut() {
  const profile = handshake?.profile ?? null;
  let refused = null;
  try {
    await session.signOut();
  } catch (failure) {
    refused = failure;
  }
  await tearDown();
  showConnect({ failure: refused, profile, signOutRefused: refused !== null });
}

async function switchProfile(profile) {
  booting.switching(profile);
  show("booting");
  const refused = await tearDown();
  if (refused) {
    // A server that would not stop is still the connection: starting again would hand its handshake back.
    showConnect({ failure: refused, profile });
    return;
  }
  try {
    await connectWith({ profile });
  } catch (failure) {
    showConnect({ failure, profile });
  }
}

async function sessionEnded(ended) {
  if (!inHand.concerns(ended.profile)) {
    return;
  }
  if (inHand.isOn(ended.profile)) {
    await tearDown();
  }
  showConnect({ ended });
}

// A move into another role, whoever asked for it.
function roleChanged(payload) {
  if (!payload.handshake || !inHand.isOn(payload.handshake.profile ?? null)) {
    return;
  }
  roleMoves += 1;
  // It shows an app as the role left read it.
  details.close();
  const roleName = switcher.movedTo(payload.role_id);
  const said = RoleChange.statusSentence(payload);
  followServer(payload.handshake, said);
  moveViews.moved({ roleName, said });
}

async function roleChangeFailed({ profile, message }) {
  if (!inHand.isOn(profile ?? null)) {
    return;
  }
  await tearDown();
  showConnect({ failure: RoleChange.failureSentence({ message }), profile });
}

function followServer(followed, said) {
  handshake = followed;
  user.follow(followed);
  inHand.entered(followed.profile ?? null);
  status.say(said);
  renderConnection();
  offerProfiles();
  switcher.offer();
}

// Answers whether a tab opened.
function openApp(project, name, branch = null, app = null) {
  return opener.open(project, name, branch, app);
}

function showConnect(sent = {}) {
  booting.listingProfiles();
  show("booting");
  return screen.open(sent);
}
