// The shell's side of the command bridge, for tests: it records every command the page
// sends, answers each as the test says, and emits events to the page.

export class Refusal {
  constructor(failure) {
    this.failure = failure;
  }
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

  async attach(page) {
    this.#page = page;
    await page.exposeBinding("__tolvaneNative", (source, message) => this.#received(message));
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
