// The words of a role move: the status bar's, the tabs' and the connect screen's.

const NAMED_ONE_BY_ONE = 3;
const NOT_RELOADED = "This app could not be reloaded in the new role.";

export class RoleChange {
  static statusSentence({ started_in_this_window: startedHere }) {
    // Whoever asked here knows why the apps reconnect.
    return startedHere ? null : "Your role was switched outside this window. Tolvane reconnected in the new role.";
  }

  static underwaySentence(roleName) {
    return `Switching to the role ${roleName}…`;
  }

  static refusedSentence({ reason, message }, roleName) {
    switch (reason) {
      case "role_not_held":
        return `You no longer hold the role ${roleName}.`;
      case "unreachable":
        return `Could not switch to the role ${roleName}: the Tolvane server could not be reached.`;
      case "gate_closed":
        return `Could not switch to the role ${roleName} while an update is installing.`;
      default:
        return message ? `Could not switch to the role ${roleName}: ${message}` : `Could not switch to the role ${roleName}.`;
    }
  }

  static closedSentence(labels, roleName) {
    const role = roleName ?? "this role";
    if (labels.length === 1) {
      return `Closed ${labels[0]}: ${role} cannot see it.`;
    }
    const named = labels.slice(0, NAMED_ONE_BY_ONE);
    const rest = labels.length - NAMED_ONE_BY_ONE;
    const last = rest > 0 ? `${rest} more` : named.pop();
    return `Closed ${named.join(", ")} and ${last}: ${role} cannot see them.`;
  }

  static notReloadedSentence() {
    return NOT_RELOADED;
  }

  // What a reader reads first of a move that did not reconnect; the sentence below is what the program logs.
  static FAILED = "Your role was switched, but Tolvane could not reconnect in the new role.";

  static failureSentence({ message }) {
    return `Your role was switched, but Tolvane could not reconnect in the new role: ${message}`;
  }
}
