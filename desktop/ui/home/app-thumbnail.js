// An app's picture in a box the caller sizes: a tint of its own, the brand mark where it
// has no picture, and one read of the picture per record, shared by every box drawing it.

import { icon } from "../common/dom.js";

function hueOf(app) {
  const path = `${app.project ?? ""}/${app.name ?? ""}`;
  let hash = 0;
  for (let at = 0; at < path.length; at++) {
    hash = (hash * 31 + path.charCodeAt(at)) % 360;
  }
  return hash;
}

function placeholder() {
  return icon("brand-mark", "thumb-mark");
}

export class AppThumbnail {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  into(box, app) {
    box.style.setProperty("--hue", String(hueOf(app)));
    box.replaceChildren(placeholder());
    if (!app.has_thumbnail) {
      return;
    }
    app.thumbnail ??= this.#read(app);
    app.thumbnail.then((source) => {
      if (source) {
        box.replaceChildren(AppThumbnail.#image(box, source));
      }
    });
  }

  #read(app) {
    return this.#invoke("app_thumbnail", { project: app.project, name: app.name })
      .then((answer) => (typeof answer?.thumbnail === "string" ? answer.thumbnail : null), () => null);
  }

  static #image(box, source) {
    const image = document.createElement("img");
    image.alt = "";
    // A grid of pictures decodes off the page's thread rather than holding up the frame they appear in.
    image.decoding = "async";
    // A picture that does not decode is no better than none: the mark, not a broken-image glyph.
    image.addEventListener("error", () => box.replaceChildren(placeholder()), { once: true });
    image.src = source;
    return image;
  }
}
