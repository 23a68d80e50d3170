#pragma once

#include "session/role_id.h"

#include <chrono>
#include <optional>
#include <string>

namespace tolvane::session::access_token {

// An access token as the command-line tool issues it. The token text travels only on standard input and in
// the tool's answers: it is never put in a note, a failure text, an event or a process's arguments.
struct AccessToken {
	std::string access_token;
	// Which sign-in produced it, when the tool names one; never written to the local server.
	std::optional<std::string> sign_in_id;
	std::optional<role_id::RoleId> role_id;
	std::chrono::system_clock::time_point expires_at;
};

} // namespace tolvane::session::access_token
