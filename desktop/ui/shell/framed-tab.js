// The pane that holds a user app in a sandboxed frame: the boundary between the shell
// and someone else's page, which must never reach the shell's document or its bridge.

import { element, spinner } from "../common/dom.js";
import { FrameTrouble } from "./frame-trouble.js";
import { RoleChange } from "./role-change.js";

export const LOAD_GRACE_MS = 15000;
// The window tests' build may shorten the grace before the page's scripts run; the program never does.
const loadGrace = () => globalThis.__TOLVANE_PROBE__?.loadGraceMs ?? LOAD_GRACE_MS;
export const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-modals allow-downloads";
export const APP_HOSTS = ["127.0.0.1", "localhost"];

const STANDS = "stands";
const ROLE_LEFT = "of the role left";
const REPLACING = "being replaced";
const BLANK = "blank";

// Only plain http on a loopback host, never the page's own origin: file and custom-scheme
// addresses have opaque origins that compare equal to each other, so the scheme rule is needed too.
function servedByLocalServer(url) {
  let address;
  try {
    address = new URL(url, window.location.href);
  } catch {
    return false;
  }
  return address.protocol === "http:" && APP_HOSTS.includes(address.hostname)
    && address.origin !== window.location.origin;
}

export class FramedTab {
  // onLoadFailed(): the app's first page never came, which the pane now says.
  static userApp(key, url, { onLoadFailed = null } = {}) {
    const tab = new FramedTab(key, onLoadFailed);
    tab.point(url);
    return tab;
  }

  #key;
  #timer = null;
  #navigating = false;
  #covered = false;
  #newPageHeld = false;
  #pageState = STANDS;
  #pageArrived = false;
  #onLoadFailed;

  constructor(key, onLoadFailed = null) {
    this.#key = key;
    this.#onLoadFailed = onLoadFailed;
    this.element = element("div", "tabview");
    this.element.dataset.tab = key;
    this.page = element("div", "tabview-page");
    this.loading = element("div", "tab-overlay tab-loading");
    this.loading.append(spinner());
    this.loading.hidden = true;
    this.notReloadedLine = element("p", "tabview-not-reloaded muted", RoleChange.notReloadedSentence());
    this.notReloadedLine.setAttribute("role", "status");
    this.notReloadedLine.hidden = true;
    this.trouble = new FrameTrouble();
    this.frame = this.#newFrame();
    this.page.append(this.frame, this.notReloadedLine, this.trouble.element, this.loading);
    this.element.append(this.page);
  }

  get pageState() {
    return this.#pageState;
  }

  get isBlank() {
    return this.#pageState === BLANK;
  }

  says(node) {
    this.element.classList.add("tabview-said");
    this.element.prepend(node);
  }

  isAppWindow(source) {
    return source !== null && source !== undefined && source === this.frame.contentWindow;
  }

  point(url) {
    if (!servedByLocalServer(url)) {
      throw new Error(`refusing to frame ${url}: a user app is served over http by the sidecar, `
        + "from an origin that is not the shell's");
    }
    this.#covered = this.#newPageHeld;
    if (this.#pageState !== STANDS) {
      this.#pageState = REPLACING;
    }
    this.notReloadedLine.hidden = true;
    this.#loadStarts();
    this.frame.src = url;
  }

  // The local server is gone: the page on show is dead until the shell reconnects and points it again.
  serverStopped(reason, reconnect) {
    this.trouble.show({
      title: "The local server stopped", reason: "This app works again once Tolvane reconnects.", details: `${reason}.`,
      action: { label: "Reconnect", act: reconnect },
    });
  }

  reload() {
    if (this.#pageState === ROLE_LEFT) {
      return;
    }
    this.#loadStarts();
    // Setting the address to itself navigates again even where the page moved within its frame.
    // eslint-disable-next-line no-self-assign
    this.frame.src = this.frame.src;
  }

  cover() {
    this.#covered = true;
    this.#hidePane();
    this.loading.hidden = false;
  }

  roleLeft() {
    this.#pageState = ROLE_LEFT;
    this.#newPageHeld = true;
    this.cover();
    // Pages of every role share one origin: the old page must be dead before a new role's exists.
    this.#endPage();
  }

  uncover() {
    if (!this.#covered || this.#pageState === ROLE_LEFT) {
      return;
    }
    this.#covered = false;
    this.#newPageHeld = false;
    this.#showUnlessReplacing();
  }

  revealNewPage() {
    if (!this.#newPageHeld) {
      return;
    }
    this.#newPageHeld = false;
    if (this.#pageState === ROLE_LEFT) {
      return;
    }
    this.#covered = false;
    this.#showUnlessReplacing();
  }

  notReloaded() {
    if (this.#pageState === ROLE_LEFT) {
      this.#blank();
    }
  }

  #newFrame() {
    const frame = document.createElement("iframe");
    frame.title = this.#key;
    frame.setAttribute("sandbox", FRAME_SANDBOX);
    // A frame with no address fires a load of its own, which is no page; a late event of
    // an element already replaced changes nothing.
    frame.addEventListener("load", () => {
      if (frame === this.frame && frame.hasAttribute("src")) {
        this.#pageArrived = true;
        this.#loadEnds();
      }
    });
    frame.addEventListener("error", () => {
      if (frame === this.frame && frame.hasAttribute("src")) {
        this.#loadFailed();
      }
    });
    return frame;
  }

  #loadStarts() {
    this.trouble.hide();
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.#loadFailed(), loadGrace());
    this.#navigating = true;
    this.loading.hidden = false;
  }

  #loadEnds() {
    this.#stopTimer();
    if (this.#pageState === REPLACING) {
      this.#pageState = STANDS;
    }
    if (!this.#covered) {
      this.#showPane();
      this.loading.hidden = true;
    }
  }

  // The engine fires neither load nor error on a failed connection and keeps the old
  // document, so only a load counts as a replacement. A frame that never held a page
  // would stand empty: it says so instead.
  #loadFailed() {
    if (this.#pageState === REPLACING) {
      this.#blank();
      return;
    }
    this.#loadEnds();
    if (!this.#pageArrived) {
      this.trouble.show({
        title: "This app could not be loaded", reason: "The local server sent no page for it.",
        action: { label: "Retry", act: () => this.#retry() },
      });
      this.#onLoadFailed?.();
    }
  }

  // A navigation still pending to the same address would swallow a second one: a fresh frame asks anew.
  #retry() {
    const url = this.frame.getAttribute("src");
    this.#endPage();
    this.#loadStarts();
    this.frame.src = url;
  }

  #blank() {
    this.#pageState = BLANK;
    this.#endPage();
    this.notReloadedLine.hidden = false;
    if (!this.#newPageHeld) {
      this.#covered = false;
      this.#showPane();
      this.loading.hidden = true;
    }
  }

  // A new element is what ends the old document in every engine.
  #endPage() {
    this.#stopTimer();
    const fresh = this.#newFrame();
    this.frame.replaceWith(fresh);
    this.frame = fresh;
    this.#pageArrived = false;
  }

  #stopTimer() {
    clearTimeout(this.#timer);
    this.#timer = null;
    this.#navigating = false;
  }

  #showUnlessReplacing() {
    if (this.#pageState === REPLACING) {
      return;
    }
    this.#showPane();
    this.loading.hidden = !this.#navigating;
  }

  #hidePane() {
    this.element.classList.add("tabview-covered");
    if (this.element.contains(document.activeElement)) {
      window.focus();
      document.activeElement?.blur?.();
    }
    this.element.inert = true;
  }

  #showPane() {
    this.element.classList.remove("tabview-covered");
    this.element.inert = false;
  }
}
