// The ✕ that puts a panel or dialog away.

import { icon } from "../common/dom.js";

export function closeButton(className, act) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `overlay-close ${className}`;
  button.title = "Close";
  button.setAttribute("aria-label", "Close");
  button.append(icon("icon-x"));
  button.addEventListener("click", () => act());
  return button;
}
