// Puts text where the reader can paste it, through the asynchronous clipboard or,
// failing that, through a selection and the document's copy command.

export class Clipboard {
  #clipboard;

  constructor({ clipboard = globalThis.navigator?.clipboard ?? null } = {}) {
    this.#clipboard = clipboard;
  }

  async write(text) {
    try {
      await this.#clipboard.writeText(text);
      return true;
    } catch {
      return Clipboard.#copyThroughSelection(text);
    }
  }

  static #copyThroughSelection(text) {
    const box = document.createElement("textarea");
    box.value = text;
    box.setAttribute("readonly", "");
    box.style.position = "fixed";
    box.style.opacity = "0";
    try {
      document.body.append(box);
      box.select();
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      box.remove();
    }
  }
}
