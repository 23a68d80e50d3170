// Where the keyboard is, judged by the computed styles rather than by pixels, since the headless
// browser draws a ring of its own where the page draws none (the desktop's web view draws a
// fainter one). Each focusable control that shows is given the keyboard and must then draw the
// page's own indicator: an outline, or a ring of border and box shadow, at least 2 px thick and at
// least 3:1 against what it stands on (outside the control: what is behind it; inside: the
// control's own background).

import { judgeInPage } from "./colours.js";

function inPage({ parse, over, ratio, behind }, within) {
  // The indicator as `{ colour, thickness, inside }`, or null when the control draws none of its own.
  const indicator = (control, style) => {
    if (style.outlineStyle !== "none" && style.outlineStyle !== "auto" && parseFloat(style.outlineWidth) > 0) {
      const thickness = parseFloat(style.outlineWidth);
      return { colour: parse(style.outlineColor), thickness, inside: parseFloat(style.outlineOffset) + thickness <= 0 };
    }
    // A bar drawn after the control's content (a resize edge's).
    const bar = getComputedStyle(control, "::after");
    if (bar.content !== "none" && parse(bar.backgroundColor)?.a === 1 && Math.min(parseFloat(bar.width), parseFloat(bar.height)) >= 2) {
      return { colour: parse(bar.backgroundColor), thickness: Math.min(parseFloat(bar.width), parseFloat(bar.height)), inside: true };
    }
    // The first shadow is drawn on top: a ring is a shadow without offset or blur, with the border of its colour.
    const ring = /^(rgba?\([^)]*\)) 0px 0px 0px (\d+(?:\.\d+)?)px/.exec(style.boxShadow);
    if (!ring) {
      return null;
    }
    const sameBorder = parse(style.borderTopColor) && style.borderTopColor === ring[1] ? parseFloat(style.borderTopWidth) : 0;
    return { colour: parse(ring[1]), thickness: parseFloat(ring[2]) + sameBorder, inside: false };
  };
  const focusable = "button, a[href], input:not([type='hidden']), select, textarea, summary, [tabindex]:not([tabindex='-1'])";
  const shown = (found) => found.getClientRects().length > 0 && getComputedStyle(found).visibility === "visible";
  const short = [];
  const judged = [];
  for (const control of document.querySelectorAll(within)) {
    for (const found of [control, ...control.querySelectorAll(focusable)].filter((one) => one.matches(focusable))) {
      if (!shown(found) || found.disabled || found.closest("[inert], .visually-hidden")) {
        continue;
      }
      found.focus();
      if (document.activeElement !== found) {
        continue;
      }
      // The element whose style draws the keyboard's place: the control, or the frame round it (a tile round its
      // whole-tile control, a dropdown's frame round its button).
      const drawn = [found, found.parentElement, found.parentElement?.parentElement]
        .find((one) => one && indicator(one, getComputedStyle(one))) ?? found;
      const named = `${found.tagName.toLowerCase()}.${[...found.classList].join(".")} "${(found.getAttribute("aria-label") ?? found.textContent).trim().slice(0, 30)}"`;
      judged.push(named);
      const style = getComputedStyle(drawn);
      const shape = indicator(drawn, style);
      if (!found.matches(":focus-visible")) {
        short.push(`${named}: the keyboard is on it but it does not match :focus-visible`);
      } else if (!shape || !shape.colour) {
        short.push(`${named}: no indicator of the page's own`);
      } else {
        const back = behind(shape.inside ? drawn : drawn.parentElement);
        const seen = back ? ratio(over(shape.colour, back), back) : Infinity;
        if (shape.thickness < 2 || seen < 3) {
          short.push(`${named}: ${shape.thickness}px at ${seen.toFixed(2)}:1`);
        }
      }
    }
  }
  return { short, judged };
}

// `within`: a selector of the parts of the page whose controls are judged.
export function focusStylesShort(page, within = "body") {
  return judgeInPage(page, inPage, within);
}
