/*
 * Joins a profile's session to a local server process: it obtains a token, keeps the session,
 * takes a lease on the launch gate and spawns the server, then hands server, session and lease
 * back together without installing them. A later role change, whether asked for through
 * `switch_role` or reported by the kept session's own callback, goes to the running server first,
 * and the process is replaced only when that server fails to follow. The generation from
 * `begin_replacing` ties a replacement to the decision that began it, so an overtaken one is
 * dropped. The page hears of all this through `ConnectionShell`, which is implemented here as
 * named events with JSON payloads.
 */
#include "supervision/session_connection.h"

#include "common/text.h"
#include "logs/desktop_log.h"
#include "supervision/sidecar.h"
#include "supervision/sidecar_connection.h"

namespace tolvane::session_connection {

namespace {

using namespace std::chrono_literals;
using session::access_token::AccessToken;
using session::session_cli::Approval;
using session::session_cli::SessionOutcome;
using Reason = SessionFailure::Reason;

// The `replace` handler writes U+FFFD for invalid UTF-8, where the default strict handler would
// throw out of `dump`; the indent of -1 keeps the text on one line.
std::string compact(const nlohmann::ordered_json &json) {
	return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string moved_from(bool started_in_this_window) {
	return started_in_this_window ? "this window" : "outside this window";
}

// The shell of the running program: its services, and events to every listener of the page.
class AppConnectionShell : public ConnectionShell {
public:
	explicit AppConnectionShell(ConnectionServices services) : services_(std::move(services)) {
	}
	std::shared_ptr<server_state::ServerState> server() override {
		return services_.server;
	}
	std::shared_ptr<logs::DesktopLog> log() override {
		return services_.log;
	}
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins() override {
		return services_.sign_ins;
	}
	void session_ended(const SessionEnded &ended) override {
		services_.emit("session-ended", ended.json());
	}
	void sign_in_code_shown(const Approval &approval) override {
		services_.emit("sign-in-code", compact(approval.to_json()));
	}
	void sign_in_switched_to(const std::string &endpoint) override {
		services_.emit("sign-in-switched-to", text::json_text(endpoint));
	}
	void role_changed(const RoleChanged &changed) override {
		services_.emit("role-changed", changed.json());
	}
	void role_change_failed(const RoleChangeFailed &failed) override {
		services_.emit("role-change-failed", failed.json());
	}
	void sign_in_refused(const std::string &profile) override {
		services_.emit(sidecar_connection::SIGN_IN_REFUSED, text::json_text(profile));
	}

private:
	ConnectionServices services_;
};

// The server's connection to the kept session, telling the page when a renewed token is refused too.
sidecar_connection::SidecarConnection connection_on(const SessionHandle &session, AccessToken token,
                                                    const std::shared_ptr<ConnectionShell> &shell) {
	// The callback owns the shell pointer and a copy of the profile instead of the session handle,
	// so holding it does not hold the session.
	return sidecar_connection::SidecarConnection::on(
	    session, std::move(token), [shell, profile = session.profile()] { shell->sign_in_refused(profile); });
}

} // namespace

std::string RoleChanged::json() const {
	// The handshake is converted by `server_state`'s `to_json` overload, found through its
	// argument type, and `ordered_json` keeps the keys in the order written here.
	return compact(nlohmann::ordered_json {
	    {"handshake", handshake}, {"role_id", role_id.value()}, {"started_in_this_window", started_in_this_window}});
}

std::string RoleChangeFailed::json() const {
	return compact(nlohmann::ordered_json {{"profile", profile}, {"message", message}});
}

SessionConnection::SessionConnection(session::desktop_session::SessionDeps deps, std::chrono::seconds follow_wait,
                                     std::shared_ptr<ConnectionShell> shell,
                                     std::shared_ptr<launch_gate::LaunchGate> gate, logs::NoteSink note)
    : deps_(std::move(deps)), follow_wait_(follow_wait), shell_(std::move(shell)), gate_(std::move(gate)),
      note_(std::move(note)) {
}

SessionConnection SessionConnection::of_this_shell(const ConnectionServices &services,
                                                   std::chrono::seconds follow_wait) {
	return SessionConnection(services.session_deps, follow_wait, std::make_shared<AppConnectionShell>(services),
	                         services.gate, logs::recorder(services.log));
}

SessionOutcome<AccessToken> SessionConnection::first_token(const std::string &profile, const Start &start) const {
	if (const auto *sign_in = std::get_if<BrowserSignIn>(&start)) {
		return deps_.cli->sign_in(profile, sign_in->endpoint, sign_in->cancel, sign_in->notify);
	}
	return deps_.cli->token(profile, false, session::session_cli::CallCancel());
}

SessionHandle SessionConnection::kept(const std::string &profile, AccessToken token,
                                      std::optional<session::session_index_file::IndexStamp> stamp) const {
	std::shared_ptr<ConnectionShell> shell = shell_;
	// The callbacks capture copies and not `this`, because the returned session can outlive the
	// SessionConnection that made it. Copies share the same shell and gate, so they act on the
	// same server state.
	SessionConnection self = *this;
	return SessionHandle::kept_current(
	    {profile, std::move(token), deps_}, stamp,
	    [shell](const SessionHandle &handle, const AccessToken &) { shell->server()->hand_current_token(handle); },
	    [self](const SessionHandle &handle, RoleId role) { self.sidecar_follows_new_role(handle, role, false); },
	    [shell, profile](const SessionHandle &handle, session::desktop_session::SessionEnd reason) {
		    // The page is told only when the server state confirms the end for this handle;
		    // otherwise the callback stays silent.
		    if (shell->server()->end_session(handle)) {
			    shell->session_ended(SessionEnded {profile, reason});
		    }
	    });
}

StartOutcome SessionConnection::start(const std::string &profile, const Start &start) const {
	const auto *resume = std::get_if<Resume>(&start);
	const bool asked = resume && resume->asked;
	// Without a token already asked for, the stamp is read before the token call, so an index
	// change during that call leaves the stamp older than the token, not newer. With one, stamp
	// and token come from the same earlier asking.
	std::optional<session::session_index_file::IndexStamp> stamp = asked ? resume->asked->stamp : deps_.index_stamp();
	SessionOutcome<AccessToken> token = asked ? resume->asked->token : first_token(profile, start);
	if (const auto *failure = std::get_if<SessionFailure>(&token)) {
		// Only a resume turns these two reasons into a request to sign in. After a browser sign-in
		// they are passed on as ordinary failures, since asking for another sign-in would just
		// repeat the step.
		if (resume && (failure->reason() == Reason::Ended || failure->reason() == Reason::NotSignedIn)) {
			return StartFailure(session::desktop_session::NeedsSignIn {});
		}
		return StartFailure(*failure);
	}
	const AccessToken &first = std::get<AccessToken>(token);
	SessionHandle session = kept(profile, first, stamp);

	// The lease is taken after the token has arrived, so a long browser sign-in does not hold the
	// gate. The session is already kept by now, so each failure from here on must call
	// `stop_keeping` before it returns.
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(gate_);
	if (!lease) {
		session.stop_keeping();
		return StartFailure(SessionFailure(Reason::GateClosed));
	}
	Outcome<server_state::Sidecar> started =
	    sidecar::spawn_sidecar(connection_on(session, first, shell_), deps_.loop, note_);
	if (!started) {
		session.stop_keeping();
		return StartFailure(SessionFailure::failed(started.failure()));
	}
	// The lease travels with the server and so is not given back when this returns.
	return Started {std::move(started.value()), session, std::move(lease.value())};
}

StartOutcome SessionConnection::sign_in(const std::string &profile, const std::string &endpoint) const {
	// This one cancel identifies the sign-in everywhere: `begin`, the notices, the tool's call and
	// `finish` all receive it.
	const session::session_cli::CallCancel cancel;
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins = shell_->sign_ins();
	sign_ins->begin(cancel);
	std::shared_ptr<ConnectionShell> shell = shell_;
	auto notify = [shell, sign_ins, cancel](const session::session_cli::SignInNotice &notice) {
		if (const auto *approval = std::get_if<Approval>(&notice)) {
			// A notice is shown only while this sign-in is the current one, so a late notice from
			// an overtaken sign-in cannot replace what the page shows for its successor.
			if (sign_ins->show_link(cancel, approval->link)) {
				shell->sign_in_code_shown(*approval);
			}
		} else if (sign_ins->is_current(cancel)) {
			shell->sign_in_switched_to(std::get<session::session_cli::SwitchNotice>(notice).endpoint);
		}
	};
	StartOutcome started = start(profile, BrowserSignIn {endpoint, notify, cancel});
	sign_ins->finish(cancel);
	// A cancel can arrive after the token did, while the server was being spawned, and `start` may
	// then still succeed. That server must not reach the caller, so its session is dropped and the
	// result becomes Cancelled.
	if (auto *server = std::get_if<Started>(&started); server && cancel.cancelled()) {
		server->session.stop_keeping();
		// The lease ends before the server: its tree is killed when `started` goes.
		{ launch_gate::Lease ended = std::move(server->lease); }
		return StartFailure(SessionFailure(Reason::Cancelled));
	}
	return started;
}

std::optional<SessionFailure> SessionConnection::switch_role(const SessionHandle &session, RoleId role) const {
	const auto began = std::chrono::steady_clock::now();
	SessionOutcome<session::kept_session::RoleSwitch> switched = session.switch_role(role);
	if (const auto *done = std::get_if<session::kept_session::RoleSwitch>(&switched)) {
		// If the role did not change, or the answer names none, the server has nothing to follow
		// and is just handed the session's current token.
		if (done->changed && done->role) {
			sidecar_follows_new_role(session, *done->role, true);
		} else {
			shell_->server()->hand_current_token(session);
		}
	}
	// The time is read after the server has followed or been replaced, so it covers more than the
	// switch itself: a server that uses up the default 5 second wait adds about 5000 ms before its
	// replacement even begins.
	const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
	const std::string what = "the switch into role " + role.display();
	if (const auto *failure = std::get_if<SessionFailure>(&switched)) {
		note_(what + " was refused after " + std::to_string(took.count()) + " ms: " + failure->display());
		return *failure;
	}
	note_(what + " took " + std::to_string(took.count()) + " ms");
	return std::nullopt;
}

void SessionConnection::sidecar_follows_new_role(const SessionHandle &session, RoleId role,
                                                 bool started_in_this_window) const {
	server_state::RoleFollow follow = shell_->server()->follow_new_role(session, role, follow_wait_);
	const std::string moved =
	    "the session moved into role " + role.display() + " from " + moved_from(started_in_this_window);
	// `Superseded` matches neither branch and ends here without a note or an event, because the
	// session is no longer served by the server that was asked.
	if (const auto *followed = std::get_if<server_state::Followed>(&follow)) {
		note_(moved);
		shell_->role_changed(RoleChanged {followed->handshake, role, started_in_this_window});
	} else if (const auto *failed = std::get_if<server_state::Failed>(&follow)) {
		note_("the local server did not follow role " + role.display() + ", so it is replaced: " + failed->text);
		note_(moved);
		replace_for(session, role, started_in_this_window);
	}
}

void SessionConnection::replace_for(const SessionHandle &session, RoleId role, bool started_in_this_window) const {
	// Taken before `begin_replacing`, so that a closed gate leaves the running server and the
	// generation as they were. It is held until this method returns, which covers the install.
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(gate_);
	if (!lease) {
		note_("not replacing the local server: an update is installing");
		return;
	}
	std::shared_ptr<server_state::ServerState> server = shell_->server();
	std::optional<uint64_t> generation = server->begin_replacing(session);
	if (!generation) {
		return;
	}
	// The session's token is read at this moment, since the one it started with may have been
	// renewed.
	Outcome<server_state::Sidecar> started =
	    sidecar::spawn_sidecar(connection_on(session, session.token_now(), shell_), deps_.loop, note_);
	if (!started) {
		note_("replacing the local server failed: " + started.failure());
		// The failure is told only if the generation still stands. If this replacement began as 7
		// and a stop has since moved the record to 8, clearing 7 returns false and the page hears
		// nothing.
		if (server->clear_sidecar(*generation)) {
			shell_->role_change_failed(RoleChangeFailed {session.profile(), started.failure()});
		}
		return;
	}
	// Copied out first, because the next statement moves the whole sidecar away while the log path
	// and the event still need the handshake.
	const server_state::Handshake handshake = started.value().handshake;
	if (!server->install(*generation, std::move(started.value()), session)) {
		note_("discarded a replacement of the local server: the user had moved past it, or an update is installing");
		return;
	}
	// Done only after a successful install, so a discarded replacement never redirects the log to
	// its own path.
	shell_->log()->adopt_log_path(handshake.log);
	note_("replaced the local server for role " + role.display() + ", on port " + std::to_string(handshake.port));
	shell_->role_changed(RoleChanged {handshake, role, started_in_this_window});
}

} // namespace tolvane::session_connection
