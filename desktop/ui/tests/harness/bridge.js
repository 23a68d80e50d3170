// The shell's side of the command bridge, for tests: it records every command the page
// sends, answers each as the test says, and emits events to the page.

export class Refusal {
  constructor(failure) {
    this.failure = failure;
  }
}

// An answer the test settles when it wants: `answer` takes it, `refuse` refuses it.
export function later() {
  const held = {};
  held.promise = new Promise((resolve, reject) => {
    held.answer = resolve;
    held.refuse = (failure) => reject(new Refusal(failure));
  });
  return held;
}

export class Bridge {
  calls = [];
  #answers = new Map();
  #page = null;

  // answer: a value, or a function of (args, call) giving a value or a promise of one;
  // throwing a Refusal refuses the command with its failure.
  answer(command, answer) {
    this.#answers.set(command, typeof answer === "function" ? answer : () => answer);
    return this;
  }

  // The answer the command has now, to wrap in another; undefined when it has none.
  answering(command) {
    return this.#answers.get(command);
  }

  refuse(command, failure) {
    return this.answer(command, () => {
      throw new Refusal(failure);
    });
  }

  commands(command) {
    return this.calls.filter((call) => call.command === command);
  }

  // Waits until the page has sent that many commands of that name (any name when null).
  async heard(command, count, { within = 5000 } = {}) {
    const since = Date.now();
    const sent = () => (command === null ? this.calls : this.commands(command)).length;
    while (sent() < count) {
      if (Date.now() - since > within) {
        throw new Error(`the bridge heard ${sent()} ${command ?? "commands"}, not ${count}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  // Answers the page's commands until the returned binding is disposed.
  attach(page) {
    this.#page = page;
    // The reply travels as JSON text, as the shell's does: a large answer would otherwise cost
    // the browser's own serialization far more than the page's parse.
    return page.exposeBinding("__tolvaneNative", async (source, message) => JSON.stringify(await this.#received(message)));
  }

  async emit(event, payload) {
    await this.#page.evaluate(([name, sent]) => window.__TOLVANE_SHELL__.deliver(name, sent), [event, payload]);
  }

  async #received(message) {
    const call = message.bytes !== undefined
      ? { command: message.command, body: Uint8Array.from(Buffer.from(message.bytes, "base64")), headers: message.headers }
      : { command: message.command, args: message.args };
    this.calls.push(call);
    const answer = this.#answers.get(call.command);
    if (!answer) {
      return { ok: false, error: `command ${call.command} not found` };
    }
    try {
      return { ok: true, value: await answer(call.args ?? call.body, call) };
    } catch (error) {
      if (error instanceof Refusal) {
        return { ok: false, error: error.failure };
      }
      throw error;
    }
  }
}

// The page's boot finds no stored profile to resume, as on a first start, and opens the
// connect screen; the starts after it are answered as the test said.
export function resumesNothing(bridge) {
  const connect = bridge.answering("start_server");
  let booted = false;
  return bridge.answer("start_server", (args, call) => {
    if (!booted) {
      booted = true;
      throw new Refusal("no profile to resume");
    }
    if (!connect) {
      throw new Refusal("command start_server not found");
    }
    return connect(args, call);
  });
}
