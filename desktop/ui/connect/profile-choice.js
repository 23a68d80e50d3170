// The connect screen's profile picker: each profile with its address and badges, and a
// "…" menu of what can be done with a profile, beside the picker and on each row.

import { element } from "../common/dom.js";
import { withoutUserinfo } from "../common/userinfo.js";
import { Avatar } from "../components/avatar.js";
import { Dropdown } from "../components/dropdown.js";
import { StatusBadge } from "../components/status-badge.js";
import { ConnectionIdentity } from "../shell/connection-identity.js";

const STALE_NOTE = "No sign-in on this machine. Sign in again to use it.";

function badgeOf(profile) {
  if (profile.stale) {
    return new StatusBadge({ label: "Signed out", tone: "muted", title: "It has no sign-in on this machine" });
  }
  if (profile.isDefault) {
    return new StatusBadge({ label: "Default", tone: "muted", title: "The profile the next launch resumes" });
  }
  return null;
}

// "…" alone names nothing to a reader who cannot see which profile it stands beside.
const actionsLabel = (name) => (name ? `Actions for ${name}` : "Profile actions");

export class ProfileChoice {
  #actions;
  #onEdit;
  #onForget;
  #picker;
  #menuButton;
  #note = element("p", "muted profile-note");

  constructor({ actions, onChoose, onEdit, onForget }) {
    this.#actions = actions;
    this.#onEdit = onEdit;
    this.#onForget = onForget;
    this.#menuButton = actions.trigger("Profile actions", () => this.#itemsFor(this.value));
    this.#menuButton.id = "profile-actions";
    this.#picker = new Dropdown({ id: "profile", label: "Profile", onChoose, beside: this.#menuButton });
    this.#note.hidden = true;
    this.element = element("div", "profile-choice");
    this.element.append(this.#picker.element, this.#note);
  }

  show(options, chosen) {
    this.#picker.offer(options.profiles.map((profile) => this.#option(profile)), chosen);
  }

  reflect(step) {
    this.#note.textContent = step.stale ? STALE_NOTE : "";
    this.#note.hidden = !step.stale;
    const label = actionsLabel(this.value);
    this.#menuButton.title = label;
    this.#menuButton.setAttribute("aria-label", label);
  }

  get value() {
    return this.#picker.value;
  }

  get isOpen() {
    return this.#picker.isOpen || this.#actions.isOpen;
  }

  busy(working) {
    this.#picker.disabled = working;
    this.#menuButton.disabled = working;
    if (working) {
      this.#picker.close();
      this.#actions.close();
    }
  }

  focus() {
    this.#picker.focus();
  }

  #option(profile) {
    const { name, endpoint, stale } = profile;
    const { initials } = new ConnectionIdentity({ endpoint: endpoint ?? "", profile: name });
    return {
      value: name,
      label: name,
      note: endpoint ? withoutUserinfo(endpoint) : "No sign-in on this machine",
      mark: () => new Avatar({ initials, size: "md", muted: stale }).element,
      badge: () => badgeOf(profile)?.element ?? null,
      listAction: () => this.#actions.trigger(actionsLabel(name), this.#itemsFor(name), { role: "menuitem" }),
    };
  }

  #itemsFor(name) {
    if (!name) {
      return [];
    }
    return [
      { label: "Edit", iconId: "icon-pencil", act: () => this.#onEdit(name) },
      { label: "Forget", iconId: "icon-x", act: () => this.#onForget(name) },
    ];
  }
}
