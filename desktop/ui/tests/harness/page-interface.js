// The page interface as the desktop shell injects it before the page's own scripts:
// the command bridge, the event listener and the application's version, over the
// shell's script-message handler "tolvane".
//
// Wire contract with the shell:
// - A command is posted as { command, args } (args a JSON object with camelCase keys),
//   or, for a byte body, as { command, bytes, headers } (bytes the body's base64 text: the
//   handler keeps only JSON values, and a Uint8Array would arrive as an object of numbered keys).
// - postMessage answers a promise (a handler registered with a reply) that settles on
//   the JSON text of the shell's reply { ok: true, value } or { ok: false, error }, error being a text
//   or an object with `reason` and an optional `message`; invoke resolves with value
//   or rejects with error. A failure of the bridge itself (unknown command, bad
//   arguments) rejects the postMessage promise with the bridge's own message.
// - The shell delivers an event by evaluating __TOLVANE_SHELL__.deliver(name, payload);
//   every listener of that name is called with { event, payload }. Events delivered before
//   the page first listens are held and delivered in order once the turn in which it began
//   listening has run, so that a page whose script loads late still hears what its start led to.
// - __TOLVANE_VERSION__ below is replaced by the application's version, and
//   __TOLVANE_BRIDGE_KEY__ by a key made for each run that every message carries: only
//   the page this script was injected into knows it, so no other frame can call.
(() => {
  const handler = window.webkit.messageHandlers.tolvane;
  const key = "__TOLVANE_BRIDGE_KEY__";
  const listeners = new Map();

  const settled = (text) => {
    const reply = JSON.parse(text);
    return reply.ok ? reply.value : Promise.reject(reply.error);
  };

  const base64 = (bytes) => {
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    }
    return btoa(binary);
  };

  const posted = (command, args, headers) => {
    if (!headers) {
      return { command, args, key };
    }
    return args instanceof Uint8Array ? { command, bytes: base64(args), headers, key } : { command, body: args, headers, key };
  };

  const invoke = (command, args = {}, { headers = null } = {}) => {
    const message = posted(command, args, headers);
    return Promise.resolve(handler.postMessage(message)).then(settled);
  };

  const dispatch = (event, payload) => {
    for (const listener of [...(listeners.get(event) ?? [])]) {
      try {
        listener({ event, payload });
      } catch (error) {
        // One listener's failure must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  };

  // The events delivered before the page first listened, in order; null once they are handed over.
  let held = [];
  let releasing = false;

  const release = () => {
    const waiting = held;
    held = null;
    for (const [event, payload] of waiting) {
      dispatch(event, payload);
    }
  };

  const listen = (event, listener) => {
    if (!releasing) {
      releasing = true;
      setTimeout(release);
    }
    const named = listeners.get(event) ?? new Set();
    named.add(listener);
    listeners.set(event, named);
    return () => named.delete(listener);
  };

  const deliver = (event, payload) => {
    if (held) {
      held.push([event, payload]);
    } else {
      dispatch(event, payload);
    }
  };

  const version = () => Promise.resolve("__TOLVANE_VERSION__");

  Object.defineProperty(window, "__TOLVANE__", { value: Object.freeze({ invoke, listen, version }) });
  Object.defineProperty(window, "__TOLVANE_SHELL__", { value: Object.freeze({ deliver }) });
})();
