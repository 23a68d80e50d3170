// The one detail panel of Home: an app's facts and branches, and its README. Reads that
// settle after the panel moved on (another page, another app, closed) are dropped.

import { element, spinner, userText } from "../common/dom.js";
import { Person } from "../common/person.js";
import { StoredSize } from "../common/stored-size.js";
import { Alert } from "../components/alert.js";
import { Chip } from "../components/chip.js";
import { DetailList } from "../components/detail-list.js";
import { DetailSection } from "../components/detail-section.js";
import { renderMarkdown } from "../components/markdown.js";
import { ResourceBadge } from "../components/resource-badge.js";
import { SidePanel } from "../components/side-panel.js";
import { StatusBadge } from "../components/status-badge.js";
import { AppFacts } from "./app-facts.js";
import { AppStatus } from "./app-status.js";

const TABS = [{ key: "details", label: "Details" }, { key: "about", label: "About" }];
const DEFAULT_BRANCH_TIP = "The version everyone opening this app sees. "
  + "Work done on another branch shows up here once it has been merged.";
const OTHER_BRANCHES_TIP = "A branch is someone's own copy of this app, usually still being worked on. "
  + "What it shows may be unfinished.";

const FACT_VALUES = {
  text: (value) => userText("span", "app-details-text", value),
  status: (status) => new StatusBadge({ label: status.label, tone: status.tone, busy: status.busy, title: status.description }).element,
  role: (role) => ResourceBadge.role(role).element,
  user: (label) => ResourceBadge.user(label).element,
  problem: (value) => userText("span", "app-details-text app-details-problem", value),
};

function muted(text) {
  return element("span", "muted", text);
}

export class AppDetails {
  static create({ storage, readme, branches, thumbnails, onOpen }) {
    return new AppDetails({ storage, readme, branches, thumbnails, onOpen });
  }

  #readme;
  #branches;
  #thumbnails;
  #onOpen;
  #panel;
  #app = null;
  #tab = "details";
  // The newest page: every tab shown and every close moves it on.
  #page = 0;

  constructor({ storage, readme, branches, thumbnails, onOpen }) {
    this.#readme = readme;
    this.#branches = branches;
    this.#thumbnails = thumbnails;
    this.#onOpen = onOpen;
    this.#panel = new SidePanel({
      id: "app-details",
      title: "Details",
      width: new StoredSize({ storage, key: "tolvane-details-width", fallback: 420, min: 320, max: 760 }),
      tabs: TABS,
      onTab: (key) => this.showTab(key),
      onClose: () => {
        this.#page += 1;
      },
    });
  }

  open(app, { opener = null, tab = null } = {}) {
    this.#app = app;
    const picture = element("div", "thumb app-details-thumb");
    this.#thumbnails.into(picture, app);
    this.#panel.says(app.project ?? "", { mark: picture });
    this.#panel.offers(app.has_readme ? ["details", "about"] : ["details"]);
    this.#panel.open(opener ? { opener } : {});
    this.showTab(app.has_readme ? (tab ?? this.#tab) : "details");
  }

  showTab(key) {
    const page = ++this.#page;
    this.#tab = key;
    this.#panel.showing(key);
    this.#panel.show(key === "about" ? this.#aboutPage(this.#app, page) : this.#detailsPage(this.#app, page));
  }

  close() {
    this.#panel.close();
  }

  #isShown(page) {
    return page === this.#page;
  }

  #detailsPage(app, page) {
    const facts = new DetailList();
    for (const { label, shown, value } of AppFacts.of(app)) {
      facts.add({ label, value: FACT_VALUES[shown](value) });
    }
    const held = element("div", "app-details-page");
    held.append(facts.element);
    // An app that cannot be read is not asked for its branches.
    if (app.git_enabled && AppStatus.of(app).readable) {
      held.append(this.#gitSection(app, page));
    }
    return held;
  }

  #gitSection(app, page) {
    const section = new DetailSection({ title: "Git", description: "The branches this app can be opened on." });
    const list = new DetailList();
    const standing = app.default_branch ? this.#branchChip(app, app.default_branch) : muted("Not named");
    list.add({ label: "Default branch", value: standing, info: DEFAULT_BRANCH_TIP });
    const others = element("div", "app-details-branches");
    others.append(spinner({ large: false }));
    list.add({ label: "Other branches", value: others, info: OTHER_BRANCHES_TIP });
    section.append(list.element);
    this.#branches.of(app.project).then((branches) => {
      if (this.#isShown(page)) {
        const chips = branches.map((branch) => this.#branchChip(app, branch.name, { holder: branch.belongs_to }));
        others.replaceChildren(...(chips.length > 0 ? chips : [muted("None")]));
      }
    }, (failure) => {
      if (this.#isShown(page)) {
        others.replaceChildren(new Alert().says(failure, "The branches could not be listed."));
      }
    });
    return section.element;
  }

  // holder: undefined for a branch nobody holds, else whom it belongs to (null: someone not shown).
  #branchChip(app, branch, { holder = undefined } = {}) {
    const held = holder !== undefined;
    const opens = `Open ${app.project} on ${branch}`;
    const title = held ? `This branch ${Person.belongs(holder)}. ${opens}` : opens;
    const chip = new Chip({
      mark: "icon-git-branch",
      label: branch,
      then: "icon-eye",
      note: held ? "icon-info" : null,
      title,
      name: held ? `${branch} — ${title}` : null,
      literal: true,
      onAct: () => this.#openOn(app, branch),
    });
    return chip.element;
  }

  async #openOn(app, branch) {
    if (await this.#onOpen(app.project, app.name, branch, app)) {
      // The keyboard goes with the app.
      this.#panel.close({ refocus: false });
    }
  }

  #aboutPage(app, page) {
    const held = element("div", "app-details-about");
    const waiting = element("div", "app-details-waiting");
    waiting.append(spinner());
    held.append(waiting);
    const pending = this.#readme.of(app) ?? Promise.resolve(null);
    pending.then((text) => {
      if (!this.#isShown(page)) {
        return;
      }
      if (!text) {
        held.replaceChildren(muted("No description available for this app."));
        return;
      }
      const readme = element("div", "md md-compact");
      readme.append(renderMarkdown(text));
      held.replaceChildren(readme);
    }, (failure) => {
      if (this.#isShown(page)) {
        held.replaceChildren(new Alert().says(failure, "The description could not be read."));
      }
    });
    return held;
  }
}
