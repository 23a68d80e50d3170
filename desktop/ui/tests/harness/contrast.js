// The text and icons on screen whose colour does not stand out enough from what is behind
// it, by the computed styles of the page as drawn: 4.5:1 for text, 3:1 for large text and
// for icons. Disabled and faded controls are left out (they are inactive by design), and so
// is anything over a picture or a gradient, whose colour behind cannot be told.

import { judgeInPage } from "./colours.js";

function inPage({ parse, over, ratio, behind }) {
  const inactive = (found) => found.closest(":disabled, [aria-disabled='true'], .unreadable, .launchpad-absent, [inert]")
    || [...function* up() {
      for (let at = found; at; at = at.parentElement) {
        yield at;
      }
    }()].some((at) => Number(getComputedStyle(at).opacity) < 1);
  const shown = (found) => found.getClientRects().length > 0 && getComputedStyle(found).visibility === "visible";
  const failing = [];
  const judge = (found, kind, least) => {
    if (!shown(found) || inactive(found)) {
      return;
    }
    const back = behind(found);
    const fore = parse(getComputedStyle(found).color);
    if (!back || !fore) {
      return;
    }
    const seen = ratio(over(fore, back), back);
    if (seen < least) {
      const named = `${found.tagName.toLowerCase()}.${[...found.classList].join(".")}`;
      failing.push(`${kind} ${named} "${(found.textContent || "").trim().slice(0, 30)}" ${seen.toFixed(2)}:1`);
    }
  };
  for (const found of document.body.querySelectorAll("*")) {
    if (found.closest("svg, .visually-hidden")) {
      continue;
    }
    const ownText = [...found.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");
    if (ownText) {
      const style = getComputedStyle(found);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      judge(found, "text", large ? 3 : 4.5);
    }
  }
  for (const drawn of document.body.querySelectorAll("svg.icon")) {
    judge(drawn, "icon", 3);
  }
  return [...new Set(failing)];
}

export function lowContrast(page) {
  return judgeInPage(page, inPage);
}
