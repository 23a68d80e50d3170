#pragma once

#include <string>

namespace tolvane::logs {

// The text with the values of access tokens, refresh tokens, passwords and bearer credentials replaced by
// REDACTED: JSON members, key=value pairs (the environment's form), command-line options, Authorization headers
// and the user information of URLs. Everything the desktop log receives passes through it first.
std::string redact_secrets(const std::string &text);

} // namespace tolvane::logs
