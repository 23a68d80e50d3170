// The page script. Until the start-up is built it brings the theme in line with the
// stored preference and keeps it following the operating system.

import { el } from "./common/dom.js";
import { Theme } from "./shell/theme.js";
import { ThemeToggle } from "./shell/theme-toggle.js";

const darkScheme = matchMedia("(prefers-color-scheme: dark)");
const toggle = new ThemeToggle({ mount: el("connect-theme"), onChoose: (preference) => theme.choose(preference) });
const theme = Theme.stored({
  storage: localStorage,
  hasFrames: () => false,
  onChange: (preference) => toggle.reflect(preference),
  media: darkScheme,
});

theme.apply();
darkScheme.addEventListener("change", () => {
  if (theme.preference === "system") {
    theme.apply();
  }
});
