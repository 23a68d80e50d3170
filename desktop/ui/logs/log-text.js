// How a text of the log is drawn: as text nodes only (it is log content, never
// markup), each occurrence of the search marked, a line longer than the view can lay
// out quickly cut with a note of how much was left out, and the characters that would
// steer the display instead of being read (escape and other control characters,
// bidirectional controls) drawn as visible signs: ESC, U+202E.

import { CaseBlindSearch } from "../common/case-blind-search.js";
import { element } from "../common/dom.js";

// The most characters of one line drawn; a longer line is cut, the rest said in a count.
export const LONGEST_SHOWN_LINE = 2000;
// Control characters but the tab and the line feed, and the bidirectional embeddings,
// overrides, isolates and marks.
// eslint-disable-next-line no-control-regex
const STEERING = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;
const STEERING_ALL = new RegExp(STEERING.source, "gu");

// The C0 controls by their abbreviations (ESC for escape), readable in any font.
const C0_NAMES = ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"];

const codePoint = (character) => `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`;

// The sign a steering character is drawn as: a C0 control or DEL by its abbreviation, the others by their code
// point.
function signOf(character) {
  const code = character.codePointAt(0);
  if (code < 0x20) {
    return C0_NAMES[code];
  }
  return code === 0x7f ? "DEL" : codePoint(character);
}

// Text nodes for the text, each steering character in a sign of its own.
function visibleText(document, text) {
  if (!STEERING.test(text)) {
    return [document.createTextNode(text)];
  }
  const nodes = [];
  let from = 0;
  for (const match of text.matchAll(STEERING_ALL)) {
    nodes.push(document.createTextNode(text.slice(from, match.index)));
    const sign = element("span", "log-sign", signOf(match[0]));
    sign.title = codePoint(match[0]);
    nodes.push(sign);
    from = match.index + match[0].length;
  }
  nodes.push(document.createTextNode(text.slice(from)));
  return nodes;
}

// The text as nodes, each occurrence of the search (in any case) in a mark.
function markedPiece(document, text, search) {
  if (search.empty) {
    return visibleText(document, text);
  }
  const nodes = [];
  let from = 0;
  for (const [start, end] of search.rangesIn(text)) {
    nodes.push(...visibleText(document, text.slice(from, start)));
    const mark = document.createElement("mark");
    mark.append(...visibleText(document, text.slice(start, end)));
    nodes.push(mark);
    from = end;
  }
  nodes.push(...visibleText(document, text.slice(from)));
  return nodes;
}

// Where a line is cut: at most the longest shown, never between the halves of a pair.
function cutAt(line) {
  const low = line.charCodeAt(LONGEST_SHOWN_LINE);
  return low >= 0xdc00 && low <= 0xdfff ? LONGEST_SHOWN_LINE - 1 : LONGEST_SHOWN_LINE;
}

function charactersIn(text) {
  let count = 0;
  for (let at = 0; at < text.length; at++) {
    const unit = text.charCodeAt(at);
    count += unit >= 0xdc00 && unit <= 0xdfff ? 0 : 1;
  }
  return count;
}

export function logText(document, value, searched = "") {
  const search = new CaseBlindSearch(searched);
  const nodes = [];
  String(value ?? "").split("\n").forEach((line, at) => {
    if (at > 0) {
      nodes.push(document.createTextNode("\n"));
    }
    if (line.length <= LONGEST_SHOWN_LINE) {
      nodes.push(...markedPiece(document, line, search));
      return;
    }
    const kept = cutAt(line);
    const left = charactersIn(line.slice(kept)).toLocaleString("en-US");
    nodes.push(...markedPiece(document, line.slice(0, kept), search), element("span", "log-cut", `… (${left} more characters not shown)`));
  });
  return nodes;
}
