#pragma once

#include "common/outcome.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tolvane::strict_json {

// One JSON value, white space around it allowed; a key that repeats in any object is a fault. The failure is the
// reader's description of the fault.
Outcome<nlohmann::json> parse(std::string_view text);

} // namespace tolvane::strict_json
