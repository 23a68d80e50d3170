// An address as it may be shown: without the user name and password it may carry.

// The authority up to the last "@" before the path: a password may hold "@" itself, and
// stopping at the first would show the rest of it.
const PARSED_USERINFO = /^(\w+:\/\/)[/\\]*[^/?#\\]*@/;
// What no parser reads may hide credentials behind any character, line breaks included.
const UNPARSED_USERINFO = /^(\w+:\/\/)[\s\S]*@/;

function parsed(url) {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function withoutUserinfo(url) {
  const text = String(url ?? "");
  const read = parsed(text);
  if (read && read.username === "" && read.password === "") {
    return text;
  }
  return text.replace(read ? PARSED_USERINFO : UNPARSED_USERINFO, "$1");
}
