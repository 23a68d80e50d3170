// The words for a failure, whatever shape it arrived in.

const SAYS_NOTHING = new Set(["", "[object Object]", "undefined", "null", "Error"]);
const TELLING_MEMBERS = ["detail", "error", "message"];

function isException(value) {
  return value instanceof Error || Object.prototype.toString.call(value) === "[object Error]";
}

function plainText(value) {
  try {
    return String(value);
  } catch {
    return "";
  }
}

export class Problem {
  static saying(failure, fallback = "Something went wrong.") {
    const said = Problem.#said(failure);
    return SAYS_NOTHING.has(said.trim()) ? fallback : said;
  }

  static #said(failure) {
    if (failure === null || failure === undefined) {
      return "";
    }
    if (typeof failure === "string") {
      return failure;
    }
    if (typeof failure === "object") {
      for (const member of TELLING_MEMBERS) {
        const text = failure[member];
        if (typeof text === "string" && text.trim() !== "") {
          return text;
        }
      }
      if (isException(failure)) {
        return "";
      }
    }
    return plainText(failure);
  }
}
