// What an app offers wherever it is shown, and the controls that offer it. A button never
// lets its press reach the tile or row around it, which would open the app as well.

import { icon, onActivate, spinner } from "../common/dom.js";
import { StatusBadge } from "../components/status-badge.js";
import { appLabel } from "../app-tabs/app-tab.js";
import { AppStatus } from "./app-status.js";

function iconButton({ className, iconId, label, act = null }) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.title = label;
  button.setAttribute("aria-label", label);
  button.append(icon(iconId, "app-action-icon"));
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    act?.(button);
  });
  return button;
}

export class AppActions {
  #onOpen;
  #onDetails;
  #menu;
  #offers;

  constructor({ onOpen, onDetails, actionMenu, offers = () => [] }) {
    this.#onOpen = onOpen;
    this.#onDetails = onDetails;
    this.#menu = actionMenu;
    this.#offers = offers;
  }

  // A press anywhere on the element opens the app; the control, the element itself unless told,
  // is what the keyboard reaches and what is named.
  opens(element, app, control = element) {
    const label = appLabel(app);
    element.title = label;
    this.#menu.onContext(element, `Actions for ${label}`, () => this.#actions(app));
    if (!AppStatus.of(app).readable) {
      return;
    }
    control.tabIndex = 0;
    control.setAttribute("aria-label", `Open ${label}`);
    onActivate(element, () => this.#open(app, element));
  }

  statusBadge(app) {
    const status = AppStatus.of(app);
    if (status.said !== "badge") {
      return null;
    }
    return new StatusBadge({ label: status.label, tone: status.tone, busy: status.busy, title: status.description }).element;
  }

  gitMark(app) {
    const mark = AppStatus.gitMark(app);
    if (!mark) {
      return null;
    }
    const button = iconButton({
      className: `git-mark git-mark-${mark.tone}`,
      iconId: "icon-git-branch",
      label: `${mark.saying}. Show more about ${appLabel(app)}`,
      act: (pressed) => this.#onDetails(app, pressed, "details"),
    });
    button.title = mark.saying;
    if (mark.busy) {
      const ring = spinner({ large: false });
      ring.classList.add("git-mark-spinner");
      button.append(ring);
    }
    return button;
  }

  viewIconButton(app, className) {
    const label = appLabel(app);
    if (!AppStatus.of(app).readable) {
      const button = iconButton({ className, iconId: "icon-eye-off", label: `${label} cannot be opened` });
      button.disabled = true;
      return button;
    }
    return iconButton({ className, iconId: "icon-eye", label: `View ${label}`, act: (button) => this.#open(app, button.closest(".app-card, .app-row")) });
  }

  detailsIconButton(app, className) {
    const details = this.#details(app);
    return iconButton({ className, iconId: details.iconId, label: details.title, act: details.act });
  }

  overlayMenuButton(app, className, owner) {
    if (this.#offers(app).length === 0) {
      return null;
    }
    const button = this.menuButton(app, owner);
    button.classList.add(className);
    return button;
  }

  menuButton(app, owner) {
    return this.#menu.trigger(`Actions for ${appLabel(app)}`, () => this.#actions(app), { owner });
  }

  // The tile or row says it is busy while the app's address is asked for.
  async #open(app, shown) {
    shown?.setAttribute("aria-busy", "true");
    try {
      await this.#onOpen(app.project, app.name, null, app);
    } finally {
      shown?.removeAttribute("aria-busy");
    }
  }

  // An unreadable app still offers its details: that is where its reason is.
  #actions(app) {
    return [this.#details(app), ...this.#offers(app)];
  }

  #details(app) {
    return {
      key: "details",
      iconId: "icon-info",
      label: "Details",
      title: `Details of ${appLabel(app)}`,
      act: (anchor) => this.#onDetails(app, anchor, null),
    };
  }
}
