
// Waits for the card that signs the stored profile in again, then reads where its name and the words after it are
// drawn in the title and in the line that says why.
for (const end = Date.now() + 60000; !document.querySelector(".sign-in-card-said")?.textContent && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
return [".connect-title", ".sign-in-card-said"].map((selector) => {
  const line = document.querySelector(selector);
  const name = line.querySelector("bdi");
  const after = name && [...line.childNodes].find((node) => node.nodeType === Node.TEXT_NODE
    && node.compareDocumentPosition(name) & Node.DOCUMENT_POSITION_PRECEDING);
  const range = document.createRange();
  if (after) {
    range.selectNodeContents(after);
  }
  return { text: line.textContent, name: name?.textContent ?? null,
           wordsRightOfName: after ? range.getClientRects()[0].left >= name.getClientRects()[0].right - 1 : null };
});
