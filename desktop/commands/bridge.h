#pragma once

#include "commands/dispatch.h"
#include "shell/bridge_answer.h"

#include <string>

namespace tolvane::bridge {

extern const char *const REFUSED_ORIGIN;

// Answers one message posted by a page, at once for a synchronous command and from its task for an asynchronous
// one. Only the main window's embedded page may call: it alone was given the key, and `from_embedded_page` says
// that the main frame still shows the embedded page. A message with headers carries a byte body as base64 text in
// `bytes`, or any other body as JSON in `body`; its command reads the headers and the decoded bytes.
void answer(const commands::AppHandle &app, const commands::Desktop &desktop, const std::string &message,
            const std::string &key, bool from_embedded_page, Settle settle);

} // namespace tolvane::bridge
