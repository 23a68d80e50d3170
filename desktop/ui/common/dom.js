// Element helpers shared by every screen: lookups, icons from the page's sprite,
// activation by pointer or keyboard, stacking and floating placement.

const SVG_NS = "http://www.w3.org/2000/svg";
const FLOAT_GAP = 4;
const WINDOW_MARGIN = 8;

export function el(id) {
  return document.getElementById(id);
}

// A new element of that tag and class, holding the text when one is given.
export function element(tag, className = "", text = null) {
  const made = document.createElement(tag);
  if (className) {
    made.className = className;
  }
  if (text !== null) {
    made.textContent = text;
  }
  return made;
}

// The explicit direction controls (embeddings, overrides, isolates) that text from outside may hold: drawn, they
// would turn the letters after them round; what people wrote is shown as its letters were written.
const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

export function asWritten(text) {
  return String(text).replace(DIRECTION_CONTROLS, "");
}

// Text that people wrote (a name, a description) in whatever script they wrote it: its own
// direction decides how it reads and where an ellipsis cuts it.
export function userText(tag, className, text) {
  const made = element(tag, className, text === null || text === undefined ? text : asWritten(text));
  made.dir = "auto";
  return made;
}

// Sets `text` as the node's content with each of `names` in it (names from outside: a profile's, an app's) isolated
// in a bdi of its own direction, as written, so that a right-to-left name or a direction control in one reorders
// nothing around it. The node's text is `text` less those controls in the names.
export function showWithNames(node, text, names) {
  const wanted = [...new Set(names.filter((name) => typeof name === "string" && name !== ""))].sort((one, two) => two.length - one.length);
  const parts = [];
  let rest = String(text ?? "");
  while (wanted.length > 0 && rest !== "") {
    const found = wanted.map((name) => [rest.indexOf(name), name]).filter(([at]) => at >= 0).sort(([one], [two]) => one - two)[0];
    if (!found) {
      break;
    }
    const [at, name] = found;
    parts.push(rest.slice(0, at), userText("bdi", "", name));
    rest = rest.slice(at + name.length);
  }
  node.replaceChildren(...[...parts, rest].filter((part) => part !== ""));
  return node;
}

export function spinner({ large = true } = {}) {
  const ring = document.createElement("span");
  ring.className = large ? "spinner spinner-lg" : "spinner";
  return ring;
}

export function icon(id, className = "") {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", `icon ${className}`);
  svg.setAttribute("aria-hidden", "true");
  svg.append(document.createElementNS(SVG_NS, "use"));
  setIcon(svg, id);
  return svg;
}

export function setIcon(svg, id) {
  svg.firstElementChild.setAttribute("href", `#${id}`);
}

// One action per gesture: the second click of a double click lands on whatever the first
// one drew there (an app in the folder just opened) and is not a press of its own.
export function onActivate(element, act) {
  element.addEventListener("click", (event) => {
    if (event.detail < 2) {
      act(event);
    }
  });
  element.addEventListener("keydown", (event) => {
    // A key pressed inside a control within the element belongs to that control.
    if (event.target !== element || (event.key !== "Enter" && event.key !== " ")) {
      return;
    }
    event.preventDefault();
    act();
  });
}

// Puts `wanted` as the children of `parent` in order. What is dropped goes first, so the nodes
// that stay in order are never moved (moving a node would take the keyboard's focus from it).
export function placeInOrder(parent, wanted) {
  const staying = new Set(wanted);
  let at = parent.firstChild;
  const dropStale = () => {
    while (at && !staying.has(at)) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
  };
  for (const node of wanted) {
    dropStale();
    if (node === at) {
      at = at.nextSibling;
    } else {
      parent.insertBefore(node, at);
    }
  }
  // Every node wanted stands before `at` by now: the rest are stale.
  dropStale();
}

export function isOnTop(element, openSelector) {
  const open = document.querySelectorAll(openSelector);
  return open.length > 0 && open[open.length - 1] === element;
}

export function answerButton(className, label, act) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = label;
  button.addEventListener("click", () => act());
  return button;
}

function keptInside(wanted, size, room) {
  return Math.max(WINDOW_MARGIN, Math.min(wanted, room - size - WINDOW_MARGIN));
}

export function placeFloating(element, { anchor, point = null, align = "start" }) {
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  let x;
  let y;
  if (point) {
    ({ x, y } = point);
  } else {
    const edges = anchor.getBoundingClientRect();
    x = align === "end" ? edges.right - width : edges.left;
    y = edges.bottom + FLOAT_GAP;
  }
  element.style.left = `${keptInside(x, width, window.innerWidth)}px`;
  element.style.top = `${keptInside(y, height, window.innerHeight)}px`;
}
