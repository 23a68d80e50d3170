// The Settings tab: what this machine may do for every app and tool of the product on
// it, as two switches the local server keeps, and where its files are.

import { Clipboard } from "../common/clipboard.js";
import { element } from "../common/dom.js";
import { Problem } from "../common/problem.js";
import { DetailList } from "../components/detail-list.js";
import { DetailSection } from "../components/detail-section.js";
import { MachineLocations } from "./machine-locations.js";

const SWITCHES = [
  {
    field: "cache",
    label: "Store query results locally",
    info: "Keeps an encrypted copy of query results on this machine, so apps that run the same queries again load faster. Off reads fresh data from storage on every query.",
  },
  {
    field: "execution",
    label: "Local query processing",
    info: "Process queries locally to avoid cloud costs. If you can't access the data from your current location, turn this off.",
  },
];
const DENIED = "Your Tolvane account does not allow this on any machine.";
const POLICY_UNKNOWN = "Couldn't check your account's policy — it still applies to every query.";

export class MachineSettings {
  #invoke;
  #record;
  #status = null;
  #switches = new Map();
  #locations = null;
  #clipboard;
  // Reads and writes of the switches are numbered as asked; an answer older than the one shown is stale.
  #asked = 0;
  #shown = 0;

  constructor({ invoke, record, clipboard = new Clipboard() }) {
    this.#invoke = invoke;
    this.#record = record;
    this.#clipboard = clipboard;
  }

  view(tabKey) {
    const tab = element("div", "tabview settingsview");
    tab.dataset.tab = tabKey;
    const panel = element("div", "settings-panel");
    this.#status = element("p", "settings-status detail-section-extra");
    this.#status.id = "settings-status";
    this.#status.setAttribute("role", "status");
    this.#status.setAttribute("aria-live", "polite");
    const execution = new DetailSection({
      title: "Query execution", description: "Applies to every Tolvane app and tool on this machine.", extra: this.#status,
    });
    const list = new DetailList();
    this.#switches.clear();
    for (const row of SWITCHES) {
      list.add({ label: row.label, info: row.info, value: this.#switchRow(row.field), control: this.#switches.get(row.field).control })
        .dataset.field = row.field;
    }
    execution.append(list.element);
    this.#locations = new MachineLocations({ onReveal: (key) => this.#reveal(key), clipboard: this.#clipboard });
    panel.append(execution.element, this.#locations.element);
    tab.append(panel);
    return tab;
  }

  refresh({ keepStatus = false } = {}) {
    return Promise.all([this.#readSwitches(keepStatus), this.#readLocations()]);
  }

  #switchRow(field) {
    const control = element("input", "switch");
    control.type = "checkbox";
    control.id = `setting-${field}`;
    control.setAttribute("role", "switch");
    control.addEventListener("change", () => this.#changed(field, control.checked));
    const denied = element("span", "settings-denied", DENIED);
    denied.id = `setting-${field}-denied`;
    denied.hidden = true;
    this.#switches.set(field, { control, denied });
    return [control, denied];
  }

  #say(text) {
    this.#status.textContent = text;
  }

  async #readSwitches(keepStatus) {
    const ask = ++this.#asked;
    let settings;
    try {
      settings = await this.#invoke("local_settings");
    } catch (failure) {
      this.#say(Problem.saying(failure));
      return;
    }
    if (!this.#showSwitches(settings, ask)) {
      return;
    }
    if (settings.policy_known === false) {
      this.#say(POLICY_UNKNOWN);
    } else if (!keepStatus) {
      this.#say("");
    }
  }

  // Only false means off, and only false in `allowed` forbids: an absent answer allows.
  // Answers whether the answer was shown: an older one landing after a newer one is not.
  #showSwitches(settings, ask) {
    if (ask < this.#shown) {
      return false;
    }
    this.#shown = ask;
    for (const [field, { control, denied }] of this.#switches) {
      const allowed = settings.allowed?.[field] !== false;
      control.checked = allowed && settings[field] !== false;
      control.disabled = !allowed;
      denied.hidden = allowed;
    }
    return true;
  }

  // Only the field that changed is sent, so the other cannot be reset by a stale value shown here.
  async #changed(field, wanted) {
    const ask = ++this.#asked;
    let settings;
    try {
      settings = await this.#invoke("set_local_settings", { [field]: wanted });
    } catch (failure) {
      const problem = Problem.saying(failure);
      this.#say(problem);
      this.#record(`settings write failed: ${problem}`);
      // A switch is only on once the local server says so.
      await this.#readSwitches(true);
      return;
    }
    this.#showSwitches(settings, ask);
    this.#say(settings[field] === wanted ? "Saved." : "");
  }

  async #readLocations() {
    try {
      this.#locations.show(await this.#invoke("machine_locations"));
    } catch (failure) {
      this.#locations.unavailable(Problem.saying(failure));
    }
  }

  // The remark is said under the row's path, never in the switches' status line.
  async #reveal(key) {
    try {
      const { opened, exact } = await this.#invoke("reveal_location", { key });
      this.#locations.remark(key, exact ? "" : `Not created yet — opened ${opened} instead.`);
    } catch (failure) {
      this.#locations.remark(key, `Couldn't open: ${Problem.saying(failure)}`);
    }
  }
}
