// The page script: builds the page's objects once, hands each its collaborators, listens
// to the desktop program and the window, and boots on the stored connection or on the
// connect screen. It owns the connection's life in the page: entering the shell,
// following a restarted or replaced local server, leaving, and opening apps in tabs.

import { afterNextFrame, debounced } from "./common/debounce.js";
import { el, spinner } from "./common/dom.js";
import { markStep } from "./common/page-marks.js";
import { Problem } from "./common/problem.js";
import { StoredIds } from "./common/stored-ids.js";
import { StoredPreference } from "./common/stored-preference.js";
import { StoredSize } from "./common/stored-size.js";
import { StoredValue } from "./common/stored-value.js";
import { AppOpener } from "./app-tabs/app-opener.js";
import { AppRequests } from "./app-tabs/app-requests.js";
import { AppUrls } from "./app-tabs/app-urls.js";
import { ActionMenu } from "./components/action-menu.js";
import { FilterSearch } from "./components/filter-search.js";
import { Modal } from "./components/modal.js";
import { RefreshButton } from "./components/refresh-button.js";
import { ScrollStrip } from "./components/scroll-strip.js";
import { SettingsMenu } from "./components/settings-menu.js";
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
import { ServerWords } from "./shell/server-words.js";
import { StatusBar } from "./shell/status-bar.js";
import { Tabs } from "./shell/tabs.js";
import { Theme } from "./shell/theme.js";
import { ThemeToggle } from "./shell/theme-toggle.js";
import { WindowKeys } from "./shell/window-keys.js";
import { UpdateAnnouncer } from "./updates/update-announcer.js";
import { UpdateNotice } from "./updates/update-notice.js";
import { UpdateOffer } from "./updates/update-offer.js";
import { UpdateReader } from "./updates/update-reader.js";
import { UpdateStatus } from "./updates/update-status.js";
import { UpdatesDialog } from "./updates/updates-dialog.js";

markStep("page script");
const SECTIONS = ["connect", "booting", "shell"];
const SEARCH_PAUSE_MS = 120;
// The desktop program's answers to a start with no sign-in to resume: the first start's ordinary case.
const NOTHING_TO_RESUME = ["no profile to resume", "this profile has no sign-in to resume on this computer"];
// A start the user cancelled is no failure to show.
const CANCELLED = "the connection was cancelled";
// A renewed sign-in the service refused as well: renewing again would not help, signing in again may.
const SIGN_IN_REFUSED = "Tolvane refused this sign-in again, just after renewing it. Sign out, then sign in again.";
const { invoke, listen, version } = window.__TOLVANE__;

// The page's state: the connection the shell is on, and how often it moved into another role.
let handshake = null;
let roleMoves = 0;
// Why the local server was given up on, until it runs again: the shell stays, but is not connected.
let serverStopped = null;
// The service refused the renewed sign-in, until the connection changes or a read of the apps begun since works.
let signInRefused = false;
let signInRefusals = 0;
const shellUp = () => handshake !== null;

const user = new ConnectionUser({ currentUser: new CurrentUser({ invoke }), onKnown: () => renderConnection() });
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
const say = (message, options) => status.say(message, options);
// Once the desktop program gave up on the local server, the line says so and offers Reconnect: a failure that
// follows because it is gone, of a request or of a read begun before, says that again rather than hiding it.
const unlessServerGaveUp = (sayIt) => (message) => (serverStopped === null ? sayIt(message) : sayServerGaveUp());
const sayFailure = unlessServerGaveUp((message) => say(message, { isError: true }));
// One picture reader for every view of an app, so a picture is fetched once.
const thumbnails = new AppThumbnail({ invoke });
const details = AppDetails.create({
  storage: localStorage, readme: new AppReadme({ invoke }), branches, thumbnails, onOpen: (...args) => openApp(...args),
});
const profiles = new Profiles({ invoke });
const session = new BrowserSession({ invoke, listen });
const inHand = new ConnectionInHand();
const booting = new BootingLine(el("booting-said"));
// The start can wait long on the command-line tool: the booting screen offers to stop it.
const cancelStart = document.createElement("button");
cancelStart.type = "button";
cancelStart.id = "booting-cancel";
cancelStart.className = "ghost booting-cancel";
cancelStart.textContent = "Cancel";
cancelStart.hidden = true;
cancelStart.addEventListener("click", () => invoke("cancel_start").catch(() => {}));
el("booting-line").after(cancelStart);
new WindowKeys({ cancel: cancelStart });
const profileMenu = new ProfileMenu({
  mount: el("profile-menu"),
  switcher: new ActionMenu({ name: "profile-switch-menu" }),
  onTheme: (preference) => theme.choose(preference),
  onSettings: () => openSettings(),
  onSwitch: (profile) => switchProfile(profile),
  onSignOut: () => signOut(),
});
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
const toggle = new ThemeToggle({ mount: el("connect-theme"), onChoose: (preference) => theme.choose(preference) });
const darkScheme = matchMedia("(prefers-color-scheme: dark)");
const theme = Theme.stored({
  storage: localStorage,
  hasFrames: shellUp,
  onChange: (preference) => {
    profileMenu.reflectTheme(preference);
    toggle.reflect(preference);
  },
  media: darkScheme,
});
const market = new Marketplace();
const listing = new AppListing({
  invoke,
  market,
  say: (message, options) => (options?.isError ? sayFailure(message) : say(message, options)),
  onRead: () => appsRead(),
});
const moveViews = new RoleMoveViews({ tabs, coverHome: (covered) => coverHome(covered), readHome: () => readHome(), market, say });
const layout = new StoredPreference({
  storage: localStorage, key: "tolvane-gallery-layout", choices: LaunchpadView.LAYOUTS.map(({ value }) => value),
});
const size = new StoredPreference({
  storage: localStorage, key: "tolvane-home-size", choices: LaunchpadView.SIZES.map(({ value }) => value), fallback: LaunchpadView.SIZE,
});
const drag = new LaunchpadDrag({
  canDrop: (id, folderId) => launchpad.canDrop(id, folderId),
  onInto: (id, folderId) => launchpad.dropInto(id, folderId),
  onBeside: (id, beside, side) => launchpad.dropBeside(id, beside, side),
  onGather: (id, onto) => launchpad.dropOnto(id, onto),
  onLinger: (folderId) => launchpad.lingeredOver(folderId),
});
// Home is narrowed once the reader pauses, not at every letter; the narrowing is worked out during the pause.
const narrowHome = debounced((text) => launchpad.narrowBy(text), SEARCH_PAUSE_MS);
const foreseeHome = afterNextFrame((text) => launchpad.foresee(text));
const homeFilter = new FilterSearch({
  mount: el("home-filter"), label: "Search apps", placeholder: "Search apps…",
  onSearch: (text) => {
    foreseeHome(text);
    narrowHome(text);
  },
  onChoose: (id, chosen) => launchpad.narrowByFacet(id, chosen),
  onClear: () => launchpad.clearNarrowing(),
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
new SettingsMenu({
  mount: el("view-options"),
  label: "View options",
  settings: [
    { label: "Layout", options: LaunchpadView.LAYOUTS, value: () => layout.value, onChange: (chosen) => launchpad.showLayout(chosen) },
    { label: "Size", options: LaunchpadView.SIZES, value: () => size.value, onChange: (chosen) => launchpad.showSize(chosen) },
    { label: "Theme", options: Theme.CHOICES, value: () => theme.preference, onChange: (chosen) => theme.choose(chosen) },
  ],
});
const refreshApps = new RefreshButton({
  button: el("refresh-apps"),
  labels: { idle: "Refresh apps", pending: "Refreshing apps…", success: "Apps refreshed", error: "Refresh failed" },
  onRefresh: () => loadHome(),
});
const logs = new LogsHost({
  document, tabs, tabKey: "logs", panel: el("logs-standalone"), mount: el("logs-standalone-view"), back: el("logs-back"), shellUp,
  create: ({ visible }) => LogsTab.create({ document, invoke, tabKey: "logs", visible }),
});
const machineSettings = new MachineSettings({ invoke, record: (message) => recordAppLog(message) });
const updates = new UpdateReader({ invoke, listen, version });
const updateStatus = new UpdateStatus({ reader: updates, record: (message) => recordAppLog(message) });
const updatesDialog = new UpdatesDialog({
  status: updateStatus,
  modal: new Modal({ id: "updates-modal", compact: true }),
  appTabs: () => tabs.appLabels(),
  formatTime: (iso) => new Date(iso).toLocaleString(),
});
new UpdateAnnouncer({ status: updateStatus, notice: new UpdateNotice({ mount: el("update-notice"), onOpen: () => updatesDialog.open() }) });
const opener = new AppOpener({
  urls, tabs, market, roleMoves: () => roleMoves, details: (app) => details.open(app), say, record: (message) => recordAppLog(message),
});
const reportFailure = unlessServerGaveUp((message) => status.report(message, { isError: true }));
const requests = new AppRequests({ invoke, tabs, onError: sayFailure });

subscribe();
el("home-overlay").append(spinner());
el("home-move-loader").append(spinner());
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
  onCancelConnect: () => invoke("cancel_start").catch(() => {}),
  onSignedIn: (signedIn) => enterSignedIn(signedIn),
  reveal: () => show("connect"),
  onViewLog: () => logs.open(),
});
boot();

function subscribe() {
  listen("show-logs", () => logs.open());
  listen("check-updates", () => updatesDialog.open());
  listen("show-settings", () => openSettings());
  listen("close-tab", () => tabs.closeActive());
  listen("next-tab", () => tabs.step(1));
  listen("previous-tab", () => tabs.step(-1));
  listen("sidecar-exited", ({ payload }) => say(`The local server stopped (${ServerWords.exit(payload)}) — restarting it…`, { loading: true }));
  listen("sidecar-restarted", ({ payload }) => serverRestarted(payload, "The local server restarted — reconnecting the open apps."));
  listen("sidecar-failed", ({ payload }) => serverGaveUp(payload));
  listen("sign-in-refused", ({ payload }) => refusedAgain(payload));
  listen("agents-configured", ({ payload }) => agentsConfigured(payload ?? {}));
  listen("path-configured", ({ payload }) => pathConfigured(payload ?? {}));
  session.onEnded((ended) => sessionEnded(ended));
  session.onRoleChanged((payload) => roleChanged(payload));
  session.onRoleChangeFailed((payload) => roleChangeFailed(payload));
  // Heard from the desktop program itself: a state read back later is no new failure.
  updates.onChange((state) => {
    if (UpdateOffer.reconnects(state)) {
      reconnectAfterUpdate();
    }
  });
  window.addEventListener("error", (event) => {
    recordAppLog(`window error: ${event.message} (${event.filename}:${event.lineno})`);
    if (event.error) {
      reportFailure(Problem.saying(event.error));
    }
  });
  window.addEventListener("unhandledrejection", (event) => {
    recordAppLog(`unhandled rejection: ${event.reason}`);
    reportFailure(Problem.saying(event.reason));
  });
  window.addEventListener("message", (event) => requests.handle(event));
}

function show(section) {
  for (const id of SECTIONS) {
    el(id).hidden = id !== section;
  }
}

function recordAppLog(message) {
  invoke("record_app_log", { message: String(message) }).catch(() => {});
}

function agentsConfigured({ configured = [], failed = [] }) {
  const parts = [];
  if (configured.length > 0) {
    parts.push(`Configured ${configured.join(", ")} for tolvane`);
  }
  if (failed.length > 0) {
    parts.push(`couldn't configure ${failed.join(", ")}`);
  }
  if (parts.length > 0) {
    status.report(parts.join("; "), { isError: failed.length > 0 });
  }
}

function pathConfigured({ error = null, notice = null }) {
  if (error) {
    status.report(`Couldn't add tolvane to your PATH: ${error}`, { isError: true });
  } else if (notice) {
    notices.add(notice);
  }
}

// A sign-in made elsewhere while the stored connection starts must not be missed: the watch starts first.
async function boot() {
  const { seen, started } = window.__TOLVANE_FIRST_START__;
  booting.starting();
  show("booting");
  screen.watchSignIns(seen);
  try {
    handshake = await startServer({}, started);
    markStep("server started");
    await enterShell();
  } catch (failure) {
    // Nothing to resume is said as nothing, a cancel as nothing either; every other reason the start failed is
    // shown at once.
    showConnect(failure === CANCELLED ? { cancelled: true } : NOTHING_TO_RESUME.includes(failure) ? {} : { failure });
  }
}

// `asked`: the start already asked for with these arguments, the boot's.
async function startServer(args = {}, asked = null) {
  const attempt = inHand.starting(args.profile ?? null);
  cancelStart.hidden = false;
  try {
    const answer = await (asked ?? invoke("start_server", args));
    attempt.settled({ failed: false });
    return answer;
  } catch (failure) {
    attempt.settled({ failed: true });
    throw failure;
  } finally {
    cancelStart.hidden = true;
  }
}

async function connectWith(args) {
  handshake = await startServer(args);
  await enterShell();
}

function enterSignedIn(signedIn) {
  handshake = signedIn;
  return enterShell();
}

function showConnect(sent = {}) {
  booting.listingProfiles();
  show("booting");
  return screen.open(sent);
}

async function enterShell() {
  serverStopped = null;
  signInRefused = false;
  user.forget();
  user.follow(handshake);
  inHand.entered(handshake.profile ?? null);
  screen.left();
  // Its poll stops: the log belongs in the tab strip from here.
  logs.dismiss();
  show("shell");
  markStep("shell shown");
  status.hide();
  // Every read goes out before the shell is first drawn: that drawing holds the page a while, and the apps' answer
  // takes longest. Listing profiles runs the command-line tool, which may be slow to start.
  offerProfiles();
  switcher.offer();
  const home = loadHome();
  renderConnection();
  tabs.render();
  await home;
  status.show();
}

async function offerProfiles() {
  const asked = handshake;
  let rows = [];
  try {
    rows = await profiles.list();
  } catch (failure) {
    recordAppLog(`could not list the profiles on this machine: ${Problem.saying(failure)}`);
  }
  if (handshake === asked && handshake) {
    profileMenu.offer(new ProfileOptions(rows).othersThan(handshake.profile ?? null));
  }
}

async function loadHome({ quiet = false } = {}) {
  user.readUnlessKnown();
  refreshApps.pending();
  const refusalsBefore = signInRefusals;
  const [, settled] = await Promise.all([launchpad.load(), listing.read({ quiet })]);
  // A read overtaken by a newer one leaves the button to that one.
  if (settled) {
    if (signInRefused && signInRefusals === refusalsBefore && !market.problem) {
      signInRefused = false;
      renderConnection();
    }
    refreshApps.settled(market.problem ?? launchpad.problem);
  }
}

function appsRead() {
  homeFilter.offers(market.facets);
  render();
  moveViews.appsRead();
}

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
  renderConnection();
  // A launchpad that says it is loading needs no dimming.
  el("home-overlay").hidden = !(listing.reading && !launchpad.loading);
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
  const { text, failed } = identity.said(serverStopped !== null ? "the local server stopped" : signInRefused ? SIGN_IN_REFUSED : market.problem);
  label.textContent = text;
  label.classList.toggle("error", failed);
}

// From the moment it is asked no session end is about this connection; concurrent asks share one stop.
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
  serverStopped = null;
  user.forget();
  listing.forget();
  launchpad.clear();
  // It floats over the shell.
  details.close();
  tabs.closeAll();
  status.hide();
  homeFilter.reset();
  refreshApps.reset();
  el("status-endpoint").textContent = "";
  el("status-endpoint").classList.remove("error");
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
  showConnect({ failure: refused, said: "Could not sign out of this profile everywhere.", profile, signOutRefused: refused !== null });
}

async function switchProfile(profile) {
  // Off the shell at once, so that it cannot be asked to switch again meanwhile.
  booting.switching(profile);
  show("booting");
  const refused = await tearDown();
  if (refused) {
    // A server that would not stop is still the connection: starting again would hand its handshake back.
    showConnect({ failure: refused, said: "Could not stop the local server.", profile });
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

// The desktop program stopped restarting the local server: the shell is not connected until
// Reconnect starts it again on the same profile.
function serverGaveUp(reason) {
  serverStopped = reason;
  renderConnection();
  sayServerGaveUp();
  tabs.serverStopped(ServerWords.sentence(reason), () => reconnect());
}

function sayServerGaveUp() {
  status.sayWithAction("The local server stopped. Reconnect to try again.", {
    label: "Reconnect", act: () => reconnect(), details: `The local server stopped: ${ServerWords.reason(serverStopped)}.`,
  });
}

function refusedAgain(profile) {
  if (!inHand.isOn(profile ?? null)) {
    return;
  }
  signInRefused = true;
  signInRefusals += 1;
  renderConnection();
  status.sayWithAction(SIGN_IN_REFUSED, { label: "Sign out", act: () => signOut() });
}

async function reconnect() {
  say("Reconnecting…", { loading: true });
  let restarted;
  try {
    restarted = await startServer({ profile: handshake?.profile ?? undefined });
  } catch (failure) {
    const profile = handshake?.profile ?? null;
    await tearDown();
    showConnect({ failure, profile });
    return;
  }
  await serverRestarted(restarted, "The local server started again — reconnecting the open apps.");
}

// A move into another role, whoever asked for it.
function roleChanged(payload) {
  if (!payload?.handshake || !inHand.isOn(payload.handshake.profile ?? null)) {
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

async function roleChangeFailed(payload) {
  if (!inHand.isOn(payload?.profile ?? null)) {
    return;
  }
  await tearDown();
  showConnect({ failure: RoleChange.failureSentence(payload), said: RoleChange.FAILED, profile: payload.profile });
}

function serverRestarted(restarted, said) {
  followServer(restarted, said);
  tabs.repoint();
  return loadHome({ quiet: true });
}

function followServer(followed, said) {
  handshake = followed;
  serverStopped = null;
  signInRefused = false;
  user.follow(followed);
  inHand.entered(followed.profile ?? null);
  status.say(said);
  renderConnection();
  offerProfiles();
  switcher.offer();
}

// A failed install has stopped the local server. When it cannot be started again the
// connection is left before the connect screen shows, so no tab or address of it survives.
async function reconnectAfterUpdate() {
  say("The update was not installed — reconnecting…", { loading: true });
  let restarted;
  try {
    restarted = await startServer();
  } catch {
    await tearDown();
    showConnect();
    return;
  }
  await serverRestarted(restarted, "The update was not installed. Tolvane is connected again.");
}

// Refreshed also when the tab was open already.
function openSettings() {
  tabs.show({ key: "settings", label: "Settings", build: () => machineSettings.view("settings"), refresh: () => machineSettings.refresh() });
  machineSettings.refresh();
}

// Answers whether a tab opened.
function openApp(project, name, branch = null, app = null) {
  return opener.open(project, name, branch, app);
}
