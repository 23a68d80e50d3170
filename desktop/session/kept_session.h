#pragma once

#include "session/access_token.h"
#include "session/desktop_session.h"
#include "session/role_id.h"
#include "session/session_cli.h"
#include "session/session_index_file.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::session::kept_session {

using access_token::AccessToken;
using desktop_session::SessionEnd;
using role_id::RoleId;
using session_cli::SessionFailure;
using session_cli::SessionOutcome;

// Why a renewal runs; only a renewal that was asked for makes the tool renew.
enum class RenewalCause { Asked, Expiring, SessionsChanged };

// What came of asking for a renewal now: it will run; it was not needed (a renewal is running or was just asked
// for, or the session is not kept); or the token renewed on the last request, less than a renew spacing ago, was
// refused too, so that renewing again at once would not help.
enum class RenewAsk { Accepted, Ignored, RefusedAgain };

// The kept token is now this one; `changed` when its text differs from the one held before.
struct Renewed {
	AccessToken token;
	bool changed = false;
};
// The tool gave no token; the session is still kept.
struct RenewalFailed {
	SessionFailure failure;
};
// The session has ended.
struct Ended {
	SessionFailure failure;
};
// The session was stopped before or during the renewal.
struct NotKept {};
using Renewal = std::variant<Renewed, RenewalFailed, Ended, NotKept>;

// What a role switch left: whether the role changed, and the role the session is in now (none when the new
// token names no role).
struct RoleSwitch {
	bool changed = false;
	std::optional<RoleId> role;
};

struct KeptSession;
class SessionHandle;
using OnToken = std::function<void(const SessionHandle &, const AccessToken &)>;
using OnRole = std::function<void(const SessionHandle &, RoleId)>;
using OnEnd = std::function<void(const SessionHandle &, SessionEnd)>;

// The shared handle of one kept session: a browser session whose token is renewed before it expires, when the
// tool's sessions file changes, and when someone asks. Its renewals are decided on the main loop of its
// dependencies and run on their blocking pool. Copying shares the session.
class SessionHandle {
public:
	// Keeps the session from the token just obtained and the sessions-file stamp read when it was obtained, and
	// starts its renewals. `on_token` and `on_role` run on the blocking pool, one at a time, after the renewal
	// that found them; `on_end` runs at most once, on the thread that ended the session, which still holds the
	// session's renewal lock.
	static SessionHandle kept_current(desktop_session::DesktopSession session,
	                                  std::optional<session_index_file::IndexStamp> stamp, OnToken on_token,
	                                  OnRole on_role, OnEnd on_end);

	const std::string &profile() const;
	// The kept token, also once the session is no longer kept.
	AccessToken token_now() const;
	// Asks for a forced renewal, at most once per renew spacing and never on top of a running tool call.
	RenewAsk renew_now() const;
	// One renewal on the caller's thread. With `Expiring`, a token with more than 300 seconds left comes back at
	// once without a tool call.
	Renewal renewed(RenewalCause cause) const;
	SessionOutcome<RoleSwitch> switch_role(RoleId role) const;
	// Stops renewing for good, without `on_end`; a token call in flight is cancelled.
	void stop_keeping() const;
	// Waits for a renewal or role switch in progress, stops keeping the session and signs the profile out.
	SessionOutcome<bool> sign_out() const;

	// Two handles are equal when they share one session.
	bool operator==(const SessionHandle &other) const {
		return session_ == other.session_;
	}
	bool operator!=(const SessionHandle &other) const {
		return session_ != other.session_;
	}

	explicit SessionHandle(std::shared_ptr<KeptSession> session) : session_(std::move(session)) {
	}

private:
	std::optional<AccessToken> held_for_a_call() const;
	void end(std::unique_lock<std::mutex> &state, SessionEnd reason) const;

	std::shared_ptr<KeptSession> session_;
};

extern const char *const NO_LONGER_KEPT;

} // namespace tolvane::session::kept_session
