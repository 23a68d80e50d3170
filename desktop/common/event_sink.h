#pragma once

#include <functional>
#include <string>

namespace tolvane {

// Sends one event with its compact JSON payload to every listener of the page; a failure to emit is dropped.
// May be called from any thread.
using EventSink = std::function<void(const std::string &event, const std::string &payload)>;

} // namespace tolvane
