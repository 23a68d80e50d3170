// A resource's icon and name on one line.

import { icon } from "../common/dom.js";

export class ResourceBadge {
  static USER_ICON = "icon-user";

  static roleIcon(role) {
    return role.is_system ? "icon-shield-check" : "icon-shield-user";
  }

  static role(role) {
    return new ResourceBadge({ iconId: ResourceBadge.roleIcon(role), name: role.name });
  }

  static user(name) {
    return new ResourceBadge({ iconId: ResourceBadge.USER_ICON, name });
  }

  constructor({ iconId, name }) {
    this.element = document.createElement("span");
    this.element.className = "resource-badge";
    this.element.title = name;
    const text = document.createElement("span");
    text.className = "resource-badge-name";
    text.dir = "auto";
    text.textContent = name;
    this.element.append(icon(iconId, "resource-badge-icon"), text);
  }
}
