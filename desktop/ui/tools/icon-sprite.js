// The document's icon symbols, made from the Lucide packages that the lock file
// installs: one symbol per id of icons.json, holding the drawing's own elements on the
// 24 by 24 view box. The drawing's stroke and fill come from the page's "icon" class,
// so the attributes the package puts on its svg element are left behind.

import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ICON_LIST = fileURLToPath(new URL("icons.json", import.meta.url));
export const PACKAGES_ROOT = resolve(fileURLToPath(new URL("../../../node_modules", import.meta.url)));
// Where the document wants the icons, inside its sprite and after the brand mark.
export const ICONS_PLACE = "<!-- icons: the Lucide symbols named in tools/icons.json, put here by tools/page-assets.js -->";

const VIEW_BOX = "0 0 24 24";
const OPENING_SVG = /<svg\b([^>]*)>/;
const CLOSING_SVG = "</svg>";

export function readIconList(file = ICON_LIST) {
  return JSON.parse(readFileSync(file, "utf8"));
}

function readInstalled(packages, path, wanted) {
  try {
    return readFileSync(join(packages, path), "utf8");
  } catch (error) {
    if (error.code === "ENOENT") {
      throw new Error(`page-assets: ${path}, wanted for ${wanted}, is not in ${packages}; `
        + "run npm ci, or name in tools/icons.json an icon the package has");
    }
    throw error;
  }
}

// The elements inside the drawing's svg element on one line, spacing aside as the package wrote them.
function drawingOf(text, path) {
  const opening = OPENING_SVG.exec(text);
  const closes = text.lastIndexOf(CLOSING_SVG);
  if (!opening || closes < opening.index) {
    throw new Error(`page-assets: ${path} holds no svg drawing`);
  }
  if (!opening[1].includes(`viewBox="${VIEW_BOX}"`)) {
    throw new Error(`page-assets: ${path} is not drawn on the view box ${VIEW_BOX}`);
  }
  return text.slice(opening.index + opening[0].length, closes)
    .replace(/\s+/g, " ").replace(/>\s+</g, "><").replace(/\s+\/>/g, "/>").trim();
}

function symbolOf(packages, name, id, icon) {
  const path = `${name}/icons/${icon}.svg`;
  const drawing = drawingOf(readInstalled(packages, path, `the icon ${id}`), path);
  return `<symbol id="${id}" viewBox="${VIEW_BOX}">${drawing}</symbol>`;
}

// Lucide's licence asks that its notice travel with every copy of its drawings.
function noticeOf(packages, name) {
  const { version } = JSON.parse(readInstalled(packages, `${name}/package.json`, `the version of ${name}`));
  const licence = readInstalled(packages, `${name}/LICENSE`, `the licence of ${name}`).trim();
  return `<!-- Icons from Lucide, lucide-static ${version}:\n\n${licence}\n-->`;
}

export function iconSprite(list = readIconList(), packages = PACKAGES_ROOT) {
  return Object.entries(list).flatMap(([name, icons]) => [
    noticeOf(packages, name),
    ...Object.entries(icons).map(([id, icon]) => symbolOf(packages, name, id, icon)),
  ]);
}

// The document as served: its place for the icons filled, at the place's indentation.
export function placeIcons(html, sprite) {
  const at = html.indexOf(ICONS_PLACE);
  if (at < 0 || html.indexOf(ICONS_PLACE, at + 1) >= 0) {
    throw new Error(`page-assets: index.html must hold the place for the icons, ${ICONS_PLACE}, exactly once`);
  }
  const indent = html.slice(html.lastIndexOf("\n", at) + 1, at);
  return html.slice(0, at) + sprite.join(`\n${indent}`) + html.slice(at + ICONS_PLACE.length);
}
