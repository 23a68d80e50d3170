#pragma once

#include "common/event_sink.h"
#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "logs/note_sink.h"
#include "process/command.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "supervision/server_state.h"
#include "supervision/sidecar_connection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvane::sidecar {

// How long a start waits on a server that does not come up: the port check's attempts, and then the time the
// server has to exit before it is stopped as hung.
struct StartupAllowance {
	int connect_attempts = 100;
	std::chrono::milliseconds exit_wait = std::chrono::seconds(3);
};

// Starts the local query server for the connection's profile, hands it its first token, reads its handshake and
// waits until it accepts connections. Its standard error, and its output after the handshake, are read on the
// loop, for as long as the server writes them. Blocks the calling thread, which is not the loop's, for the whole
// start; a failure says in a sentence why the server did not come up and leaves no process behind.
Outcome<server_state::Sidecar> spawn_sidecar(const sidecar_connection::SidecarConnection &connection,
                                             const runtime::Context &loop, logs::NoteSink note,
                                             StartupAllowance allowance = {});

// Whether 127.0.0.1:port accepts a TCP connection within the attempts, 100 milliseconds apart; false as soon as the
// server exits. The server's leader is left unreaped.
bool answers_within_startup(uint16_t port, const command::ChildProcess &server,
                            int attempts = StartupAllowance {}.connect_attempts);

// What the supervision reaches: the server it watches, the log its notes go to, the gate an update closes, the
// page it tells, and the main loop and the pool its looks run on.
struct SupervisionServices {
	std::shared_ptr<server_state::ServerState> server;
	std::shared_ptr<logs::DesktopLog> log;
	std::shared_ptr<launch_gate::LaunchGate> gate;
	EventSink emit;
	runtime::Context loop;
	std::shared_ptr<runtime::BlockingPool> blocking;
};

// Restarts an exited local server on its kept session, at most three times in a row, and tells the page.
class Supervisor {
public:
	using Clock = std::function<std::chrono::steady_clock::time_point()>;
	explicit Supervisor(SupervisionServices services, Clock clock = std::chrono::steady_clock::now)
	    : services_(std::move(services)), clock_(std::move(clock)) {
	}
	// One look at the server: an exit found is told and the server restarted, on the calling thread. A minute
	// without an exit forgives the earlier failures.
	void poll();

private:
	// One restart attempt under a lease of the gate.
	void restart(const server_state::ObservedExit &exit);
	void failed(uint64_t generation, const std::string &text);

	SupervisionServices services_;
	Clock clock_;
	unsigned failure_streak_ = 0;
	// When the last exit was dealt with.
	std::optional<std::chrono::steady_clock::time_point> calm_since_;
};

// Supervises the server from the main loop until the process ends: a look when the running server exits, and
// every 2 seconds while an exit waits for an update to remove its server. Each look runs on the blocking pool,
// one at a time.
void supervise_sidecar(SupervisionServices services);

// Follows the three logs into the program log's buffer.
class LogTail {
public:
	explicit LogTail(std::shared_ptr<logs::DesktopLog> log) : log_(std::move(log)) {
	}
	// One pass: what each log gained since the last, merged, redacted and kept. Blocks on the files.
	void pass();

private:
	std::shared_ptr<logs::DesktopLog> log_;
	std::map<std::filesystem::path, uint64_t> offsets_;
};

// Follows the logs until the process ends: a pass at once and another each time a file monitor, whose events come
// on the loop, tells that a log's folder changed. The passes run on the blocking pool, one at a time; changes told
// while one runs make one more.
void tail_logs(runtime::Context loop, std::shared_ptr<runtime::BlockingPool> blocking,
               std::shared_ptr<logs::DesktopLog> log);

// The most bytes one pass reads from one log: a third of the log buffer's budget.
constexpr uint64_t TAIL_BYTES_PER_PASS = 1747626;

} // namespace tolvane::sidecar
