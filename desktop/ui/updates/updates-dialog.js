// The Software update dialog: the offer of the newest state, redrawn at every change,
// and what its one action starts. Closing it stops nothing.

import { UpdateOffer } from "./update-offer.js";
import { UpdatePanel } from "./update-panel.js";

export class UpdatesDialog {
  #status;
  #modal;
  #appTabs;
  #formatTime;
  #panel;

  constructor({ status, modal, appTabs, formatTime, now = undefined }) {
    this.#status = status;
    this.#modal = modal;
    this.#appTabs = appTabs;
    this.#formatTime = formatTime;
    this.#panel = new UpdatePanel({ onAction: (kind) => this.#act(kind), onLater: () => modal.close(), now });
    modal.says("Software update");
    modal.show(this.#panel.element);
    this.#redraw();
    status.onChange(() => this.#redraw());
  }

  // The desktop program takes no check while one runs or an update is under way: opening then shows where it got to.
  open() {
    this.#redraw();
    if (!this.#modal.isOpen) {
      this.#modal.open();
    }
    this.#status.check();
  }

  #redraw() {
    this.#panel.show(UpdateOffer.of(this.#status.latest, { openApps: this.#appTabs(), formatTime: this.#formatTime }));
  }

  #act(kind) {
    if (kind === "check" || kind === "retry") {
      this.#status.check();
    } else if (kind === "download") {
      this.#status.download();
    } else if (kind === "install") {
      this.#status.install();
    }
  }
}
