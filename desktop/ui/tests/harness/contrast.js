// The text and icons on screen whose colour does not stand out enough from what is behind
// it, by the computed styles of the page as drawn: 4.5:1 for text, 3:1 for large text and
// for icons. Disabled and faded controls are left out (they are inactive by design), and so
// is anything over a picture or a gradient, whose colour behind cannot be told.

function inPage() {
  const parse = (text) => {
    const found = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
    return found ? { r: +found[1], g: +found[2], b: +found[3], a: found[4] === undefined ? 1 : +found[4] } : null;
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a + below.g * (1 - top.a), b: top.b * top.a + below.b * (1 - top.a), a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const [R, G, B] = [r, g, b].map((channel) => {
      const c = channel / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * R + 0.7152 * G + 0.0722 * B;
  };
  const ratio = (one, two) => {
    const [light, dark] = [luminance(one), luminance(two)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  // What shows behind an element: its own background and its ancestors', laid over each other.
  const behind = (start) => {
    const layers = [];
    for (let at = start; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.backgroundImage !== "none") {
        return null;
      }
      const colour = parse(style.backgroundColor);
      if (colour && colour.a > 0) {
        layers.push(colour);
        if (colour.a === 1) {
          break;
        }
      }
    }
    return layers.reduceRight((below, top) => over(top, below), { r: 255, g: 255, b: 255, a: 1 });
  };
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
  return page.evaluate(inPage);
}
