// The asset table and the policy's hashes are made from the page's own files: every
// file the page loads is in the table, and every script it runs is hashed.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, posix, relative, sep } from "node:path";
import { after, describe, test } from "node:test";
import { ICONS_PLACE } from "../tools/icon-sprite.js";
import {
  PAGE_ROOT, POLICY, inlineScripts, listPageFiles, pageAssets, pagePolicy, scriptHash,
} from "../tools/page-assets.js";

const NOT_PAGE_FILES = new Set(["tests", "tools"]);
const assets = pageAssets();
const listed = new Set(assets.files.map(({ path }) => path));

function everyFileOnDisk(root) {
  return readdirSync(root, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(root, join(entry.parentPath ?? entry.path, entry.name)).split(sep).join("/"))
    .filter((path) => !NOT_PAGE_FILES.has(path.split("/")[0]))
    .map((path) => `/${path}`);
}

function referencesOf(path) {
  const text = readFileSync(join(PAGE_ROOT, path), "utf8");
  const patterns = {
    ".js": /(?:^|\n)\s*(?:import|export)\s[^;]*?from\s+"([^"]+)"|import\(\s*"([^"]+)"\s*\)/g,
    ".css": /@import\s+url\("([^"]+)"\)/g,
    ".html": /(?:src|href)="([^"#][^"]*)"/g,
  };
  const pattern = patterns[posix.extname(path)];
  return pattern ? [...text.matchAll(pattern)].map((match) => posix.join(posix.dirname(path), match[1] ?? match[2])) : [];
}

describe("the asset table", () => {
  test("holds every page file and nothing else", () => {
    assert.deepEqual([...listed].sort(), everyFileOnDisk(PAGE_ROOT).sort());
  });

  test("holds every file that a page file loads", () => {
    const missing = [...listed].flatMap((path) => referencesOf(path).filter((wanted) => !listed.has(wanted))
      .map((wanted) => `${path} -> ${wanted}`));
    assert.deepEqual(missing, []);
  });

  test("starts with the document, the wordmark and the page script", () => {
    assert.deepEqual(listPageFiles().slice(0, 3), ["/index.html", "/logo.svg", "/main.js"]);
  });

  test("leaves out the test harness and the tools", () => {
    assert.ok([...listed].every((path) => !path.startsWith("/tests/") && !path.startsWith("/tools/")));
  });
});

describe("the policy's script hashes", () => {
  test("hold one entry per served module, the digest of its whole content", () => {
    const modules = assets.files.filter(({ path }) => path.endsWith(".js"));
    assert.equal(assets.scriptHashes.length, modules.length);
    for (const { path, bytes } of modules) {
      const digest = createHash("sha256").update(bytes).digest("base64");
      assert.ok(assets.scriptHashes.includes(`'sha256-${digest}'`), path);
    }
  });

  test("are 53 characters each", () => {
    for (const hash of [...assets.scriptHashes, ...assets.pageHashes["/index.html"]]) {
      assert.match(hash, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    }
  });

  test("hold the document's two inline scripts, each exactly the text between its tags", () => {
    const html = readFileSync(join(PAGE_ROOT, "index.html"), "utf8");
    const texts = html.split(/<script(?: id="[\w-]+")?>/).slice(1).map((opened) => opened.slice(0, opened.indexOf("</script>")));
    assert.equal(texts.length, 2);
    assert.deepEqual(assets.pageHashes["/index.html"], texts.map(scriptHash));
    for (const text of texts) {
      assert.ok(text.startsWith("\n") && text.endsWith("\n    "));
    }
  });

  test("skip scripts loaded from a file", () => {
    assert.deepEqual(inlineScripts('<script type="module" src="main.js"></script><script>a()</script>'), ["a()"]);
  });

  test("are added to the policy's script-src and nowhere else", () => {
    const policy = pagePolicy(assets, "/index.html");
    const scriptSrc = policy.split("; ").find((directive) => directive.startsWith("script-src "));
    assert.equal(scriptSrc.split(" ").length, 2 + assets.scriptHashes.length + 2);
    assert.equal(policy.replace(/ 'sha256-[^']+'/g, ""), POLICY);
    assert.equal(POLICY.length, 188);
  });
});

describe("a page folder made from scratch", () => {
  const root = mkdtempSync(join(tmpdir(), "page-assets-"));
  after(() => rmSync(root, { recursive: true, force: true }));
  const files = {
    "index.html": `<svg class="sprite">${ICONS_PLACE}</svg><script>x</script>`,
    "logo.svg": "<svg/>",
    "main.js": "import { a } from './common/a.js';\nconsole.log(a);\n",
    "common/a.js": "export const a = 1;\n",
    "home/deep/b.css": "p { color: red; }\n",
    "styles/index.css": '@import url("../home/deep/b.css");\nbody { margin: 0; }\n',
    "styles/alone.css": "b { margin: 0; }\n",
    "home/notes.txt": "not served",
    "tests/t.js": "not served",
    "elsewhere/c.js": "not a page folder",
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }

  const made = pageAssets(root, { iconList: {} });
  const served = (path) => made.files.find((file) => file.path === path).bytes.toString("utf8");

  test("lists the root files and the modules and style sheets of the page folders", () => {
    assert.deepEqual(listPageFiles(root), [
      "/index.html", "/logo.svg", "/main.js", "/common/a.js", "/home/deep/b.css", "/styles/alone.css", "/styles/index.css",
    ]);
  });

  test("hashes exactly the two modules as served and the document's inline script", () => {
    assert.deepEqual(made.scriptHashes, [scriptHash(served("/main.js")), scriptHash("export const a = 1;\n")]);
    assert.deepEqual(made.pageHashes, { "/index.html": [scriptHash("x")] });
    assert.equal(served("/index.html"), '<svg class="sprite"></svg><script>x</script>');
  });

  test("serves the page script and the style sheet with their imports in place, the others as they are", () => {
    const script = served("/main.js");
    assert.doesNotMatch(script, /\bimport\b/);
    assert.ok(script.indexOf("const a = 1;") < script.indexOf("console.log(a);"), script);
    const sheet = served("/styles/index.css");
    assert.doesNotMatch(sheet, /@import/);
    assert.ok(sheet.indexOf("color: red") < sheet.indexOf("margin: 0"), sheet);
    assert.equal(served("/common/a.js"), files["common/a.js"]);
    assert.equal(served("/styles/alone.css"), files["styles/alone.css"]);
  });
});

describe("the page's modules", () => {
  const MARKUP_SINKS = /\.(?:innerHTML|outerHTML)\s*=|insertAdjacentHTML|createContextualFragment|DOMParser|document\.write/;

  test("never set or parse markup", () => {
    const setting = assets.files.filter(({ path, bytes }) => path.endsWith(".js") && MARKUP_SINKS.test(bytes.toString("utf8")))
      .map(({ path }) => path);
    assert.deepEqual(setting, []);
  });

  test("keep their preferences under tolvane- keys", () => {
    const keys = assets.files.filter(({ path }) => path.endsWith(".js"))
      .flatMap(({ bytes }) => [...bytes.toString("utf8").matchAll(/new Stored\w+\(\{[^}]*\bkey: "([^"]+)"/g)].map((match) => match[1]));
    assert.ok(keys.length > 0);
    assert.deepEqual(keys.filter((key) => !key.startsWith("tolvane-")), []);
  });
});
