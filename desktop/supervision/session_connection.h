#pragma once

#include "common/event_sink.h"
#include "logs/desktop_log.h"
#include "logs/note_sink.h"
#include "process/launch_gate.h"
#include "session/desktop_session.h"
#include "session/kept_session.h"
#include "session/resume_ahead.h"
#include "session/role_id.h"
#include "session/session_cli.h"
#include "supervision/server_state.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::session_connection {

using session::desktop_session::SessionEnded;
using session::desktop_session::StartFailure;
using session::kept_session::SessionHandle;
using session::role_id::RoleId;
using session::session_cli::SessionFailure;

// The payload of `role-changed`.
struct RoleChanged {
	server_state::Handshake handshake;
	RoleId role_id;
	bool started_in_this_window = false;

	std::string json() const;
};

// The payload of `role-change-failed`.
struct RoleChangeFailed {
	std::string profile;
	std::string message;

	std::string json() const;
};

// What the session connection needs of the shell: its managed state, and the six events it tells the page.
class ConnectionShell {
public:
	virtual ~ConnectionShell() = default;
	virtual std::shared_ptr<server_state::ServerState> server() = 0;
	virtual std::shared_ptr<logs::DesktopLog> log() = 0;
	virtual std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins() = 0;
	virtual void session_ended(const SessionEnded &ended) = 0;
	virtual void sign_in_code_shown(const session::session_cli::Approval &approval) = 0;
	virtual void sign_in_switched_to(const std::string &endpoint) = 0;
	virtual void role_changed(const RoleChanged &changed) = 0;
	virtual void role_change_failed(const RoleChangeFailed &failed) = 0;
	// The local server refused the token a renewal had just given for the profile.
	virtual void sign_in_refused(const std::string &profile) = 0;
};

// What a connection of the running program reaches: the session's dependencies, the gate an update closes, the
// log its notes go to, the server state, the sign-ins in flight, and the page it tells.
struct ConnectionServices {
	session::desktop_session::SessionDeps session_deps;
	std::shared_ptr<launch_gate::LaunchGate> gate;
	std::shared_ptr<logs::DesktopLog> log;
	std::shared_ptr<server_state::ServerState> server;
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins;
	EventSink emit;
};

// A start on the session the tool keeps for the profile; with the token already asked for, the tool is not asked
// again.
struct Resume {
	std::optional<session::resume_ahead::AskedToken> asked;
};
// A start after a browser sign-in.
struct BrowserSignIn {
	std::string endpoint;
	session::session_cli::NoticeHandler notify;
	session::session_cli::CallCancel cancel;
};
using Start = std::variant<Resume, BrowserSignIn>;

// A started local server, not yet installed, with its kept session and the lease it was started under.
struct Started {
	server_state::Sidecar sidecar;
	SessionHandle session;
	launch_gate::Lease lease;
};
using StartOutcome = std::variant<Started, StartFailure>;

// Brings a profile's browser session and the local server together: starts the server on a kept session, signs
// in through the browser, switches roles and makes the running server follow a new role or replaces it. Every
// operation but `of_this_shell` blocks its thread. Copies share the services.
class SessionConnection {
public:
	SessionConnection(session::desktop_session::SessionDeps deps, std::chrono::seconds follow_wait,
	                  std::shared_ptr<ConnectionShell> shell, std::shared_ptr<launch_gate::LaunchGate> gate,
	                  logs::NoteSink note);
	// How long a running server has to say that it follows a new role before it is replaced.
	static constexpr std::chrono::seconds FOLLOW_WAIT {5};
	static SessionConnection of_this_shell(const ConnectionServices &services,
	                                       std::chrono::seconds follow_wait = FOLLOW_WAIT);

	StartOutcome start(const std::string &profile, const Start &start) const;
	StartOutcome sign_in(const std::string &profile, const std::string &endpoint) const;
	std::optional<SessionFailure> switch_role(const SessionHandle &session, RoleId role) const;
	void sidecar_follows_new_role(const SessionHandle &session, RoleId role, bool started_in_this_window) const;

private:
	session::session_cli::SessionOutcome<session::access_token::AccessToken> first_token(const std::string &profile,
	                                                                                     const Start &start) const;
	SessionHandle kept(const std::string &profile, session::access_token::AccessToken token,
	                   std::optional<session::session_index_file::IndexStamp> stamp) const;
	void replace_for(const SessionHandle &session, RoleId role, bool started_in_this_window) const;

	session::desktop_session::SessionDeps deps_;
	std::chrono::seconds follow_wait_;
	std::shared_ptr<ConnectionShell> shell_;
	std::shared_ptr<launch_gate::LaunchGate> gate_;
	logs::NoteSink note_;
};

} // namespace tolvane::session_connection
