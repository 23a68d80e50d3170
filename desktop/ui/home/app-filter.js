// The one narrowing rule of Home, for All apps and the launchpad alike.

import { AppFacets } from "./app-facets.js";

export class AppFilter {
  #text;
  #facets;

  constructor(text = "", facets = new Map()) {
    this.#text = text;
    this.#facets = facets;
    Object.freeze(this);
  }

  get text() {
    return this.#text;
  }

  get active() {
    return this.#needle() !== "" || this.narrowed.length > 0;
  }

  get narrowed() {
    return [...this.#facets.entries()].filter(([, values]) => values.length > 0).map(([id, values]) => ({ id, values: [...values] }));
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
    const needle = this.#needle();
    const haystack = `${app.project ?? ""}/${app.name ?? ""}`.toLowerCase();
    if (needle && !haystack.includes(needle)) {
      return false;
    }
    return this.narrowed.every(({ id, values }) => AppFacets.valuesOf(app, id).some((value) => values.includes(value)));
  }

  #needle() {
    return this.#text.trim().toLowerCase();
  }
}
