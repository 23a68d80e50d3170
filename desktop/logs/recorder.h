#pragma once

#include "logs/note_sink.h"
#include "shell/app_handle.h"

namespace tolvane::logs {

// A note sink that writes through the application's server state, as `ServerState::note` does.
inline NoteSink recorder(const shell::AppHandle &app) {
	return [server = app.server](const std::string &text) {
		server->note(text);
	};
}

} // namespace tolvane::logs
