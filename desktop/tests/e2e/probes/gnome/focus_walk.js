// Home with the keyboard in the real window: at every move of the keyboard, which control it is on and how the page
// draws it there (its outline, or the ring of its frame), noted; ends on the control named LAST, or once
// the walk is back where it began, and the window is drawn with the keyboard there.
const ring = (drawn) => {
  const style = getComputedStyle(drawn);
  if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) {
    return `outline ${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
  }
  const shadow = /^(rgba?\([^)]*\)) 0px 0px 0px (\d+)px/.exec(style.boxShadow);
  if (shadow) {
    return `ring ${shadow[2]}px ${shadow[1]}`;
  }
  // A bar drawn after the control's content (a resize edge's).
  const bar = getComputedStyle(drawn, "::after");
  return bar.content !== "none" && bar.backgroundColor.startsWith("rgb(") ? `bar ${bar.width} ${bar.backgroundColor}` : null;
};
const drawnBy = (control) => [control, control.parentElement, control.parentElement?.parentElement].find((one) => one && ring(one)) ?? control;
await until(() => document.querySelector("#home-folders .folder-tree-row[data-id='marketplace']") && !document.getElementById("launchpad-empty").closest("[hidden]"));
await note("ready");
const seen = [];
// Read as the keyboard arrives, however fast the keys come.
await new Promise((resolve) => {
  addEventListener("focusin", ({ target }) => {
    const named = target.getAttribute("aria-label") ?? target.textContent.trim().slice(0, 30);
    if (seen.some((one) => one.named === named)) {
      resolve();
      return;
    }
    seen.push({ named, visible: target.matches(":focus-visible"), drawn: ring(drawnBy(target)) });
    if (named === LAST) {
      resolve();
    }
  });
});
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
return seen;
