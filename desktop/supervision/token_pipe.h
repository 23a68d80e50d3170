#pragma once

#include "common/outcome.h"
#include "common/unique_fd.h"
#include "session/access_token.h"
#include "session/kept_session.h"
#include "session/role_id.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane::token_pipe {

using session::access_token::AccessToken;
using session::role_id::RoleId;

// The role the local server is known to follow, which a role switch waits on.
class RoleSlot {
public:
	// The server follows this role now; every waiter looks again.
	void set(RoleId role);
	// Whether the slot holds `role` within `wait`.
	bool holds_within(RoleId role, std::chrono::steady_clock::duration wait);

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	std::optional<RoleId> role_;
};

// The local server's standard input, on which it is handed each new access token once as a token line. Copies
// share the pipe and the role slot.
class TokenPipe {
public:
	explicit TokenPipe(UniqueFd input);

	Outcome<Done> push(const AccessToken &token) const;
	// Hands the kept session's current token.
	Outcome<Done> hand_current(const session::kept_session::SessionHandle &session) const;
	// Hands the current token, then waits up to `wait` for the server to follow `role`.
	Outcome<Done> hand_current_in_role(const session::kept_session::SessionHandle &session, RoleId role,
	                                   std::chrono::seconds wait) const;

	// What the server's `role_followed` lines set.
	const std::shared_ptr<RoleSlot> &role_slot() const {
		return role_slot_;
	}

private:
	struct Written {
		std::mutex mutex;
		std::optional<AccessToken> last;
		UniqueFd input;
	};
	// Under the written part's lock, so that two token lines never interleave.
	Outcome<Done> write_new(Written &written, const AccessToken &token) const;

	std::shared_ptr<Written> written_;
	std::shared_ptr<RoleSlot> role_slot_;
};

} // namespace tolvane::token_pipe
