// The served document's icons come from the installed Lucide packages, as icons.json
// names them, with the packages' licences beside them; a list that names an icon no
// package has stops the build.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { ICONS_PLACE, PACKAGES_ROOT, iconSprite, placeIcons, readIconList } from "../tools/icon-sprite.js";
import { pageAssets } from "../tools/page-assets.js";

const STYLED_BY_THE_ICON_CLASS = ["fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"];
const served = pageAssets().files.find(({ path }) => path === "/index.html").bytes.toString("utf8");
const sprite = served.slice(served.indexOf('<svg class="sprite"'), served.indexOf("</svg>") + "</svg>".length);
const list = readIconList();

// Each leaf element as its name and its attributes, whatever the spacing around them.
function elementsOf(markup) {
  return [...markup.matchAll(/<(\w+)((?:\s+[\w-]+="[^"]*")*)\s*\/>/g)].map(([, name, attributes]) => ({
    name,
    attributes: Object.fromEntries([...attributes.matchAll(/([\w-]+)="([^"]*)"/g)].map(([, key, value]) => [key, value])),
  }));
}

function symbolsOf(markup) {
  return [...markup.matchAll(/<symbol id="([^"]+)" viewBox="([^"]+)">(.*?)<\/symbol>/g)]
    .map(([, id, viewBox, drawing]) => ({ id, viewBox, drawing }));
}

function packageDrawing(name, icon) {
  const text = readFileSync(join(PACKAGES_ROOT, name, "icons", `${icon}.svg`), "utf8");
  return elementsOf(text.slice(text.indexOf(">", text.indexOf("<svg")) + 1));
}

describe("the served document's icon sprite", () => {
  const symbols = symbolsOf(sprite);
  const listed = Object.entries(list).flatMap(([name, icons]) => Object.entries(icons)
    .map(([id, icon]) => ({ id, name, icon })));

  test("holds the brand mark, then exactly the listed icons, each id once", () => {
    assert.deepEqual(symbols.map(({ id }) => id), ["brand-mark", ...listed.map(({ id }) => id)]);
    assert.equal(served.includes(ICONS_PLACE), false);
  });

  test("draws each icon with its package's elements on the 24 by 24 view box, leaving stroke and fill to the icon class", () => {
    for (const { id, name, icon } of listed) {
      const symbol = symbols.find((candidate) => candidate.id === id);
      const drawing = elementsOf(symbol.drawing);
      assert.equal(symbol.viewBox, "0 0 24 24", id);
      assert.ok(drawing.length > 0, id);
      assert.deepEqual(drawing, packageDrawing(name, icon), `${id} is ${name}/${icon}`);
      const styled = drawing.flatMap(({ attributes }) => Object.keys(attributes))
        .filter((key) => STYLED_BY_THE_ICON_CLASS.includes(key));
      assert.deepEqual(styled, [], id);
    }
  });

  test("draws the reveal mark with the older folder and the folder icon with the current one", () => {
    const drawingOf = (id) => symbols.find((symbol) => symbol.id === id).drawing;
    assert.notEqual(drawingOf("reveal-mark"), drawingOf("icon-folder"));
    assert.deepEqual(elementsOf(drawingOf("icon-folder")), packageDrawing("lucide-static", "folder"));
  });

  test("carries in a comment the licence of every package it draws from, with its version", () => {
    const comments = [...sprite.matchAll(/<!--([\s\S]*?)-->/g)].map(([, text]) => text);
    for (const name of Object.keys(list)) {
      const { version } = JSON.parse(readFileSync(join(PACKAGES_ROOT, name, "package.json"), "utf8"));
      const licence = readFileSync(join(PACKAGES_ROOT, name, "LICENSE"), "utf8").trim();
      assert.ok(comments.some((text) => text.includes(`lucide-static ${version}`) && text.includes(licence)), name);
    }
    assert.ok(comments.every((text) => text.includes("ISC License")));
  });
});

describe("the generator over packages made from scratch", () => {
  const packages = mkdtempSync(join(tmpdir(), "icon-packages-"));
  after(() => rmSync(packages, { recursive: true, force: true }));
  const svg = (viewBox, body) => `<!-- @license -->\n<svg\n  viewBox="${viewBox}"\n  fill="none"\n  stroke="currentColor"\n>\n${body}\n</svg>\n`;
  const files = {
    "shapes/package.json": '{ "name": "lucide-static", "version": "9.9.9" }',
    "shapes/LICENSE": "ISC License\n\nShapes and their drawers\n",
    "shapes/icons/dot.svg": svg("0 0 24 24", '  <circle cx="12" cy="12" r="1" />\n  <path\n    d="M3 3h18"\n  />'),
    "shapes/icons/small.svg": svg("0 0 16 16", '  <path d="M1 1h14" />'),
    "shapes/icons/empty.svg": "<!-- nothing drawn -->\n",
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(packages, path)), { recursive: true });
    writeFileSync(join(packages, path), text);
  }

  test("places the notice and the symbols where the document asks, at its indentation", () => {
    const html = `<svg class="sprite">\n  <symbol id="brand-mark"/>\n  ${ICONS_PLACE}\n</svg>`;
    const made = placeIcons(html, iconSprite({ shapes: { "icon-dot": "dot", "icon-again": "dot" } }, packages));
    assert.equal(made, `<svg class="sprite">\n  <symbol id="brand-mark"/>\n`
      + "  <!-- Icons from Lucide, lucide-static 9.9.9:\n\nISC License\n\nShapes and their drawers\n-->\n"
      + '  <symbol id="icon-dot" viewBox="0 0 24 24"><circle cx="12" cy="12" r="1"/><path d="M3 3h18"/></symbol>\n'
      + '  <symbol id="icon-again" viewBox="0 0 24 24"><circle cx="12" cy="12" r="1"/><path d="M3 3h18"/></symbol>\n'
      + "</svg>");
  });

  const failures = [
    {
      name: "an icon file the package lacks",
      list: { shapes: { "icon-dot": "dot", "icon-gone": "no-such-icon" } },
      message: `page-assets: shapes/icons/no-such-icon.svg, wanted for the icon icon-gone, is not in ${packages}; `
        + "run npm ci, or name in tools/icons.json an icon the package has",
    },
    {
      name: "a package that is not installed",
      list: { "not-installed": { "icon-dot": "dot" } },
      message: `page-assets: not-installed/package.json, wanted for the version of not-installed, is not in ${packages}; `
        + "run npm ci, or name in tools/icons.json an icon the package has",
    },
    {
      name: "a drawing on another view box",
      list: { shapes: { "icon-small": "small" } },
      message: "page-assets: shapes/icons/small.svg is not drawn on the view box 0 0 24 24",
    },
    {
      name: "a file without a drawing",
      list: { shapes: { "icon-empty": "empty" } },
      message: "page-assets: shapes/icons/empty.svg holds no svg drawing",
    },
  ];
  for (const { name, list: wanted, message } of failures) {
    test(`${name} stops the generator, saying what is missing`, () => {
      assert.throws(() => iconSprite(wanted, packages), { message });
    });
  }

  test("a document without exactly one place for the icons stops the generator", () => {
    const message = `page-assets: index.html must hold the place for the icons, ${ICONS_PLACE}, exactly once`;
    for (const html of ['<svg class="sprite"></svg>', `<svg>${ICONS_PLACE}${ICONS_PLACE}</svg>`]) {
      assert.throws(() => placeIcons(html, []), { message });
    }
  });

  test("the page's own list naming an icon the installed package lacks stops the asset table", () => {
    const broken = { ...list, "lucide-static": { ...list["lucide-static"], "icon-gone": "no-such-icon" } };
    assert.throws(() => pageAssets(undefined, { iconList: broken }), /lucide-static\/icons\/no-such-icon\.svg, wanted for the icon icon-gone/);
  });
});
