// What an app's frame asks the shell to do for it: print itself or save a file, which a
// frame cannot do reliably in every web view. Only an open app tab's frame is heard.

import { Problem } from "../common/problem.js";

export const FILE_NAME_HEADER = "x-tolvane-file-name";
const PRINT = "tolvane-print";
const REQUESTS = new Set([PRINT, "tolvane-save"]);

function isContent(content) {
  return typeof content === "string" || content instanceof Blob || content instanceof ArrayBuffer
    || ArrayBuffer.isView(content);
}

async function bytesOf(content) {
  if (typeof content === "string") {
    return new TextEncoder().encode(content);
  }
  if (content instanceof Blob) {
    return new Uint8Array(await content.arrayBuffer());
  }
  if (content instanceof ArrayBuffer) {
    return new Uint8Array(content);
  }
  return new Uint8Array(content.buffer, content.byteOffset, content.byteLength);
}

export class AppRequests {
  #invoke;
  #tabs;
  #onError;

  constructor({ invoke, tabs, onError }) {
    this.#invoke = invoke;
    this.#tabs = tabs;
    this.#onError = onError;
  }

  handle(event) {
    const data = event.data;
    if (data === null || typeof data !== "object" || !REQUESTS.has(data.type)) {
      return;
    }
    // Judged by the window that sent it, whatever its origin claims.
    const tab = this.#tabs.owning(event.source);
    if (!tab) {
      return;
    }
    if (data.type === PRINT) {
      this.#print(tab, data);
    } else {
      this.#save(tab, data);
    }
  }

  #print(tab, { url }) {
    if (typeof url !== "string") {
      return;
    }
    this.#run(tab, "print", () => this.#invoke("print_app", { url, title: tab.label }));
  }

  #save(tab, { name, content }) {
    if (typeof name !== "string" || !isContent(content)) {
      return;
    }
    this.#run(tab, "save a file from", async () => {
      const body = await bytesOf(content);
      // The body is the file's raw bytes, so the name rides in a header.
      await this.#invoke("save_app_file", body, { headers: { [FILE_NAME_HEADER]: encodeURIComponent(name) } });
    });
  }

  async #run(tab, verb, request) {
    try {
      await request();
    } catch (failure) {
      this.#onError(`Could not ${verb} ${tab.label}: ${Problem.saying(failure)}`);
    }
  }
}
