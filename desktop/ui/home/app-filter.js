// The one narrowing rule of Home, for All apps and the launchpad alike.

import { AppFacets } from "./app-facets.js";

export class AppFilter {
  #text;
  #facets;
  // Worked out once: every app of a large list is matched against the same filter.
  #needle;
  #ticked;

  constructor(text = "", facets = new Map()) {
    this.#text = text;
    this.#facets = facets;
    this.#needle = text.trim().toLowerCase();
    this.#ticked = [...facets.entries()].filter(([, values]) => values.length > 0).map(([id, values]) => ({ id, values: [...values] }));
    Object.freeze(this);
  }

  get text() {
    return this.#text;
  }

  get active() {
    return this.#needle !== "" || this.#ticked.length > 0;
  }

  get narrowed() {
    return this.#ticked.map(({ id, values }) => ({ id, values: [...values] }));
  }

  withText(text) {
    return new AppFilter(text ?? "", this.#facets);
  }

  withFacet(id, values) {
    const facets = new Map(this.#facets);
    facets.set(id, [...values]);
    return new AppFilter(this.#text, facets);
  }

  withoutFacets() {
    return new AppFilter(this.#text);
  }

  matches(app) {
    if (this.#needle && !`${app.project ?? ""}/${app.name ?? ""}`.toLowerCase().includes(this.#needle)) {
      return false;
    }
    return this.#ticked.every(({ id, values }) => AppFacets.valuesOf(app, id).some((value) => values.includes(value)));
  }
}
