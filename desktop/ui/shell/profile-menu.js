// The avatar at the header's right, opening onto who the connection is, the profiles it
// can be switched to, the theme, Settings and Sign out.

import { element, icon } from "../common/dom.js";
import { withoutUserinfo } from "../common/userinfo.js";
import { Avatar } from "../components/avatar.js";
import { Popover } from "../components/popover.js";
import { SegmentedChoice } from "../components/segmented.js";
import { Theme } from "./theme.js";

export class ProfileMenu {
  #switcher;
  #onSwitch;
  #trigger = element("button", "profile-menu-trigger");
  #small = new Avatar({ size: "sm" });
  #large = new Avatar({ size: "lg" });
  #name = element("div", "profile-menu-name");
  #subtitle = element("div", "profile-menu-subtitle");
  #switchSlot = element("div", "profile-menu-switch");
  #popover = new Popover({ className: "floating-panel profile-menu", align: "end" });
  #preference = Theme.PREFERENCES[0];
  #theme;

  constructor({ mount, switcher, onTheme, onSettings, onSwitch, onSignOut }) {
    this.#switcher = switcher;
    this.#onSwitch = onSwitch;
    this.#trigger.type = "button";
    this.#trigger.setAttribute("aria-haspopup", "menu");
    this.#trigger.setAttribute("aria-expanded", "false");
    this.#trigger.setAttribute("aria-label", "Profile menu");
    this.#trigger.append(this.#small.element);
    this.#trigger.addEventListener("click", () => this.#pressed());
    mount.append(this.#trigger);

    const said = element("div", "profile-menu-said");
    said.append(this.#name, this.#subtitle);
    const head = element("div", "profile-menu-head");
    head.append(this.#large.element, said, this.#switchSlot);

    this.#theme = new SegmentedChoice({
      label: "Theme", options: Theme.CHOICES, value: () => this.#preference, onChange: (preference) => onTheme(preference),
    });
    const body = element("div", "profile-menu-body");
    body.append(
      element("div", "menu-section-label", "Theme"), this.#theme.element,
      this.#item("icon-settings", "Settings", onSettings), this.#item("icon-log-out", "Sign out", onSignOut),
    );
    this.#popover.element.append(head, body);
  }

  show(identity) {
    this.#small.says(identity.initials);
    // Named by what it opens and by the initials it shows.
    this.#trigger.setAttribute("aria-label", identity.initials ? `Profile menu ${identity.initials}` : "Profile menu");
    this.#large.says(identity.initials);
    for (const [shown, text] of [[this.#name, identity.name], [this.#subtitle, identity.subtitle]]) {
      shown.textContent = text;
      shown.title = text;
    }
    this.#trigger.title = `${identity.name} · ${identity.subtitle}`;
  }

  offer(profiles) {
    const items = profiles.map(({ name, endpoint }) => ({
      label: name,
      title: withoutUserinfo(endpoint ?? ""),
      act: () => {
        this.#popover.close();
        this.#onSwitch(name);
      },
    }));
    // Open on the list being replaced, it would go on offering it from a button no longer in the menu.
    this.#switcher.close();
    const keyboardInside = this.#switchSlot.contains(document.activeElement);
    const button = this.#switcher.trigger("Switch profile", items, { iconId: "icon-arrow-left-right", role: "menuitem" });
    this.#switchSlot.replaceChildren(...(button ? [button] : []));
    if (keyboardInside) {
      // Dropped, the keyboard would be on nothing and the menu's arrow keys would answer to nobody.
      (button ?? this.#trigger).focus();
    }
  }

  reflectTheme(preference) {
    this.#preference = preference;
    this.#theme.reflect();
  }

  #pressed() {
    if (this.#popover.holds(this.#trigger)) {
      this.#popover.close();
    } else {
      this.#popover.open(this.#trigger);
    }
  }

  #item(iconId, label, act) {
    const item = element("button", "menu-item");
    item.type = "button";
    item.setAttribute("role", "menuitem");
    item.append(icon(iconId, "menu-item-icon"), element("span", "", label));
    item.addEventListener("click", () => {
      this.#popover.close();
      act();
    });
    return item;
  }
}
