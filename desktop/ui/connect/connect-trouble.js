// The one line of advice a failure deserves, and the one sentence for a server not reached.

import { Problem } from "../common/problem.js";
import { withoutUserinfo } from "../common/userinfo.js";

// The desktop program's words for a command-line tool that is not there to run, whichever copy it looked for.
const TOOL_MISSING = /\btolvane CLI cannot start:/;

const ADVICE = [
  {
    words: /\b(?:token|unauthori[sz]ed|401|403|forbidden)\b/i,
    advice: "Sign in again — a sign-in that has been revoked or has expired reads like this.",
  },
  {
    words: /\b(?:certificate|tls|ssl|self.signed)\b/i,
    advice: "The endpoint's certificate was refused. Use an https endpoint this machine trusts — no certificate check is ever skipped.",
  },
  {
    words: /\b(?:dns|not known|no route|unreachable|refused|timed out|timeout|connection)\b/i,
    advice: "Check the endpoint, and that this machine can reach it.",
  },
  {
    words: /\b(?:exited|port|sidecar|local server)\b/i,
    advice: "The local server could not start. Its log will say why.",
    showsLog: true,
  },
];

export class ConnectTrouble {
  static about(reason) {
    return ConnectTrouble.#advising(reason)?.advice ?? null;
  }

  // Whether the advice sends the reader to the log, which the screen then offers to open.
  static pointsToLog(reason) {
    return ConnectTrouble.#advising(reason)?.showsLog === true;
  }

  // No sign-in can work until the tool is there: nothing but the reason is offered.
  static isToolMissing(failure) {
    return TOOL_MISSING.test(Problem.saying(failure, ""));
  }

  static #advising(reason) {
    const text = String(reason ?? "");
    return ADVICE.find(({ words }) => words.test(text)) ?? null;
  }

  // Judged by the reason code alone: words change, the code does not.
  static isUnreachable(failure) {
    return typeof failure === "object" && failure !== null && failure.reason === "unreachable";
  }

  static couldNotReach(endpoint) {
    const address = String(endpoint ?? "").trim() === "" ? "this address" : withoutUserinfo(endpoint);
    return `Could not reach ${address}. It may be down, or this computer may be offline.`;
  }
}
