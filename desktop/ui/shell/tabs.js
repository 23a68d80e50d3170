// The tab strip in the top bar and the panes under it. A tab is opened with everything
// it owns, so nothing else needs to know which tab is which.

import { el, element, icon, onActivate, userText } from "../common/dom.js";
import { KeyNavigation } from "../common/key-navigation.js";
import { Popover } from "../components/popover.js";

export const HOME = "home";
const TAB_KEYS = new KeyNavigation({ previous: "ArrowLeft", next: "ArrowRight" });

function menuItem(label, act) {
  const item = element("button", "menu-item", label);
  item.type = "button";
  item.setAttribute("role", "menuitem");
  item.addEventListener("click", () => act());
  return item;
}

// A control for the pointer alone: a tab holds no control of its own for the keyboard and screen
// readers, whose keys on the tab (Delete, Shift+F10) do what its controls do.
function pointerControl(className, label, iconId, iconClass = "") {
  const control = element("span", className);
  control.title = label;
  control.setAttribute("aria-hidden", "true");
  control.append(icon(iconId, iconClass));
  return control;
}

export class Tabs {
  #onChange;
  #strip;
  #open = [];
  #active = HOME;
  // Keys joined by a line break, so that "a b" and "a", "b" differ.
  #drawn = null;
  #revealed = null;
  #menuFor = null;
  #menu;
  #menuItems;
  #homeTab;

  constructor({ onChange = () => {}, strip }) {
    this.#onChange = onChange;
    this.#strip = strip;
    this.#menu = new Popover({ className: "floating-panel context-menu tab-menu", onClose: () => {
      this.#menuFor = null;
    } });
    this.#menuItems = {
      details: menuItem("Details", () => this.#fromMenu((tab) => tab.details())),
      refresh: menuItem("Refresh", () => this.#fromMenu((tab) => this.refresh(tab.key))),
      close: menuItem("Close tab", () => this.#fromMenu((tab) => this.close(tab.key))),
    };
    this.#menu.element.append(this.#menuItems.details, this.#menuItems.refresh, this.#menuItems.close);
    this.#homeTab = this.#tabElement({ key: HOME, label: "Launchpad", iconId: "icon-home" });
    el("tabs").insertBefore(this.#homeTab, el("tab-scroll"));
  }

  get active() {
    return this.#active;
  }

  get isHome() {
    return this.#active === HOME;
  }

  has(key) {
    return key === HOME || this.#open.some((tab) => tab.key === key);
  }

  show(tab) {
    if (!this.has(tab.key)) {
      const record = { ...tab, element: tab.build() };
      record.element.dataset.tab = tab.key;
      el("tabviews").append(record.element);
      this.#open.push(record);
    }
    this.activate(tab.key);
  }

  activate(key) {
    this.#active = key;
    this.#onChange();
  }

  close(key) {
    const tab = this.#find(key);
    if (!tab) {
      return;
    }
    // Removing the element alone would leave a tab's poll or timer running.
    tab.release?.();
    tab.element.remove();
    this.#open = this.#open.filter((open) => open !== tab);
    if (this.#active === key) {
      this.#active = HOME;
    }
    this.#onChange();
  }

  closeAll() {
    for (const tab of this.#open) {
      tab.release?.();
      tab.element.remove();
    }
    this.#open = [];
    this.#active = HOME;
    this.#drawn = null;
    this.#revealed = null;
  }

  // The keyboard's way to close (Ctrl+W): the Launchpad stays.
  closeActive() {
    if (!this.isHome) {
      this.close(this.#active);
    }
  }

  // The keyboard's way round the strip (Ctrl+Tab, Ctrl+Page Down and back), from the last tab to the Launchpad.
  step(by) {
    const keys = [HOME, ...this.#open.map((tab) => tab.key)];
    this.activate(keys[(keys.indexOf(this.#active) + by + keys.length) % keys.length]);
  }

  refresh(key) {
    this.#find(key)?.refresh?.();
  }

  focusActive() {
    this.#tabElements().find((tab) => tab.dataset.key === this.#active)?.focus({ preventScroll: true });
  }

  appLabels() {
    return this.#appTabs().map((tab) => tab.label);
  }

  owning(source) {
    const tab = this.#appTabs().find((open) => open.owns(source));
    return tab ? { key: tab.key, label: tab.label } : null;
  }

  closeAppsWhere(isGone) {
    const gone = this.#appTabs().filter((tab) => tab.app && isGone(tab.app));
    for (const tab of gone) {
      this.close(tab.key);
    }
    return gone.map((tab) => tab.label);
  }

  repoint() {
    for (const tab of this.#open) {
      tab.repoint?.();
    }
  }

  cover() {
    this.#eachFrame((frame) => frame.cover());
  }

  roleLeft() {
    this.#eachFrame((frame) => frame.roleLeft());
  }

  uncover() {
    this.#eachFrame((frame) => frame.uncover());
  }

  notReloaded() {
    this.#eachFrame((frame) => frame.notReloaded());
  }

  revealNewPages() {
    this.#eachFrame((frame) => frame.revealNewPage());
  }

  serverStopped(reason, reconnect) {
    this.#eachFrame((frame) => frame.serverStopped(reason, reconnect));
  }

  render() {
    const signature = this.#open.map((tab) => tab.key).join("\n");
    const rebuilt = signature !== this.#drawn;
    if (rebuilt) {
      this.#drawn = signature;
      el("tab-scroll").replaceChildren(...this.#open.map((tab) => this.#tabElement(tab)));
      this.#strip.update();
    }
    const reveal = !this.isHome && (rebuilt || this.#active !== this.#revealed);
    for (const tab of this.#tabElements()) {
      const active = tab.dataset.key === this.#active;
      tab.classList.toggle("active", active);
      tab.setAttribute("aria-selected", String(active));
      tab.tabIndex = active ? 0 : -1;
      if (active && reveal) {
        this.#revealed = this.#active;
        this.#strip.reveal(tab);
      }
    }
    for (const pane of el("tabviews").children) {
      pane.classList.toggle("active", pane.dataset.tab === this.#active);
    }
  }

  #find(key) {
    return this.#open.find((tab) => tab.key === key) ?? null;
  }

  #appTabs() {
    return this.#open.filter((tab) => tab.owns);
  }

  #eachFrame(act) {
    for (const tab of this.#open) {
      const frame = tab.framed?.();
      if (frame) {
        act(frame);
      }
    }
  }

  #tabElements() {
    return [this.#homeTab, ...el("tab-scroll").children];
  }

  #tabElement(tab) {
    const made = element("div", "tab");
    made.dataset.key = tab.key;
    made.setAttribute("role", "tab");
    if (tab.title) {
      made.title = tab.title;
    }
    if (tab.iconId) {
      made.append(icon(tab.iconId, "tab-icon"));
    }
    made.append(userText("span", "tab-label", tab.label));
    onActivate(made, () => this.activate(tab.key));
    made.addEventListener("keydown", (event) => this.#keyPressed(event, made));
    if (tab.key !== HOME) {
      this.#addControls(made, tab);
    }
    return made;
  }

  #addControls(made, tab) {
    const trigger = pointerControl("action-menu-trigger tab-menu-trigger", `Actions for ${tab.label}`, "icon-ellipsis", "action-menu-trigger-icon");
    trigger.setAttribute("aria-haspopup", "menu");
    trigger.setAttribute("aria-expanded", "false");
    trigger.addEventListener("click", (event) => {
      event.stopPropagation();
      if (this.#menu.holds(trigger)) {
        this.#menu.close();
      } else {
        this.#openMenu(tab.key, () => this.#menu.open(trigger));
      }
    });
    const close = pointerControl("tab-close", `Close ${tab.label}`, "icon-x");
    made.setAttribute("aria-keyshortcuts", "Delete Shift+F10");
    close.addEventListener("click", (event) => {
      event.stopPropagation();
      this.close(tab.key);
    });
    // The web view's own menu would offer a reload of the whole page, dropping every tab.
    made.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      this.#openMenu(tab.key, () => this.#menu.openAt({ x: event.clientX, y: event.clientY }, trigger));
    });
    made.append(trigger, close);
  }

  #openMenu(key, open) {
    this.#menuItems.details.hidden = !this.#find(key)?.details;
    open();
    this.#menuFor = key;
    this.#menu.element.querySelector(".menu-item:not([hidden])")?.focus();
  }

  // Delete closes the tab; Shift+F10 and the menu key open its menu under it.
  #ownKey(event, made) {
    const key = made.dataset.key;
    if (event.key === "Delete") {
      this.close(key);
      return true;
    }
    if ((event.key === "F10" && event.shiftKey) || event.key === "ContextMenu") {
      this.#openMenu(key, () => this.#menu.open(made));
      return true;
    }
    return false;
  }

  #fromMenu(act) {
    const tab = this.#find(this.#menuFor);
    this.#menu.close();
    if (tab) {
      act(tab);
    }
  }

  #keyPressed(event, made) {
    if (event.target !== made) {
      return;
    }
    if (made.dataset.key !== HOME && this.#ownKey(event, made)) {
      event.preventDefault();
      return;
    }
    const tabs = this.#tabElements();
    const target = TAB_KEYS.target(event.key, tabs.indexOf(made), tabs.length);
    if (target === null) {
      return;
    }
    event.preventDefault();
    const key = tabs[target].dataset.key;
    this.activate(key);
    // The strip may have been rebuilt by the change, so the element is looked up again.
    this.#tabElements().find((tab) => tab.dataset.key === key)?.focus();
  }
}
