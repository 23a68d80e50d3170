// What a move into another role does to the views: cover them at once, end every app
// page of the role left, reload Home and the app tabs, close the tabs the new role
// cannot see, and uncover step by step, each step bounded in time.

import { RoleChange } from "./role-change.js";

export const LOADER_LIMIT_MS = 15000;
// The desktop program tells of a move before it answers the switch, but over another path.
export const ANSWER_AHEAD_MS = 500;
export const SWITCH_UNANSWERED_MS = 480000;

const PAGE_AFTER = (milliseconds, run) => setTimeout(run, milliseconds);

export class RoleMoveViews {
  #tabs;
  #coverHome;
  #readHome;
  #market;
  #say;
  #after;
  #switchRunning = false;
  #latestMove = null;
  #latestWait = null;

  constructor({ tabs, coverHome, readHome, market, say, after = PAGE_AFTER }) {
    this.#tabs = tabs;
    this.#coverHome = coverHome;
    this.#readHome = readHome;
    this.#market = market;
    this.#say = say;
    this.#after = after;
  }

  switchStarted() {
    this.#switchRunning = true;
    this.#tabs.cover();
    this.#coverHome(true);
    this.#wait(SWITCH_UNANSWERED_MS);
  }

  switchRefused() {
    if (!this.#switchRunning) {
      return;
    }
    this.#switchRunning = false;
    this.#latestWait = null;
    if (this.#latestMove) {
      this.#goOn();
      return;
    }
    this.#tabs.uncover();
    this.#coverHome(false);
  }

  switchAnswered() {
    if (!this.#switchRunning) {
      return;
    }
    this.#switchRunning = false;
    if (this.#latestMove) {
      this.#goOn();
      return;
    }
    // No move heard: the session may have been in that role already.
    this.#wait(ANSWER_AHEAD_MS);
  }

  moved({ roleName, said = null }) {
    this.#switchRunning = false;
    const move = { roleName, said, homeRead: false, appsAnswered: false, newPagesHeld: true };
    this.#latestMove = move;
    // One origin serves every role: the old pages die before a new address is even asked for.
    this.#tabs.roleLeft();
    this.#tabs.repoint();
    this.#coverHome(true);
    this.#wait(LOADER_LIMIT_MS);
    Promise.resolve().then(() => this.#readHome()).catch(() => {}).then(() => {
      move.homeRead = true;
      this.#endHomeLoaderIfDone();
    });
  }

  appsRead() {
    const move = this.#latestMove;
    if (!move || move.appsAnswered || this.#switchRunning || !this.#market.answered) {
      return;
    }
    move.appsAnswered = true;
    const closed = this.#tabs.closeAppsWhere((app) => this.#market.hasLeftOut(app.project, app.name));
    if (closed.length > 0) {
      this.#sayClosed(move, closed);
    }
    this.#endHomeLoaderIfDone();
    if (move.newPagesHeld) {
      this.#revealNewPages(move);
    }
  }

  left() {
    this.#switchRunning = false;
    this.#latestMove = null;
    this.#latestWait = null;
    this.#tabs.revealNewPages();
    this.#tabs.notReloaded();
    this.#tabs.uncover();
    this.#coverHome(false);
  }

  // A switch answered over a move not yet settled: the read that landed meanwhile counts now.
  #goOn() {
    this.#wait(LOADER_LIMIT_MS);
    this.#endHomeLoaderIfDone();
    this.appsRead();
  }

  // Everything still true in one line, so the read's own problem is not lost.
  #sayClosed(move, labels) {
    const withSummary = this.#market.unreadable.length > 0;
    const parts = [move.said, RoleChange.closedSentence(labels, move.roleName), withSummary ? this.#market.summary : null];
    this.#say(parts.filter(Boolean).join(" "), { isError: withSummary });
  }

  #endHomeLoaderIfDone() {
    const move = this.#latestMove;
    if (!this.#switchRunning && move && move.homeRead && move.appsAnswered) {
      this.#coverHome(false);
    }
  }

  #revealNewPages(move) {
    move.newPagesHeld = false;
    this.#tabs.revealNewPages();
    this.#wait(LOADER_LIMIT_MS);
  }

  #wait(milliseconds) {
    const wait = {};
    this.#latestWait = wait;
    this.#after(milliseconds, () => {
      if (wait === this.#latestWait) {
        this.#waitEnded();
      }
    });
  }

  #waitEnded() {
    this.#latestWait = null;
    if (this.#switchRunning) {
      // Shown blank rather than as a page of the role left; Home has no such state.
      this.#tabs.roleLeft();
      this.#tabs.notReloaded();
      return;
    }
    const move = this.#latestMove;
    if (move?.newPagesHeld) {
      this.#coverHome(false);
      this.#revealNewPages(move);
      return;
    }
    this.#tabs.notReloaded();
    this.#tabs.uncover();
    this.#coverHome(false);
  }
}
