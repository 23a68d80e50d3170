// The page's theme: light, dark or whatever the operating system says, kept across
// launches and pushed to the app frames, which cannot read the page's storage.

import { StoredPreference } from "../common/stored-preference.js";

const DARK_SCHEME = "(prefers-color-scheme: dark)";

function darkSchemeQuery() {
  return typeof globalThis.matchMedia === "function" ? globalThis.matchMedia(DARK_SCHEME) : null;
}

export class Theme {
  static CHOICES = Object.freeze([
    Object.freeze({ value: "system", label: "Auto", iconId: "icon-monitor" }),
    Object.freeze({ value: "light", label: "Light", iconId: "icon-sun" }),
    Object.freeze({ value: "dark", label: "Dark", iconId: "icon-moon" }),
  ]);

  static PREFERENCES = Object.freeze(Theme.CHOICES.map((choice) => choice.value));

  #stored;
  #hasFrames;
  #onChange;
  #media;

  static stored({ storage, hasFrames, onChange, media }) {
    const stored = new StoredPreference({ storage, key: "tolvane-theme", choices: Theme.PREFERENCES });
    return new Theme({ stored, hasFrames, onChange, media });
  }

  constructor({ stored, hasFrames = () => false, onChange = () => {}, media = darkSchemeQuery() }) {
    this.#stored = stored;
    this.#hasFrames = hasFrames;
    this.#onChange = onChange;
    this.#media = media;
  }

  get preference() {
    return this.#stored.value;
  }

  get resolved() {
    const preference = this.preference;
    if (preference !== "system") {
      return preference;
    }
    return this.#media?.matches ? "dark" : "light";
  }

  apply() {
    const theme = this.resolved;
    document.documentElement.dataset.theme = theme;
    Theme.#tellWindow();
    this.#onChange(this.preference);
    if (this.#hasFrames()) {
      Theme.#tellFrames(theme);
    }
  }

  choose(preference) {
    this.#stored.choose(preference);
    this.apply();
  }

  // The desktop program draws its menu bar in the colour the page names as its theme's.
  static #tellWindow() {
    let meta = document.querySelector('meta[name="theme-color"]');
    if (!meta) {
      meta = document.createElement("meta");
      meta.name = "theme-color";
      document.head.append(meta);
    }
    meta.content = getComputedStyle(document.documentElement).getPropertyValue("--bg").trim();
  }

  static #tellFrames(theme) {
    for (const frame of document.querySelectorAll(".tabview iframe")) {
      try {
        // Each app has a loopback origin of its own, and a theme is not worth a narrower target.
        frame.contentWindow?.postMessage({ type: "tolvane-theme", theme }, "*");
      } catch {
        // A frame not ready or already gone is skipped; the others still hear.
      }
    }
  }
}
