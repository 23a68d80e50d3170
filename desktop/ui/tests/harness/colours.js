// The colour arithmetic of the page-side judges (contrast, focus styles), as one function whose
// source is sent into the page with theirs: what runs there can import nothing.

export function colourTools() {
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
  return { parse, over, ratio, behind };
}

// Runs `judge(tools, argument)` in the page, with the tools above.
export function judgeInPage(page, judge, argument = null) {
  return page.evaluate(`(${judge})((${colourTools})(), ${JSON.stringify(argument)})`);
}
