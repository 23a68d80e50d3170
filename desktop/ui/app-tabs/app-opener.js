// Opens an app in a tab of its own: asks where it is served, frames it, and keeps a way to
// ask again after a restart or a role move, when the old address is refused.

import { Problem } from "../common/problem.js";
import { FramedTab } from "../shell/framed-tab.js";
import { AppTab } from "./app-tab.js";
import { BranchBanner } from "./branch-banner.js";

export class AppOpener {
  #urls;
  #tabs;
  #market;
  #roleMoves;
  #details;
  #say;
  #record;
  // Opens whose address is being asked for, by tab key: a press while one runs joins it.
  #pending = new Map();

  // roleMoves(): how many times the connection has moved into another role; details(app): shows its detail page.
  constructor({ urls, tabs, market, roleMoves, details, say, record }) {
    this.#urls = urls;
    this.#tabs = tabs;
    this.#market = market;
    this.#roleMoves = roleMoves;
    this.#details = details;
    this.#say = say;
    this.#record = record;
  }

  // Answers whether a tab was opened. A tab already open keeps its document and is only brought forward.
  open(project, name, branch = null, app = null) {
    const tab = new AppTab({ project, name, branch, standing: app?.default_branch ?? null });
    if (!this.#pending.has(tab.key)) {
      this.#pending.set(tab.key, this.#opened(tab, app).finally(() => this.#pending.delete(tab.key)));
    }
    return this.#pending.get(tab.key);
  }

  async #opened(tab, app) {
    const { project, name } = tab;
    const moves = this.#roleMoves();
    // The record the tab was opened with stands for the app only while no role move has happened.
    const appNow = () => this.#market.appOf(project, name) ?? (this.#roleMoves() === moves ? app : null);
    this.#say(`Opening ${tab.label}…`, { loading: true });
    try {
      const served = await this.#urls.of(project, name, tab.branch);
      this.#show(tab, served, appNow);
    } catch (failure) {
      this.#say(`Could not open ${tab.label}: ${Problem.saying(failure)}`, { isError: true });
      return false;
    }
    this.#say(null);
    this.#tabs.focusActive();
    return true;
  }

  #show(tab, served, appNow) {
    let framed = null;
    const repoint = this.#repointer(tab, () => framed);
    this.#tabs.show({
      key: tab.key,
      label: tab.label,
      title: tab.key,
      app: { project: tab.project, name: tab.name },
      build: () => {
        framed = FramedTab.userApp(tab.key, served.url, {
          onLoadFailed: () => this.#record(`could not load ${tab.key}: no page came from the local server`),
        });
        if (tab.branch) {
          framed.says(new BranchBanner({
            branch: tab.branch,
            standing: tab.standing,
            belongsTo: served.belongsTo,
            onDefault: () => this.open(tab.project, tab.name, null, appNow()),
          }).element);
        }
        return framed.element;
      },
      refresh: () => (framed.isBlank ? repoint() : framed.reload()),
      framed: () => framed,
      owns: (source) => framed.isAppWindow(source),
      details: () => {
        const app = appNow();
        if (app) {
          this.#details(app);
        }
      },
      repoint,
    });
  }

  // Each call is a new ask; only the newest one's answer moves the frame.
  #repointer(tab, framed) {
    let newest = 0;
    return async () => {
      const ask = ++newest;
      try {
        const { url } = await this.#urls.of(tab.project, tab.name, tab.branch);
        if (ask === newest) {
          framed().point(url);
        }
      } catch (failure) {
        this.#record(`could not re-open ${tab.key}: ${Problem.saying(failure)}`);
        if (ask === newest) {
          framed().notReloaded();
        }
      }
    };
  }
}
