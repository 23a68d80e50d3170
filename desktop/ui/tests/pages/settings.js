// The Settings tab as the tab strip shows it, over the bridge, with a clipboard that
// keeps what it is given and the lines written to the desktop program's log.

import { MachineSettings } from "../../settings/machine-settings.js";
import { made } from "./page-parts.js";

const clipboard = {
  copied: [],
  write: async (text) => {
    clipboard.copied.push(text);
    return true;
  },
};
const recorded = [];
const settings = new MachineSettings({ invoke: window.__TOLVANE__.invoke, record: (message) => recorded.push(message), clipboard });
const view = settings.view("settings");
view.classList.add("active");
const panes = made("div", { className: "tabviews" }, view);
panes.style.height = "100vh";
document.getElementById("gallery").replaceWith(panes);

window.settings = { settings, recorded, clipboard };
document.body.dataset.ready = "true";
