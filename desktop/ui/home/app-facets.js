// The facets that narrow Home, built from the apps on screen so a choice never narrows to nothing.

import { Person } from "../common/person.js";
import { SortOrder } from "../common/sort-order.js";
import { ResourceBadge } from "../components/resource-badge.js";

const OWNER = { id: "owner", label: "Owner", noun: "owner" };
const CREATED = { id: "created", label: "Created by", noun: "creator" };

export class AppFacets {
  static ownerOf(app) {
    return app.owner_role?.name ?? "";
  }

  static creatorOf(app) {
    return Person.label(app.created_by) ?? "";
  }

  static valuesOf(app, id) {
    if (id === OWNER.id) {
      return [AppFacets.ownerOf(app)];
    }
    if (id === CREATED.id) {
      return [AppFacets.creatorOf(app)];
    }
    return [];
  }

  static of(apps) {
    return [AppFacets.#owners(apps), AppFacets.#creators(apps)].filter((facet) => facet.options.length > 0);
  }

  static #owners(apps) {
    const roles = new Map();
    for (const app of apps) {
      if (app.owner_role?.name && !roles.has(app.owner_role.name)) {
        roles.set(app.owner_role.name, app.owner_role);
      }
    }
    const options = [...roles.values()]
      .sort((one, two) => SortOrder.compare(one.name, two.name))
      .map((role) => ({ value: role.name, label: role.name, iconId: ResourceBadge.roleIcon(role) }));
    if (apps.some((app) => !AppFacets.ownerOf(app))) {
      options.push({ value: "", label: "No owner", iconId: null });
    }
    return { ...OWNER, options };
  }

  static #creators(apps) {
    const people = new Map();
    for (const app of apps) {
      const label = AppFacets.creatorOf(app);
      if (label && !people.has(label)) {
        people.set(label, app.created_by);
      }
    }
    const options = [...people.entries()]
      .sort(([, one], [, two]) => SortOrder.compare(Person.sortKey(one), Person.sortKey(two)))
      .map(([label]) => ({ value: label, label, iconId: ResourceBadge.USER_ICON }));
    if (apps.some((app) => !AppFacets.creatorOf(app))) {
      options.push({ value: "", label: "Not known", iconId: null });
    }
    return { ...CREATED, options };
  }
}
