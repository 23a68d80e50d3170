// Where this installation keeps its programs, directories and files, grouped, each
// path a control that shows it in the file manager, with a copy button beside it.

import { Clipboard } from "../common/clipboard.js";
import { element } from "../common/dom.js";
import { Chip } from "../components/chip.js";
import { CopyButton } from "../components/copy-button.js";
import { DetailList } from "../components/detail-list.js";
import { DetailSection } from "../components/detail-section.js";

// The rows grouped by `group`, groups in the order they first appear, rows in answer order.
function grouped(rows) {
  const groups = new Map();
  for (const row of rows) {
    if (!groups.has(row.group)) {
      groups.set(row.group, []);
    }
    groups.get(row.group).push(row);
  }
  return groups;
}

export class MachineLocations {
  #onReveal;
  #clipboard;
  #body = element("div", "locations-groups");
  #remarks = new Map();

  constructor({ onReveal, clipboard = new Clipboard() }) {
    this.#onReveal = onReveal;
    this.#clipboard = clipboard;
    const section = new DetailSection({ title: "Locations", description: "Where Tolvane keeps its programs, config, cache and logs." });
    section.element.id = "locations";
    section.append(this.#body);
    this.element = section.element;
  }

  show(rows) {
    this.#remarks.clear();
    this.#body.replaceChildren(...[...grouped(rows)].map(([name, members]) => this.#group(name, members)));
  }

  // An empty remark hides its line; a key whose line is gone (shown again since) is ignored.
  remark(key, text) {
    const line = this.#remarks.get(key);
    if (line) {
      line.textContent = text;
      line.hidden = !text;
    }
  }

  unavailable(reason) {
    this.#remarks.clear();
    const line = element("p", "locations-status muted", `Couldn't read where things are: ${reason}`);
    line.id = "locations-status";
    this.#body.replaceChildren(line);
  }

  #group(name, rows) {
    const group = element("div", "locations-group");
    const list = new DetailList();
    for (const row of rows) {
      list.add({ label: row.label, value: this.#value(row) }).dataset.label = row.label;
    }
    group.append(element("h3", "locations-group-name", name), list.element);
    return group;
  }

  #value(row) {
    const column = element("div", "location-value");
    if (row.path) {
      const reveal = new Chip({
        mark: "reveal-mark", label: row.path, title: row.action, name: `${row.action}: ${row.path}`, literal: true,
        onAct: () => this.#onReveal(row.key),
      });
      reveal.element.classList.add("location-reveal");
      const copy = new CopyButton({ text: () => row.path, title: "Copy path", clipboard: this.#clipboard });
      copy.element.classList.add("copy-button-quiet");
      const line = element("div", "location-path");
      line.append(reveal.element, copy.element);
      column.append(line);
    }
    if (row.note) {
      column.append(element("p", "location-note", row.note));
    }
    const remark = element("p", "location-remark");
    remark.hidden = true;
    this.#remarks.set(row.key, remark);
    column.append(remark);
    return column;
  }
}
