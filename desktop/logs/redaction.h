#pragma once

#include <string>
#include <string_view>

namespace tolvane::logs {

// The text with the values of access tokens, refresh tokens, passwords and bearer credentials replaced by
// REDACTED: JSON members, key=value pairs (the environment's form), command-line options, "name: value" in plain
// text, Authorization headers, bearer credentials and the user information of URLs; and every value handed to
// `hold_secret` wherever it appears, in either letter case, percent-encoded or JSON-escaped. Everything the desktop
// log, a failure text or an event receives from the tool passes through it first. Each rule is one pass over the bytes:
// it never fails, whatever the length of a value, and keeps every byte it does not redact (NUL bytes and text that is
// not UTF-8 included).
std::string redact_secrets(const std::string &text);

// Removes this value from every later text by value, not only where a rule recognises it: the access tokens and the
// control token the program holds. Only the most recent values are kept; very short ones are not held.
void hold_secret(std::string_view value);

} // namespace tolvane::logs
