// A search box with a funnel beside it; behind the funnel, a menu of facets whose values are ticked.

import { element as text, icon } from "../common/dom.js";
import { Checkbox } from "./checkbox.js";
import { Popover } from "./popover.js";

function plainButton(className) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  return button;
}

function menuItem(className, role = "menuitem") {
  const button = plainButton(className);
  button.setAttribute("role", role);
  return button;
}

export class FilterSearch {
  static NARROWS_ABOVE = 5;

  #onChoose;
  #onClear;
  #box = document.createElement("input");
  #funnel = plainButton("ghost filter-search-funnel");
  #count = text("span", "filter-search-count", "");
  #popover;
  #facets = [];
  #ticked = new Map();
  #looking = null;
  #narrowedTo = "";

  constructor({ mount, label, placeholder, onSearch, onChoose, onClear }) {
    this.#onChoose = onChoose;
    this.#onClear = onClear;
    this.element = document.createElement("div");
    this.element.className = "filter-search";
    this.#box.type = "search";
    this.#box.className = "filter-search-input";
    this.#box.placeholder = placeholder;
    this.#box.setAttribute("aria-label", label);
    this.#box.addEventListener("input", () => onSearch(this.#box.value));
    this.#funnel.title = "Filter apps";
    this.#funnel.setAttribute("aria-label", "Filter apps");
    this.#funnel.setAttribute("aria-haspopup", "menu");
    this.#funnel.setAttribute("aria-expanded", "false");
    this.#funnel.append(icon("icon-filter", "filter-search-funnel-icon"), this.#count);
    this.#funnel.addEventListener("click", () => this.#funnelPressed());
    this.element.append(icon("icon-search", "filter-search-icon"), this.#box, this.#funnel);
    mount.append(this.element);
    this.#popover = new Popover({
      className: "floating-panel context-menu filter-search-menu",
      align: "end",
      onClose: () => {
        this.#looking = null;
        this.#narrowedTo = "";
      },
    });
    this.#showFunnel();
  }

  get narrowing() {
    return [...this.#ticked.values()].filter((values) => values.size > 0).length;
  }

  offers(facets) {
    this.#facets = facets;
    for (const [id, ticked] of this.#ticked) {
      if (ticked.size === 0) {
        continue;
      }
      const facet = facets.find((offered) => offered.id === id);
      if (!facet) {
        this.#ticked.delete(id);
        this.#onChoose(id, []);
        continue;
      }
      const kept = [...ticked].filter((value) => facet.options.some((option) => option.value === value));
      if (kept.length !== ticked.size) {
        this.#ticked.set(id, new Set(kept));
        this.#onChoose(id, kept);
      }
    }
    this.#showFunnel();
    this.#redrawIfOpen();
  }

  reset() {
    this.#box.value = "";
    this.#ticked.clear();
    this.#showFunnel();
    this.#redrawIfOpen();
  }

  #showFunnel() {
    const narrowing = this.narrowing;
    this.#count.textContent = String(narrowing);
    this.#count.hidden = narrowing === 0;
    this.#funnel.classList.toggle("filter-search-funnel-on", narrowing > 0);
  }

  #funnelPressed() {
    if (this.#popover.holds(this.#funnel)) {
      this.#popover.close();
      return;
    }
    this.#looking = null;
    this.#draw();
    this.#popover.open(this.#funnel);
    this.#focusFirst();
  }

  #redrawIfOpen() {
    if (this.#popover.isOpen) {
      this.#draw();
    }
  }

  #focusFirst() {
    this.#popover.element.querySelector('[role^="menuitem"]')?.focus();
  }

  #draw() {
    const view = this.#looking ? this.#valueView(this.#looking) : this.#facetList();
    this.#popover.element.replaceChildren(...view.nodes);
    this.#popover.refit();
    return view;
  }

  #facetList() {
    const nodes = this.#facets.map((facet) => {
      const item = menuItem("filter-search-category");
      item.append(document.createTextNode(facet.label));
      const ticked = this.#ticked.get(facet.id)?.size ?? 0;
      if (ticked > 0) {
        item.append(text("span", "filter-search-badge", String(ticked)));
      }
      item.append(icon("icon-chevron-right"));
      item.addEventListener("click", () => this.#lookAt(facet));
      return item;
    });
    if (this.narrowing > 0) {
      const clear = menuItem("filter-search-clear");
      clear.textContent = "Clear all filters";
      clear.addEventListener("click", () => this.#clearAll());
      nodes.push(clear);
    }
    return { nodes };
  }

  #lookAt(facet) {
    this.#looking = facet;
    this.#narrowedTo = "";
    this.#draw();
    this.#focusFirst();
  }

  #clearAll() {
    this.#ticked.clear();
    this.#showFunnel();
    this.#draw();
    this.#onClear();
  }

  #valueView(facet) {
    const back = menuItem("filter-search-back");
    back.append(icon("icon-chevron-left"), document.createTextNode(facet.label));
    back.addEventListener("click", () => {
      this.#looking = null;
      this.#draw();
      this.#focusFirst();
    });
    const nodes = [back];
    let narrower = null;
    if (facet.options.length > FilterSearch.NARROWS_ABOVE) {
      narrower = this.#narrower(facet);
      nodes.push(narrower);
    }
    const wanted = this.#narrowedTo.trim().toLowerCase();
    const shown = facet.options.filter((option) => option.label.toLowerCase().includes(wanted));
    const items = new Map(shown.map((option) => [option.value, this.#valueItem(facet, option)]));
    nodes.push(...items.values());
    if (shown.length === 0) {
      nodes.push(text("p", "filter-search-nothing muted", `No ${facet.noun} matches what you are looking for.`));
    }
    return { nodes, items, narrower };
  }

  #narrower(facet) {
    const box = document.createElement("input");
    box.type = "search";
    box.className = "filter-search-narrower";
    box.placeholder = `Search ${facet.noun}…`;
    box.setAttribute("aria-label", `Search ${facet.noun}`);
    box.value = this.#narrowedTo;
    box.addEventListener("input", () => {
      this.#narrowedTo = box.value;
      const { narrower } = this.#draw();
      narrower.focus();
      narrower.setSelectionRange(narrower.value.length, narrower.value.length);
    });
    return box;
  }

  #valueItem(facet, option) {
    const ticked = this.#ticked.get(facet.id)?.has(option.value) ?? false;
    const item = menuItem("filter-search-value", "menuitemcheckbox");
    item.dataset.value = option.value;
    item.setAttribute("aria-checked", String(ticked));
    const box = new Checkbox();
    box.reflect(ticked);
    item.append(box.element);
    if (option.iconId) {
      item.append(icon(option.iconId, "filter-search-value-icon"));
    }
    item.append(document.createTextNode(option.label));
    item.addEventListener("click", () => this.#toggle(facet, option.value));
    return item;
  }

  #toggle(facet, value) {
    const ticked = this.#ticked.get(facet.id) ?? new Set();
    if (ticked.has(value)) {
      ticked.delete(value);
    } else {
      ticked.add(value);
    }
    this.#ticked.set(facet.id, ticked);
    this.#showFunnel();
    this.#draw().items.get(value)?.focus();
    this.#onChoose(facet.id, [...ticked]);
  }
}
