// A few settings behind one button, each a row of choices.

import { menuTrigger } from "./action-menu.js";
import { Popover } from "./popover.js";
import { SegmentedChoice } from "./segmented.js";

export class SettingsMenu {
  #popover = new Popover({ className: "floating-panel settings-menu", align: "end" });
  #choices = [];

  constructor({ mount, label, iconId = "icon-sliders", settings }) {
    for (const setting of settings) {
      const heading = document.createElement("div");
      heading.className = "menu-section-label";
      heading.textContent = setting.label;
      const choice = new SegmentedChoice(setting);
      this.#choices.push(choice);
      this.#popover.element.append(heading, choice.element);
    }
    const trigger = menuTrigger({ label, iconId });
    trigger.addEventListener("click", () => {
      if (this.#popover.holds(trigger)) {
        this.#popover.close();
        return;
      }
      // A choice made elsewhere (a theme chosen in the profile menu) shows here too.
      this.#choices.forEach((choice) => choice.reflect());
      this.#popover.open(trigger);
    });
    mount.append(trigger);
  }

  close() {
    this.#popover.close();
  }
}
