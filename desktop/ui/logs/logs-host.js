// Where the log viewer is shown: a tab once the shell is up, else a panel over the
// whole window. Only one view exists at a time, since its element ids are fixed.

export class LogsHost {
  #document;
  #tabs;
  #tabKey;
  #panel;
  #mount;
  #shellUp;
  #create;
  #tab = null;
  #standalone = null;

  constructor({ document, tabs, tabKey, panel, mount, back, shellUp, create }) {
    this.#document = document;
    this.#tabs = tabs;
    this.#tabKey = tabKey;
    this.#panel = panel;
    this.#mount = mount;
    this.#shellUp = shellUp;
    this.#create = create;
    back.addEventListener("click", () => this.dismiss());
  }

  open() {
    if (this.#shellUp()) {
      this.#openTab();
    } else {
      this.#openStandalone();
    }
  }

  dismiss() {
    this.#panel.hidden = true;
    this.#standalone?.close();
    this.#standalone?.element.remove();
    this.#standalone = null;
  }

  #seen() {
    return this.#document.visibilityState === "visible";
  }

  #openTab() {
    this.dismiss();
    if (!this.#tab) {
      this.#tab = this.#create({ visible: () => this.#tabs.active === this.#tabKey && this.#seen() });
    }
    const tab = this.#tab;
    this.#tabs.show({
      key: this.#tabKey,
      label: "Logs",
      build: () => tab.element,
      refresh: () => tab.refresh(),
      release: () => {
        tab.close();
        if (this.#tab === tab) {
          this.#tab = null;
        }
      },
    });
    tab.open();
  }

  #openStandalone() {
    if (!this.#standalone) {
      this.#standalone = this.#create({ visible: () => !this.#panel.hidden && this.#seen() });
      this.#standalone.element.classList.add("active");
      this.#mount.append(this.#standalone.element);
    }
    this.#panel.hidden = false;
    this.#standalone.open();
  }
}
