#pragma once

#include "common/outcome.h"
#include "logs/note_sink.h"
#include "shell/app_handle.h"
#include "supervision/server_state.h"
#include "supervision/sidecar_connection.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

namespace tolvane::sidecar {

// Starts the local query server for the connection's profile, hands it its first token, reads its handshake and
// waits until it accepts connections. Blocks the calling thread for the whole start; a failure says in a sentence
// why the server did not come up and leaves no process behind.
Outcome<server_state::Sidecar> spawn_sidecar(const sidecar_connection::SidecarConnection &connection,
                                             logs::NoteSink note);

// Whether 127.0.0.1:port accepts a TCP connection within the start-up allowance (100 attempts).
bool answers_within_startup(uint16_t port);

// Restarts an exited local server on its kept session, at most three times in a row, and tells the page.
class Supervisor {
public:
	explicit Supervisor(shell::AppHandle app) : app_(std::move(app)) {
	}
	// One look at the server, as the supervisor thread makes every 2 seconds.
	void poll();

private:
	// One restart attempt under a lease of the gate.
	void restart(const server_state::ObservedExit &exit);
	void failed(uint64_t generation, const std::string &text);

	shell::AppHandle app_;
	unsigned failure_streak_ = 0;
	unsigned quiet_polls_ = 0;
};

// Starts the supervisor's thread, which runs until the process ends.
void supervise_sidecar(shell::AppHandle app);

// Follows the three logs into the server state's log buffer.
class LogTail {
public:
	explicit LogTail(std::shared_ptr<server_state::ServerState> server) : server_(std::move(server)) {
	}
	// One pass, as the main loop makes every 500 milliseconds.
	void pass();

private:
	std::shared_ptr<server_state::ServerState> server_;
	std::map<std::filesystem::path, uint64_t> offsets_;
};

// Passes over the logs on the main loop, at once and then every 500 milliseconds, until the process ends.
void tail_logs(shell::AppHandle app);

// The most bytes one pass reads from one log: a third of the log buffer's budget.
constexpr uint64_t TAIL_BYTES_PER_PASS = 1747626;

} // namespace tolvane::sidecar
