// The one narrowing rule of Home, for All apps and the launchpad alike.

import { AppFacets } from "./app-facets.js";

// What a search is matched against, lower-cased once per app record rather than at every keystroke.
const SEARCHED = new WeakMap();

function searchedIn(app) {
  let text = SEARCHED.get(app);
  if (text === undefined) {
    text = `${app.project ?? ""}/${app.name ?? ""}`.toLowerCase();
    SEARCHED.set(app, text);
  }
  return text;
}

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

  // Whether every app this filter matches is one `other` matches too: the same facets ticked, and a text that holds
  // the other's.
  narrows(other) {
    return other instanceof AppFilter && this.#needle.includes(other.#needle)
      && JSON.stringify(this.#ticked) === JSON.stringify(other.#ticked);
  }

  matches(app) {
    if (this.#needle && !searchedIn(app).includes(this.#needle)) {
      return false;
    }
    return this.#ticked.every(({ id, values }) => AppFacets.valuesOf(app, id).some((value) => values.includes(value)));
  }
}
