// A search in any case, and where it occurs in a text: found in the lower-cased text,
// said as places in the text itself, which lower-casing may make longer ("İ" becomes
// "i" and a combining dot), so that a mark lands on the letters that matched.

// For each code unit of the lower-cased text, where the character it came from starts and
// ends in the text.
function origins(text) {
  const starts = [];
  const ends = [];
  let at = 0;
  for (const character of text) {
    for (let unit = 0; unit < character.toLowerCase().length; unit++) {
      starts.push(at);
      ends.push(at + character.length);
    }
    at += character.length;
  }
  return { starts, ends };
}

export class CaseBlindSearch {
  #wanted;

  constructor(search) {
    this.#wanted = String(search).toLowerCase();
  }

  get empty() {
    return this.#wanted === "";
  }

  // Every occurrence in the text as [start, end], in order and apart.
  rangesIn(text) {
    return this.#ranges(text, Infinity);
  }

  firstIn(text) {
    return this.#ranges(text, 1)[0] ?? null;
  }

  #ranges(text, most) {
    const ranges = [];
    if (this.empty) {
      return ranges;
    }
    const lowered = text.toLowerCase();
    // Mostly lower-casing keeps every length, and a place in one text is the same in the other.
    const origin = lowered.length === text.length ? null : origins(text);
    let end = 0;
    for (let at = lowered.indexOf(this.#wanted); at !== -1 && ranges.length < most;
      at = lowered.indexOf(this.#wanted, at + this.#wanted.length)) {
      const last = at + this.#wanted.length - 1;
      const start = Math.max(origin ? origin.starts[at] : at, end);
      end = origin ? origin.ends[last] : last + 1;
      if (start < end) {
        ranges.push([start, end]);
      }
    }
    return ranges;
  }
}
