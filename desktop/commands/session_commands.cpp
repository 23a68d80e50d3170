/*
 * Connects the window to a local server by resuming a profile or by a browser sign-in, and handles
 * cancelling, signing out and switching roles. The slow steps run on the blocking pool and a
 * completion then answers the task. A started server passes from the pool step to the completion,
 * which hands it to the server state under a generation number; if the state does not take it, the
 * command answers as cancelled. Resuming takes its generation before the work, signing in after
 * the approval. Resuming starts are also registered with the server state, so that a cancel can
 * reach them.
 */
#include "commands/session_commands.h"

#include "process/child.h"
#include "session/profiles.h"

namespace tolvane::commands {

namespace {

using session::desktop_session::SessionEnd;
using session::desktop_session::SessionEnded;
using session::desktop_session::StartFailure;
namespace resume_ahead = session::resume_ahead;
using session::session_cli::SessionFailure;
using session_connection::SessionConnection;
using session_connection::Started;
using session_connection::StartOutcome;

const char *const UNREACHABLE = "the Tolvane server could not be reached";
const char *const NO_SIGN_IN_TO_RESUME = "this profile has no sign-in to resume on this computer";
const char *const CANCELLED = "the connection was cancelled";

// Hides the enclosing namespace's failed_with inside this anonymous namespace, which is why plain
// texts are answered through the qualified commands::failed_with. This one sends the failure's
// JSON.
CommandFailed failed_with(const StartFailure &failure) {
	return CommandFailed {compact(failure.to_json())};
}

StartFailure failed_start(const std::string &message) {
	return StartFailure(SessionFailure::failed(message));
}

// The blocking step of `start_server`: makes a named profile the tool's default, then resumes the profile. The
// first start of the default profile takes what the tool answered at start-up instead of asking it again.
Resumed resume(const session_connection::ConnectionServices &services,
               const std::shared_ptr<resume_ahead::ResumeAhead> &asked_ahead, const std::optional<std::string> &profile,
               uint64_t generation) {
	std::optional<resume_ahead::Answers> ahead = asked_ahead ? asked_ahead->take(!profile) : std::nullopt;
	if (profile) {
		// Runs before the target is looked up, and a failure here ends the step, so a profile that
		// could not be made the default is not resumed.
		Outcome<child::Output> used = child::succeeded(services.gate, {"auth", "use", *profile}, "tolvane auth use");
		if (!used) {
			return ConnectFailure::message(used.failure());
		}
	}
	Outcome<profiles::ResumeTarget> target = ahead ? ahead->target : profiles::resume_target(services.gate, profile);
	if (!target) {
		return ConnectFailure::message(target.failure());
	}
	switch (target.value().kind) {
	case profiles::ResumeTarget::Kind::BrowserSession:
		// The one kind for which a start is tried; the token obtained ahead, if there is one, is
		// moved into it.
		return resumed_on_session(services, generation, target.value().name,
		                          ahead ? std::move(ahead->token) : std::nullopt);
	case profiles::ResumeTarget::Kind::OtherStore:
		return needs_sign_in(services, generation, target.value().name);
	case profiles::ResumeTarget::Kind::NotListed:
		break;
	}
	return ConnectFailure::message("no profile to resume");
}

std::string listening(const server_state::Handshake &handshake) {
	return "the local server is listening on port " + std::to_string(handshake.port) + " against " + handshake.endpoint;
}

// Hands a started server to the server state under the generation, and has the log follow its server log; the
// handshake when it was taken.
std::optional<server_state::Handshake> installed(server_state::ServerState &server, logs::DesktopLog &log,
                                                 uint64_t generation, Started started) {
	// Copied out before the sidecar is moved into the server state, since the log and the caller
	// need it afterwards.
	const server_state::Handshake handshake = started.sidecar.handshake;
	// The start's lease is released just after this call, whether or not the server was taken, so
	// the gate stays leased while the server changes hands.
	const bool taken = server.install(generation, std::move(started.sidecar), started.session);
	{ launch_gate::Lease ended = std::move(started.lease); }
	if (!taken) {
		return std::nullopt;
	}
	log.adopt_log_path(handshake.log);
	return handshake;
}

void start_server(const Task &task, const services::Server::Type &server, const services::Log::Type &log,
                  const services::Gate::Type &gate, const services::Connection::Type &connection,
                  const services::ResumeAhead::Type &ahead, const services::Blocking::Type &blocking) {
	std::optional<std::string> profile = task.args.optional_text("profile");
	// A server that is already up is answered as it stands, whatever profile was asked for, with
	// no new generation and no lease.
	if (std::optional<server_state::Handshake> live = server->live_handshake()) {
		task.respond(Answered {live->json()});
		return;
	}
	// Taken before the generation is bumped, so a start the gate refuses leaves the current
	// generation as it was.
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(gate);
	if (!lease) {
		task.respond(commands::failed_with(lease.failure()));
		return;
	}
	const uint64_t generation = server->bump_generation();
	log->note(profile ? "resuming profile " + *profile + " and starting the local server"
	                  : "resuming the default profile and starting the local server");
	// The work's lambda is not mutable, so it could not move out a lease it captured directly;
	// through the pointer it can.
	auto held = std::make_shared<std::optional<launch_gate::Lease>>(std::move(lease.value()));
	// Registered before the work is queued, so a cancel can find a start that the pool has not yet
	// picked up.
	std::shared_ptr<start_cancel::StartCancel> start = server->starts().begin();
	off_thread<Resumed>(
	    *blocking,
	    [services = connection, ahead, profile, generation, held, start]() {
		    // The command's lease covers the whole step and ends with it, also when the step fails.
		    std::optional<launch_gate::Lease> covering = std::move(*held);
		    // Declared after the lease, so it is destroyed first: the scope ends while the gate is
		    // still leased.
		    start_cancel::Scope scope(start);
		    return resume(services, ahead, profile, generation);
	    },
	    [server, log, generation, start, respond = task.respond](Outcome<Resumed> ended) {
		    server->starts().end(start);
		    if (start->cancelled()) {
			    // What the cancel cut short fails for that reason; a server it did not reach in time is dropped.
			    log->note("cancelled starting the local server");
			    respond(commands::failed_with(CANCELLED));
			    return;
		    }
		    if (!ended) {
			    respond(commands::failed_with(ended.failure()));
			    return;
		    }
		    if (const auto *failure = std::get_if<ConnectFailure>(&ended.value())) {
			    log->note("not connected: " + failure->display());
			    respond(CommandFailed {failure->json()});
			    return;
		    }
		    std::optional<server_state::Handshake> handshake =
		        installed(*server, *log, generation, std::move(std::get<Started>(ended.value())));
		    if (!handshake) {
			    respond(commands::failed_with(CANCELLED));
			    return;
		    }
		    log->note(listening(*handshake));
		    respond(Answered {handshake->json()});
	    });
}

// Stops every start of the local server in flight and what it started; each answers that it was cancelled.
void cancel_start(const Task &task, const services::Server::Type &server) {
	// Answers without waiting for the starts to wind down; they answer later, each from its own
	// completion.
	server->starts().cancel_all();
	task.respond(Answered {"null"});
}

void begin_sign_in(const Task &task, const services::Server::Type &server, const services::Log::Type &log,
                   const services::Connection::Type &services, const services::Blocking::Type &blocking) {
	std::string name = task.args.text("name");
	std::string endpoint = task.args.text("endpoint");
	// Looked at before the endpoint is first logged: the refusal notes just the shortened form,
	// and the whole endpoint is noted further down only when nothing was cut.
	ShownEndpoint shown = without_userinfo(endpoint);
	if (shown.had_userinfo) {
		log->note("not signing in to " + shown.shown + ": the endpoint carries a user name or password");
		task.respond(failed_with(failed_start("a sign-in's endpoint may not carry a user name or password")));
		return;
	}
	log->note("signing in to " + endpoint + " with the browser as profile " + name);
	SessionConnection connection = SessionConnection::of_this_shell(services);
	off_thread<StartOutcome>(
	    *blocking, [connection, name, endpoint]() { return connection.sign_in(name, endpoint); },
	    [server, log, respond = task.respond](Outcome<StartOutcome> ended) {
		    if (!ended) {
			    respond(failed_with(failed_start(ended.failure())));
			    return;
		    }
		    if (const auto *failure = std::get_if<StartFailure>(&ended.value())) {
			    log->note("not signed in: " + failure->display());
			    respond(failed_with(*failure));
			    return;
		    }
		    // Taken only now, after the approval: what the user did meanwhile does not discard this sign-in.
		    const uint64_t generation = server->bump_generation();
		    std::optional<server_state::Handshake> handshake =
		        installed(*server, *log, generation, std::move(std::get<Started>(ended.value())));
		    if (!handshake) {
			    respond(failed_with(StartFailure(SessionFailure(SessionFailure::Reason::Cancelled))));
			    return;
		    }
		    log->note("signed in; " + listening(*handshake));
		    respond(Answered {handshake->json()});
	    });
}

void sign_out(const Task &task, const services::Server::Type &server, const services::Log::Type &log,
              const services::Blocking::Type &blocking) {
	// Copied now, so the completion names the session that was signed out even if the window has
	// another by then.
	std::optional<server_state::SessionHandle> session = server->session();
	if (!session) {
		task.respond(commands::failed_with("this window is not signed in with the browser"));
		return;
	}
	using SignedOut = session::session_cli::SessionOutcome<bool>;
	off_thread<SignedOut>(
	    *blocking, [session = *session]() { return session.sign_out(); },
	    [server, log, session = *session, respond = task.respond](Outcome<SignedOut> ended) {
		    if (!ended) {
			    respond(commands::failed_with(ended.failure()));
			    return;
		    }
		    // Runs before the sign-out's own failure is checked, so the server state is told to
		    // end the session also when the sign-out failed; only work that gave no result at all
		    // skips this.
		    const bool was_running = server->end_session(session);
		    if (const auto *failure = std::get_if<SessionFailure>(&ended.value())) {
			    log->note("the sign-out failed: " + failure->display());
			    respond(commands::failed_with(failure->display()));
			    return;
		    }
		    log->note(was_running ? "signed the profile out: stopping the local server"
		                          : "signed the profile's earlier session out");
		    respond(Answered {"null"});
	    });
}

void switch_role(const Task &task, const services::Server::Type &server, const services::Connection::Type &services,
                 const services::Blocking::Type &blocking) {
	Outcome<session::role_id::RoleId> role = session::role_id::RoleId::from_command(task.args.all());
	if (!role) {
		// A bad role is thrown as a refused argument rather than answered, and before the session
		// is looked at.
		throw task.args.refused("roleId", role.failure());
	}
	std::optional<server_state::SessionHandle> session = server->session();
	if (!session) {
		task.respond(failed_with(failed_start("this window is not connected; connect again first")));
		return;
	}
	SessionConnection connection = SessionConnection::of_this_shell(services);
	using Switched = std::optional<SessionFailure>;
	// The value is the failure, so an empty optional means that the role was switched: the reverse
	// of how an Outcome reads.
	off_thread<Switched>(
	    *blocking,
	    [connection, session = *session, role = role.value()]() { return connection.switch_role(session, role); },
	    [respond = task.respond](Outcome<Switched> ended) {
		    if (!ended) {
			    respond(failed_with(failed_start(ended.failure())));
		    } else if (ended.value()) {
			    respond(failed_with(StartFailure(*ended.value())));
		    } else {
			    respond(Answered {"null"});
		    }
	    });
}

} // namespace

ConnectFailure ConnectFailure::from(const StartFailure &failure) {
	// The unreachable case keeps a reason the page can read; other failures are reduced to their
	// display text.
	if (failure.to_json().value("reason", "") == "unreachable") {
		return unreachable();
	}
	return message(failure.display());
}

std::string ConnectFailure::display() const {
	return text_ ? *text_ : UNREACHABLE;
}

std::string ConnectFailure::json() const {
	if (text_) {
		return compact(nlohmann::json(*text_));
	}
	return compact(nlohmann::ordered_json {{"reason", "unreachable"}, {"message", UNREACHABLE}});
}

ShownEndpoint without_userinfo(const std::string &endpoint) {
	const size_t scheme_end = endpoint.find("://");
	const size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
	size_t authority_end = endpoint.find_first_of("/?#", authority);
	if (authority_end == std::string::npos) {
		authority_end = endpoint.size();
	}
	// The last @ counts, so a@b@host is cut down to host. The test for 0 keeps the subtraction
	// from wrapping around to the largest size_t.
	const size_t at = endpoint.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
	if (at == std::string::npos || at < authority || at >= authority_end) {
		return {endpoint, false};
	}
	return {endpoint.substr(0, authority) + endpoint.substr(at + 1), true};
}

ConnectFailure needs_sign_in(const session_connection::ConnectionServices &services, uint64_t generation,
                             const std::string &profile) {
	// A start overtaken by a newer generation sends no event, as the window has moved on; the
	// failure is returned either way.
	if (services.server->is_current(generation)) {
		services.emit("session-ended", SessionEnded {profile, SessionEnd::NeedsSignIn}.json());
	}
	return ConnectFailure::message(NO_SIGN_IN_TO_RESUME);
}

Resumed resumed_on_session(const session_connection::ConnectionServices &services, uint64_t generation,
                           const std::string &profile, std::optional<resume_ahead::AskedToken> asked) {
	StartOutcome started =
	    SessionConnection::of_this_shell(services).start(profile, session_connection::Resume {std::move(asked)});
	if (auto *server = std::get_if<Started>(&started)) {
		return std::move(*server);
	}
	const StartFailure &failure = std::get<StartFailure>(started);
	// Checked before the general conversion, which would reduce the failure to a text and send no
	// event.
	if (failure.needs_sign_in()) {
		return needs_sign_in(services, generation, profile);
	}
	return ConnectFailure::from(failure);
}

const AsyncTable &session_command_table() {
	using namespace services;
	// Built on the first call and kept for the rest of the program. The service types are listed
	// in the order of each handler's parameters.
	static const AsyncTable table = {
	    with_services<Server, Log, Gate, Connection, ResumeAhead, Blocking>("start_server", start_server),
	    with_services<Server>("cancel_start", cancel_start),
	    with_services<Server, Log, Connection, Blocking>("begin_sign_in", begin_sign_in),
	    with_services<Server, Log, Blocking>("sign_out", sign_out),
	    with_services<Server, Connection, Blocking>("switch_role", switch_role),
	};
	return table;
}

} // namespace tolvane::commands
