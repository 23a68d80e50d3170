#!/usr/bin/env node
// The page's asset table and the content-security policy's script hashes, made from
// the page's own files: every file the web view may load, each with its bytes
// compressed with Brotli, the hash of every module for the global list and the hash
// of every inline script per page. The document is served with its icon sprite filled
// from the installed Lucide packages. The page script and the style sheet are served
// joined with everything they import, so that each comes in one request instead of one
// per file, every level of imports asked for only once the level above has arrived; the
// single files stay served for the test documents, which load them one by one.
//
//   node page-assets.js [ui-folder] [--out manifest.json]

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync } from "node:zlib";
import { buildSync } from "esbuild";
import { PACKAGES_ROOT, iconSprite, placeIcons, readIconList } from "./icon-sprite.js";

export const PAGE_ROOT = resolve(fileURLToPath(new URL("..", import.meta.url)));
export const ROOT_FILES = ["/index.html", "/logo.svg", "/main.js"];
export const JOINED_FILES = ["/main.js", "/styles/index.css"];
export const PAGE_FOLDERS = [
  "shell", "connect", "home", "app-tabs", "logs", "settings", "updates", "components", "common", "styles",
];
export const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
  + "script-src 'self'; frame-src http://127.0.0.1:* http://localhost:*; connect-src 'self' ipc: http://ipc.localhost";

const PAGE_FILE = /\.(?:js|css)$/;
const INLINE_SCRIPT = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;

function filesUnder(root, folder) {
  let entries;
  try {
    entries = readdirSync(join(root, folder), { withFileTypes: true, recursive: true });
  } catch (error) {
    if (error.code === "ENOENT") {
      return [];
    }
    throw error;
  }
  return entries
    .filter((entry) => entry.isFile() && PAGE_FILE.test(entry.name))
    .map((entry) => `/${relative(root, join(entry.parentPath ?? entry.path, entry.name)).split(sep).join("/")}`);
}

export function listPageFiles(root = PAGE_ROOT) {
  const folders = PAGE_FOLDERS.flatMap((folder) => filesUnder(root, folder)).sort();
  return [...ROOT_FILES, ...folders];
}

export function scriptHash(text) {
  return `'sha256-${createHash("sha256").update(text).digest("base64")}'`;
}

// Exactly the characters between the opening and closing tags, line breaks and indentation included.
export function inlineScripts(html) {
  return [...html.matchAll(INLINE_SCRIPT)]
    .filter(([, attributes = ""]) => !/\ssrc\s*=/i.test(` ${attributes}`))
    .map(([, , text]) => text);
}

// The file with its imports in place, in the order the browser would run them.
function joined(root, path) {
  const { outputFiles: [output] } = buildSync({
    entryPoints: [join(root, path)], absWorkingDir: root, bundle: true, format: "esm", charset: "utf8", write: false,
    logLevel: "silent",
  });
  return Buffer.from(output.contents);
}

function servedBytes(root, path, sprite) {
  if (path === "/index.html") {
    return Buffer.from(placeIcons(readFileSync(join(root, path), "utf8"), sprite));
  }
  return JOINED_FILES.includes(path) ? joined(root, path) : readFileSync(join(root, path));
}

export function pageAssets(root = PAGE_ROOT, { iconList = readIconList(), packages = PACKAGES_ROOT } = {}) {
  const sprite = iconSprite(iconList, packages);
  const files = listPageFiles(root).map((path) => ({ path, bytes: servedBytes(root, path, sprite) }));
  const scriptHashes = files.filter(({ path }) => path.endsWith(".js")).map(({ bytes }) => scriptHash(bytes));
  const pageHashes = Object.fromEntries(files
    .filter(({ path }) => path.endsWith(".html"))
    .map(({ path, bytes }) => [path, inlineScripts(bytes.toString("utf8")).map(scriptHash)]));
  return { files, scriptHashes, pageHashes };
}

export function pagePolicy(assets, path) {
  const hashes = [...assets.scriptHashes, ...(assets.pageHashes[path] ?? [])];
  return POLICY.replace("script-src 'self'", ["script-src 'self'", ...hashes].join(" "));
}

function manifest(assets) {
  return {
    policy: POLICY,
    scriptHashes: assets.scriptHashes,
    pageHashes: assets.pageHashes,
    files: assets.files.map(({ path, bytes }) => ({
      path,
      size: bytes.length,
      brotli: brotliCompressSync(bytes).toString("base64"),
    })),
  };
}

function main(args) {
  const rest = [...args];
  const outAt = rest.indexOf("--out");
  const out = outAt >= 0 ? rest.splice(outAt, 2)[1] : null;
  const root = rest[0] ?? PAGE_ROOT;
  const text = `${JSON.stringify(manifest(pageAssets(resolve(root))), null, 2)}\n`;
  if (out) {
    writeFileSync(out, text);
  } else {
    process.stdout.write(text);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2));
}
