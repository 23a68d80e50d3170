/*
 * Starts the local server as a child process and brings it to the point where it accepts
 * connections. `spawn_sidecar` works strictly in sequence: start the process, follow its stderr,
 * send the token through stdin, read one handshake line from stdout, leave the rest of stdout to
 * the loop, then probe the announced port. A single owner holds the child throughout, so a step
 * that fails simply returns its sentence and the process tree goes with the child.
 */
#include "supervision/sidecar.h"

#include "common/text.h"
#include "logs/redaction.h"
#include "process/child.h"
#include "process/process_tree.h"
#include "process/start_cancel.h"
#include "supervision/sidecar_stderr.h"
#include "supervision/sidecar_stdout.h"
#include "supervision/token_pipe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::sidecar {

namespace {

using namespace std::chrono_literals;
using confined_child::ConfinedChild;
using server_state::RawHandshake;
using server_state::Sidecar;
using sidecar_stdout::SidecarStdout;

// Together these bound the port check: with the default 100 attempts, a port that refuses at once
// is given up after about 10 seconds, and one that never responds after about 30 (100 times 200 +
// 100 ms).
constexpr auto CONNECT_TIMEOUT = 200ms;
constexpr auto BETWEEN_ATTEMPTS = 100ms;
const char *const LABEL = "the local server";

// Variables that would point the server at another profile, endpoint or token than the one it is handed.
const char *const REMOVED_VARIABLES[] = {"TOLVANE_PROFILE", "TOLVANE_ENDPOINT", "TOLVANE_TOKEN", "TOLVANE_INSECURE"};

Outcome<command::Command> serve_command(const std::string &profile) {
	Outcome<command::Command> built = child::command();
	if (!built) {
		return built;
	}
	command::Command &serve = built.value();
	// The token goes through stdin because command-line arguments can be read by other processes;
	// only the profile and this program's process id appear there.
	serve.arguments.insert(serve.arguments.end(), {"app", "serve", "--exit-with-parent", std::to_string(::getpid()),
	                                               "--profile", profile, "--token-from-stdin"});
	for (const char *name : REMOVED_VARIABLES) {
		serve.environment[name] = std::nullopt;
	}
	serve.input = command::Input::Piped;
	serve.capture_output = true;
	serve.capture_errors = true;
	process_tree::configure_process_group(serve);
	return built;
}

bool connects_once(uint16_t port) {
	// Non-blocking, so that `connect` returns at once and the wait is limited by `poll` instead of
	// the system's much longer connect timeout.
	UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
	if (!socket.valid()) {
		return false;
	}
	sockaddr_in address {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (::connect(socket.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
		return true;
	}
	if (errno != EINPROGRESS) {
		return false;
	}
	pollfd watched {socket.get(), POLLOUT, 0};
	if (::poll(&watched, 1, static_cast<int>(CONNECT_TIMEOUT.count())) != 1) {
		return false;
	}
	// `poll` reports a refused connection as ready too, so readiness alone proves nothing;
	// SO_ERROR is 0 only if the connection was really made.
	int error = 0;
	socklen_t length = sizeof(error);
	return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Follows the server's event lines on the loop until its output ends.
void follow_events(const runtime::Context &loop, SidecarStdout output, std::function<void()> on_token_rejected,
                   std::shared_ptr<token_pipe::RoleSlot> role_slot) {
	// The role callback shares ownership of the slot, since it runs on the loop long after the
	// start has returned.
	std::move(output).follow(
	    loop, std::move(on_token_rejected),
	    [role_slot = std::move(role_slot)](session::role_id::RoleId role) { role_slot->set(role); });
}

} // namespace

bool answers_within_startup(uint16_t port, const command::ChildProcess &server, int attempts) {
	for (int attempt = 0; attempt < attempts && !start_cancel::cancelled_here(); ++attempt) {
		if (connects_once(port)) {
			return true;
		}
		// A port that is not listening yet gives no event to wait on, but the server's exit does: one that ended
		// (a cancel kills it too) never answers.
		if (process_tree::exits_within(server, BETWEEN_ATTEMPTS)) {
			return false;
		}
	}
	return false;
}

Outcome<Sidecar> spawn_sidecar(const sidecar_connection::SidecarConnection &connection, const runtime::Context &loop,
                               logs::NoteSink note, StartupAllowance allowance) {
	Outcome<command::Command> serve = serve_command(connection.profile);
	if (!serve) {
		return Failure {serve.failure()};
	}
	auto started = command::start(serve.value());
	if (const auto *error = std::get_if<command::StartError>(&started)) {
		return Failure {child::not_started(serve.value(), "tolvane app serve", error->error_number)};
	}
	// From here on the child's destructor kills the tree on every path that does not hand it on.
	auto child = std::make_unique<ConfinedChild>(std::move(std::get<command::ChildProcess>(started)));

	UniqueFd errors = child->child.take_errors();
	if (!errors.valid()) {
		return Failure {"sidecar produced no stderr"};
	}
	// Followed before the first blocking step: a server that filled an unread stderr pipe would
	// stall and never announce itself. The follower also words the later `not_ready` failures.
	sidecar_stderr::SidecarStderr stderr_follower =
	    sidecar_stderr::SidecarStderr::following(loop, std::move(errors), LABEL, note);

	UniqueFd input = child->child.take_input();
	if (!input.valid()) {
		return Failure {"sidecar has no stdin"};
	}
	token_pipe::TokenPipe pipe(std::move(input));
	if (!pipe.push(connection.token)) {
		return Failure {std::move(stderr_follower).not_ready(*child, "before taking its token", allowance.exit_wait)};
	}

	UniqueFd output = child->child.take_output();
	if (!output.valid()) {
		return Failure {"sidecar produced no stdout"};
	}
	SidecarStdout reader(std::move(output));
	SidecarStdout::FirstLine first = reader.first_line();
	if (first.kind == SidecarStdout::FirstLine::Kind::Failed) {
		return Failure {first.text};
	}
	if (first.kind == SidecarStdout::FirstLine::Kind::Ended) {
		return Failure {std::move(stderr_follower).not_ready(*child, "before announcing a port", allowance.exit_wait)};
	}
	Outcome<RawHandshake> parsed = RawHandshake::parse(text::trim(first.text));
	if (!parsed) {
		return Failure {parsed.failure()};
	}
	RawHandshake &raw = parsed.value();
	// Registered before any further output is followed or the sidecar is handed on, so redaction
	// knows the token from the start.
	logs::hold_secret(raw.control_token);
	// A server that names no profile is taken to serve the one it was started with, and the page's
	// handshake is built from this value.
	if (!raw.profile) {
		raw.profile = connection.profile;
	}
	// Started before the port check, so events written meanwhile are already being read. The slot
	// is fetched here because `pipe` is moved into the sidecar at the end.
	follow_events(loop, std::move(reader), connection.on_token_rejected, pipe.role_slot());

	if (!answers_within_startup(raw.port, child->child, allowance.connect_attempts)) {
		return Failure {
		    std::move(stderr_follower)
		        .not_ready(*child, "before answering on port " + std::to_string(raw.port), allowance.exit_wait)};
	}
	return Sidecar::announced(std::move(child), raw, std::move(pipe), std::move(note));
}

} // namespace tolvane::sidecar
