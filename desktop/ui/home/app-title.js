// An app's title: its project's name, cut where it does not fit, the app's file when it is not the
// project's default one (so apps of one project tell apart), and the marks of its state, never cut.

import { element, userText } from "../common/dom.js";

const DEFAULT_FILE = "index.html";

export class AppTitle {
  #actions;

  constructor({ actions }) {
    this.#actions = actions;
  }

  build(app) {
    const title = element("span", "app-title");
    title.append(userText("span", "app-title-name entry-name", app.project ?? ""));
    if (app.name && app.name !== DEFAULT_FILE) {
      title.append(userText("span", "app-title-file", app.name));
    }
    const marks = [this.#actions.gitMark(app), this.#actions.statusBadge(app)].filter(Boolean);
    if (marks.length > 0) {
      const held = element("span", "app-title-marks");
      held.append(...marks);
      title.append(held);
    }
    return title;
  }
}
