// Markdown to elements. Every character of the source reaches the page as text:
// elements are made for the structure only, so markup in the source shows as
// its characters and nothing in it runs or loads.

import { CopyButton } from "./copy-button.js";

const FENCE = /^\s*```/;
const HEADING = /^\s*(#{1,6})\s+([^]*)$/;
const LIST_ITEM = /^\s*(?:([-*+])|\d+[.)])\s+([^]*)$/;
const TABLE_SEPARATOR = /^[\s|:-]*$/;
const BLANK = /^\s*$/;

// Where several tokens begin at the same place, the first of this list wins.
const INLINE_TOKENS = [
  { pattern: /`([^`]+)`/g, build: (match) => made("code", match[1]) },
  { pattern: /\*\*([^]+?)\*\*/g, build: (match) => made("strong", inline(match[1])) },
  { pattern: /__([^]+?)__/g, build: (match) => made("strong", inline(match[1])) },
  { pattern: /\*([^*]+)\*/g, build: (match) => made("em", inline(match[1])) },
  { pattern: /_([^_]+)_/g, build: (match) => made("em", inline(match[1])) },
  { pattern: /\[([^\]]+)\]\(([^)]+)\)/g, build: (match) => link(match[1], match[2]) },
];
const SAFE_TARGET = /^(?:https?:\/\/|mailto:|#|\/)/i;
// The address parser drops tabs and line breaks and reads "\" as "/", so "/\t/host"
// and "/\host" would leave the page for another host as "//host" does.
const OTHER_HOST = /^[/\\]{2}/;

function made(tag, content) {
  const element = document.createElement(tag);
  element.append(...[content].flat());
  return element;
}

function isSafeTarget(target) {
  return SAFE_TARGET.test(target) && !OTHER_HOST.test(target.replace(/[\t\n\r]/g, ""));
}

function link(label, target) {
  const anchor = made("a", label);
  if (isSafeTarget(target)) {
    anchor.href = target;
    anchor.target = "_blank";
    anchor.rel = "noreferrer";
  }
  return anchor;
}

function earliestToken(text, from) {
  let earliest = null;
  for (const token of INLINE_TOKENS) {
    token.pattern.lastIndex = from;
    const match = token.pattern.exec(text);
    if (match && (earliest === null || match.index < earliest.match.index)) {
      earliest = { token, match };
    }
  }
  return earliest;
}

function inline(text) {
  const nodes = [];
  let at = 0;
  for (let found = earliestToken(text, at); found; found = earliestToken(text, at)) {
    const { token, match } = found;
    if (match.index > at) {
      nodes.push(document.createTextNode(text.slice(at, match.index)));
    }
    nodes.push(token.build(match));
    at = match.index + match[0].length;
  }
  if (at < text.length) {
    nodes.push(document.createTextNode(text.slice(at)));
  }
  return nodes;
}

function tableCells(line) {
  return line.replace(/^\s*\|/, "").replace(/\|\s*$/, "").split("|").map((cell) => cell.trim());
}

function startsTable(lines, at) {
  const next = lines[at + 1];
  return lines[at].includes("|") && next !== undefined && next.includes("-") && TABLE_SEPARATOR.test(next);
}

function startsBlock(lines, at) {
  const line = lines[at];
  return FENCE.test(line) || startsTable(lines, at) || HEADING.test(line) || LIST_ITEM.test(line);
}

function codeBlock(lines, at) {
  const language = lines[at].replace(FENCE, "").trim();
  let end = at + 1;
  while (end < lines.length && !FENCE.test(lines[end])) {
    end += 1;
  }
  const code = lines.slice(at + 1, end).join("\n");
  const head = made("div", made("span", language || "text"));
  head.className = "code-head";
  head.firstChild.className = "code-lang";
  head.append(new CopyButton({ text: () => code, title: "Copy code", label: "Copy" }).element);
  const block = made("div", [head, made("pre", made("code", code))]);
  block.className = "code-block";
  return { block, next: end + 1 };
}

function tableRow(line, cellTag) {
  return made("tr", tableCells(line).map((cell) => made(cellTag, inline(cell))));
}

function table(lines, at) {
  let end = at + 2;
  while (end < lines.length && lines[end].includes("|") && !BLANK.test(lines[end])) {
    end += 1;
  }
  const body = lines.slice(at + 2, end).map((line) => tableRow(line, "td"));
  const block = made("div", made("table", [made("thead", tableRow(lines[at], "th")), made("tbody", body)]));
  block.className = "table-wrap";
  return { block, next: end };
}

function heading(lines, at) {
  const [, marks, content] = HEADING.exec(lines[at]);
  return { block: made(`h${marks.length}`, inline(content)), next: at + 1 };
}

function list(lines, at) {
  const numbered = !LIST_ITEM.exec(lines[at])[1];
  const items = [];
  let end = at;
  for (let item = LIST_ITEM.exec(lines[end]); item; item = LIST_ITEM.exec(lines[end] ?? "")) {
    items.push(made("li", inline(item[2])));
    end += 1;
  }
  return { block: made(numbered ? "ol" : "ul", items), next: end };
}

function paragraph(lines, at) {
  let end = at + 1;
  while (end < lines.length && !BLANK.test(lines[end]) && !startsBlock(lines, end)) {
    end += 1;
  }
  return { block: made("p", inline(lines.slice(at, end).join(" "))), next: end };
}

function blockAt(lines, at) {
  const line = lines[at];
  if (FENCE.test(line)) {
    return codeBlock(lines, at);
  }
  if (startsTable(lines, at)) {
    return table(lines, at);
  }
  if (HEADING.test(line)) {
    return heading(lines, at);
  }
  if (LIST_ITEM.test(line)) {
    return list(lines, at);
  }
  if (BLANK.test(line)) {
    return { block: null, next: at + 1 };
  }
  return paragraph(lines, at);
}

export function renderMarkdown(markdownText) {
  const fragment = document.createDocumentFragment();
  const lines = String(markdownText).split(/\r?\n/);
  for (let at = 0; at < lines.length;) {
    const { block, next } = blockAt(lines, at);
    if (block) {
      fragment.append(block);
    }
    at = next;
  }
  return fragment;
}
