#pragma once

#include <functional>
#include <string>

namespace tolvane::logs {

// Writes one text as one note of the desktop log; never fails towards its caller. Shared and copied freely.
using NoteSink = std::function<void(const std::string &)>;

} // namespace tolvane::logs
