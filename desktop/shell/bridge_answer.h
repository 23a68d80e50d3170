#pragma once

#include <functional>
#include <string>
#include <variant>

namespace tolvane::bridge {

// What the page's postMessage promise settles with: `{ok, value}` or `{ok: false, error}`.
struct PageReply {
	std::string json;
};
// The promise is rejected with the bridge's own message; no command ran.
struct BridgeError {
	std::string message;
};
using BridgeAnswer = std::variant<PageReply, BridgeError>;

// Settles the page's promise; called once, on the main thread.
using Settle = std::function<void(BridgeAnswer)>;

} // namespace tolvane::bridge
