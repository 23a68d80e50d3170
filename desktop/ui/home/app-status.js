// An app's state and its one wording, shared by every view of an app.

const STATES = {
  LOCAL: { label: "Local", tone: "muted", busy: false, quiet: true, byGit: false, description: "The project has no git repository" },
  ACTIVE: { label: "Active", tone: "success", busy: false, quiet: true, byGit: true, description: "The project is ready" },
  ERROR: { label: "Error", tone: "error", busy: false, quiet: false, byGit: true, description: "The project reports an error" },
  PENDING: { label: "Pending", tone: "progress", busy: true, quiet: false, byGit: true, description: "The project is being set up" },
  CLONING: { label: "Cloning", tone: "progress", busy: true, quiet: false, byGit: true, description: "The project's git repository is being cloned" },
  SYNCING: { label: "Syncing", tone: "progress", busy: true, quiet: false, byGit: true, description: "The project is syncing with its git repository" },
  ARCHIVED: { label: "Archived", tone: "muted", busy: false, quiet: false, byGit: false, description: "The project is archived" },
};
const UNKNOWN = { label: "Unknown", tone: "muted", busy: false, quiet: false, byGit: false, description: "The project did not say what state it is in" };

function stateOf(app) {
  return Object.hasOwn(STATES, app.status ?? "") ? STATES[app.status] : UNKNOWN;
}

function whereSaid(app, state, readable) {
  if (app.git_enabled && (state.byGit || !readable)) {
    return "git";
  }
  if (!readable) {
    return "badge";
  }
  return state.quiet ? null : "badge";
}

export class AppStatus {
  static of(app) {
    const state = stateOf(app);
    const readable = !app.error;
    const said = whereSaid(app, state, readable);
    const { label, tone, busy, description } = state;
    if (readable) {
      return { label, tone, busy, description, readable, said };
    }
    // A project still being set up cannot be read yet, and that is not its error.
    if (busy) {
      return { label, tone, busy, description: `${description}, so its apps cannot be opened yet`, readable, said };
    }
    return { label: "Error", tone: "error", busy: false, description: `Tolvane couldn't read this project: ${app.error}`, readable, said };
  }

  static gitMark(app) {
    if (!app.git_enabled) {
      return null;
    }
    const status = AppStatus.of(app);
    if (status.said !== "git") {
      return { tone: "muted", busy: false, saying: "Connected to git" };
    }
    const saying = status.tone === "success" ? "Connected to git" : `Connected to git: ${status.label.toLowerCase()}`;
    return { tone: status.tone, busy: status.busy, saying };
  }
}
