// The one-button theme control of the connect screen.

import { icon, setIcon } from "../common/dom.js";
import { Theme } from "./theme.js";

const SAID = { system: "Theme: follow the system", light: "Theme: light", dark: "Theme: dark" };

export class ThemeToggle {
  #button = document.createElement("button");
  #icon = icon("icon-monitor", "theme-toggle-icon");
  #shown = "system";

  constructor({ mount, onChoose }) {
    this.#button.type = "button";
    this.#button.id = "theme-toggle";
    this.#button.className = "theme-toggle";
    this.#button.append(this.#icon);
    // The button itself changes only when the choice comes back through reflect.
    this.#button.addEventListener("click", () => onChoose(this.#following()));
    mount.replaceWith(this.#button);
    this.reflect("system");
  }

  get element() {
    return this.#button;
  }

  reflect(preference) {
    const choice = Theme.CHOICES.find((offered) => offered.value === preference) ?? Theme.CHOICES[0];
    this.#shown = choice.value;
    setIcon(this.#icon, choice.iconId);
    this.#button.title = SAID[choice.value];
    this.#button.setAttribute("aria-label", SAID[choice.value]);
  }

  #following() {
    const at = Theme.PREFERENCES.indexOf(this.#shown);
    return Theme.PREFERENCES[(at + 1) % Theme.PREFERENCES.length];
  }
}
