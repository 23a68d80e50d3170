#pragma once

#include "commands/task.h"
#include "session/desktop_session.h"
#include "supervision/session_connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::commands {

// The failure `start_server` answers: the service could not be reached, or a sentence.
class ConnectFailure {
public:
	static ConnectFailure unreachable() {
		return ConnectFailure(std::nullopt);
	}
	static ConnectFailure message(std::string text) {
		return ConnectFailure(std::move(text));
	}
	static ConnectFailure from(const session::desktop_session::StartFailure &failure);

	std::string display() const;
	// The object with `reason` "unreachable", or the sentence as a JSON string.
	std::string json() const;

private:
	explicit ConnectFailure(std::optional<std::string> text) : text_(std::move(text)) {
	}
	std::optional<std::string> text_;
};

// The endpoint without the user name and password of its authority, and whether it had any.
struct ShownEndpoint {
	std::string shown;
	bool had_userinfo = false;
};
ShownEndpoint without_userinfo(const std::string &endpoint);

using Resumed = std::variant<session_connection::Started, ConnectFailure>;

// "this profile has no sign-in to resume on this computer"; the page first hears `session-ended` while the
// generation is still current.
ConnectFailure needs_sign_in(const session_connection::ConnectionServices &services, uint64_t generation,
                             const std::string &profile);
// Starts the local server on the profile's kept browser session, with its token when that was asked already; blocks.
Resumed resumed_on_session(const session_connection::ConnectionServices &services, uint64_t generation,
                           const std::string &profile,
                           std::optional<session::resume_ahead::AskedToken> asked = std::nullopt);

// `start_server`, `begin_sign_in`, `sign_out` and `switch_role`.
const AsyncTable &session_command_table();

} // namespace tolvane::commands
