// The page served over loopback HTTP as the shell serves it: only the files of the
// asset table exist, and an HTML answer carries the production content-security
// policy with the script hashes. Beside it, stub apps on 127.0.0.1 for frames.

import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { pageAssets, pagePolicy } from "../../tools/page-assets.js";

const HARNESS_ROOT = fileURLToPath(new URL(".", import.meta.url));
const TESTS_ROOT = join(HARNESS_ROOT, "..");
const CONTENT_TYPES = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
  svg: "image/svg+xml",
};
const SPRITE_END = "</svg>";
// The page's own boot, which a test document leaves out: it would start the local server.
const FIRST_START = /\n\s*<script id="first-start">[\s\S]*?<\/script>/;

function contentType(path) {
  return CONTENT_TYPES[path.slice(path.lastIndexOf(".") + 1)] ?? "application/octet-stream";
}

function listen(server) {
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

function stop(server) {
  return new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
}

// A test document made of the real head and icon sprite, so it draws with the page's
// own styles and icons and its inline theme script is admitted by the same hash; the
// script that starts the local server is left out.
// Its base is the page root, where the document's own relative addresses point.
function testDocument(index, script) {
  const spriteEnds = index.indexOf(SPRITE_END, index.indexOf('class="sprite"')) + SPRITE_END.length;
  return `${index.slice(0, spriteEnds).replace(FIRST_START, "").replace("<head>", '<head>\n    <base href="/">')}
    <main id="gallery" class="gallery"></main>
    <script type="module" src="/tests/pages/${script}"></script>
  </body>
</html>
`;
}

export class PageServer {
  #server;
  #assets;
  #files;
  // A test may change what is served (an inline script off by one character) while
  // the policy still carries the hashes of the files as built.
  rewrite = null;

  constructor() {
    this.#assets = pageAssets();
    this.#files = new Map(this.#assets.files.map(({ path, bytes }) => [path, bytes]));
    this.#server = createServer((request, answer) => this.#answer(request, answer));
  }

  async start() {
    this.origin = await listen(this.#server);
    return this;
  }

  stop() {
    return stop(this.#server);
  }

  #body(path) {
    if (this.#files.has(path)) {
      return this.#files.get(path);
    }
    const page = /^\/tests\/([\w-]+)\.html$/.exec(path);
    if (page) {
      return Buffer.from(testDocument(this.#files.get("/index.html").toString("utf8"), `${page[1]}.js`));
    }
    if (/^\/tests\/pages\/[\w-]+\.js$/.test(path)) {
      return readFileSync(join(TESTS_ROOT, path.slice("/tests/".length)));
    }
    return null;
  }

  #answer(request, answer) {
    const path = new URL(request.url, this.origin).pathname;
    let body = this.#body(path === "/" ? "/index.html" : path);
    if (body === null) {
      answer.writeHead(404, { "content-type": "text/plain" }).end("not in the page's assets");
      return;
    }
    if (this.rewrite) {
      body = Buffer.from(this.rewrite(path, body.toString("utf8")));
    }
    const headers = { "content-type": contentType(path === "/" ? "/index.html" : path), "cache-control": "no-store" };
    if (headers["content-type"].startsWith("text/html")) {
      headers["content-security-policy"] = pagePolicy(this.#assets, "/index.html");
    }
    answer.writeHead(200, headers).end(body);
  }
}

export class AppServer {
  #server = createServer((request, answer) => {
    answer.writeHead(200, { "content-type": "text/html; charset=utf-8" })
      .end(readFileSync(join(HARNESS_ROOT, "app-page.html")));
  });

  async start() {
    this.origin = await listen(this.#server);
    return this;
  }

  url(name) {
    return `${this.origin}/apps/${encodeURIComponent(name)}/`;
  }

  stop() {
    return stop(this.#server);
  }
}
