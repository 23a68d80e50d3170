// The desktop program's words about the local server, put as the status line says them to a
// reader: an exit status in plain words, and a reason that does not name the server twice.

const EXITED = /^exit status: (\d+)$/;
const SIGNALLED = /^signal: (\d+)(?: \((SIG\w+)\))?( \(core dumped\))?$/;
const SUBJECT = "the local server ";
// The supervisor's words for a restart that did not happen, put as what befell the server, with their reason after.
const RESTARTS = [["restart failed: ", "it could not be restarted"], ["not restarting the local server: ", "it was not restarted"]];

export class ServerWords {
  // "exit status: 3" or "signal: 9 (SIGKILL)", as the process layer gives it; any other text as it is.
  static exit(status) {
    const text = String(status ?? "");
    const exited = EXITED.exec(text);
    if (exited) {
      return `it ended with code ${exited[1]}`;
    }
    const signalled = SIGNALLED.exec(text);
    if (signalled) {
      return `it was stopped by signal ${signalled[2] ?? signalled[1]}${signalled[3] ? " and left a core dump" : ""}`;
    }
    return text;
  }

  // Said after "The local server stopped: ", which has named it already.
  static reason(text) {
    const said = String(text ?? "");
    const restart = RESTARTS.find(([start]) => said.startsWith(start));
    if (restart) {
      return `${restart[1]} (${ServerWords.reason(said.slice(restart[0].length))})`;
    }
    return said.startsWith(SUBJECT) ? `it ${said.slice(SUBJECT.length)}` : said;
  }

  // The same reason as a sentence of its own, under a title that names the server.
  static sentence(text) {
    const said = ServerWords.reason(text);
    return said.charAt(0).toUpperCase() + said.slice(1);
  }
}
