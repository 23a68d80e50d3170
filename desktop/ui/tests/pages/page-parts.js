// Building blocks for the test documents that declare the page's chrome themselves.

// A new element with its id, class and hidden flag, holding the children given.
export function made(tag, { id = null, className = "", hidden = false } = {}, ...children) {
  const node = document.createElement(tag);
  if (id) {
    node.id = id;
  }
  node.className = className;
  node.hidden = hidden;
  node.append(...children);
  return node;
}
