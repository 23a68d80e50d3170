#pragma once

#include "common/outcome.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tolvane::strict_json {

// Reads one JSON value, white space around it allowed, like an ordinary reader, but refuses an object whose key
// repeats, a number that is not finite and nesting deeper than `max_depth`, at every depth. The failure is the
// reader's description of the fault, which never quotes the text it read.
Outcome<nlohmann::json> parse(std::string_view text, int max_depth = 128);

// The JSON reader's description of a fault with its line and column, without the text it had read last.
std::string describe(const nlohmann::json::exception &fault);

} // namespace tolvane::strict_json
