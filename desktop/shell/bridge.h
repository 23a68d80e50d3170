#pragma once

#include "commands/dispatch.h"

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

extern const char *const REFUSED_ORIGIN;

// Settles the page's promise; called once, on the main thread.
using Settle = std::function<void(BridgeAnswer)>;

// Answers one message posted by a page, at once for a synchronous command and from its task for an asynchronous
// one. Only the main window's embedded page may call: it alone was given the key, and `from_embedded_page` says
// that the main frame still shows the embedded page. A message with headers carries a byte body as base64 text in
// `bytes`, or any other body as JSON in `body`; its command reads the headers and the decoded bytes.
void answer(const shell::AppHandle &app, const commands::Desktop &desktop, const std::string &message,
            const std::string &key, bool from_embedded_page, Settle settle);

} // namespace tolvane::bridge
