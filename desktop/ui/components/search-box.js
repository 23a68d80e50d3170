// A search field that filters as you type, resting as an icon until used.

import { icon } from "../common/dom.js";

export class SearchBox {
  #mount;
  #field = document.createElement("input");
  #clear = document.createElement("button");
  #onSearch;

  constructor({ mount, label, placeholder, onSearch }) {
    this.#mount = mount;
    this.#onSearch = onSearch;
    this.#field.type = "search";
    this.#field.className = "search-box-input";
    this.#field.autocomplete = "off";
    this.#field.spellcheck = false;
    this.#field.placeholder = placeholder;
    this.#field.setAttribute("aria-label", label);
    this.#clear.type = "button";
    this.#clear.className = "search-box-clear";
    this.#clear.title = "Clear search";
    this.#clear.setAttribute("aria-label", "Clear search");
    this.#clear.append(icon("icon-x"));
    mount.append(icon("icon-search", "search-box-icon"), this.#field, this.#clear);
    this.#field.addEventListener("input", () => {
      this.#reflect();
      this.#onSearch(this.#field.value);
    });
    this.#clear.addEventListener("click", () => {
      this.#empty();
      this.#onSearch("");
      this.#field.focus();
    });
    this.#reflect();
  }

  reset() {
    this.#empty();
  }

  #empty() {
    this.#field.value = "";
    this.#reflect();
  }

  #reflect() {
    const filled = this.#field.value !== "";
    this.#mount.toggleAttribute("data-filled", filled);
    this.#clear.hidden = !filled;
  }
}
