#pragma once

#include "common/outcome.h"
#include "common/unique_fd.h"
#include "logs/note_sink.h"
#include "process/confined_child.h"
#include "process/launch_gate.h"
#include "process/start_cancel.h"
#include "session/kept_session.h"
#include "session/role_id.h"
#include "supervision/token_pipe.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolvane::server_state {

// Where the running local server keeps its cache, spill, extension and knowledge; shown in the settings page's
// location rows, never in the page's handshake.
struct SidecarLocations {
	std::optional<std::string> cache;
	std::optional<std::string> spill;
	std::optional<std::string> extension;
	std::optional<std::string> knowledge;
};

// The local server's handshake line as it announced itself.
struct RawHandshake {
	uint16_t port = 0;
	// Authorises the desktop program's own requests to the server; never given to the page.
	std::string control_token;
	std::string endpoint;
	std::optional<std::string> catalog;
	std::optional<std::string> profile;
	std::optional<std::string> log;
	SidecarLocations locations;

	// One handshake line, its surrounding white space already removed.
	static Outcome<RawHandshake> parse(std::string_view line);
};

// What the page learns of a started local server.
struct Handshake {
	std::string base_url;
	uint16_t port = 0;
	std::optional<std::string> catalog;
	std::optional<std::string> log;
	std::string endpoint;
	std::optional<std::string> profile;

	static Handshake of(const RawHandshake &raw);
	// One compact object with the six keys in order; an empty optional is null.
	std::string json() const;
};

void to_json(nlohmann::ordered_json &json, const Handshake &handshake);

using session::kept_session::SessionHandle;

// One started local server; destroying it ends the server's process tree unless it has ended already.
struct Sidecar {
	Handshake handshake;
	std::string control_token;
	SidecarLocations locations;
	std::unique_ptr<confined_child::ConfinedChild> child;
	logs::NoteSink note;
	token_pipe::TokenPipe token_pipe;

	static Sidecar announced(std::unique_ptr<confined_child::ConfinedChild> child, const RawHandshake &raw,
	                         token_pipe::TokenPipe pipe, logs::NoteSink note);
};

// What a running server answered when it was handed a new role.
struct Followed {
	Handshake handshake;
};
// Another server or no server serves the session now; the answer no longer matters.
struct Superseded {};
struct Failed {
	std::string text;
};
using RoleFollow = std::variant<Followed, Superseded, Failed>;

// An exit of the running server that nobody has dealt with yet.
struct ObservedExit {
	SessionHandle session;
	uint64_t generation;
	command::ExitStatus status;
};

// The base address and control token of the program's own requests to the server.
struct ServerConnection {
	std::string base_url;
	std::string control_token;
};

// The program's one record of the local server. Every start, stop, replacement and restart advances the
// generation, and whatever finishes under an older generation is discarded, so an overtaken start can never
// install an old server over a newer decision.
class ServerState {
public:
	explicit ServerState(std::shared_ptr<launch_gate::LaunchGate> gate);

	uint64_t bump_generation();
	bool is_current(uint64_t generation);

	bool install(uint64_t generation, Sidecar sidecar, SessionHandle session);
	Outcome<ServerConnection> connection();
	std::optional<Handshake> live_handshake();
	std::optional<SidecarLocations> sidecar_locations();
	std::optional<SessionHandle> session();

	std::optional<ObservedExit> observe_exit();
	// The exit watch of the server held (`ChildProcess::exit_watch`), readable at once when it has exited; none
	// without a server.
	std::optional<UniqueFd> exit_watch();
	// Told, on the installing thread, after every server installed.
	void on_install(std::function<void()> installed);
	bool clear_sidecar(uint64_t generation);
	uint64_t stop();
	Outcome<Done> stop_for_update();
	bool end_session(const SessionHandle &session);

	std::optional<uint64_t> begin_replacing(const SessionHandle &session);
	RoleFollow follow_new_role(const SessionHandle &session, session::role_id::RoleId role, std::chrono::seconds wait);
	void hand_current_token(const SessionHandle &session);

	// The starts of the local server in flight, which the user may cancel.
	start_cancel::Starts &starts() {
		return starts_;
	}

private:
	struct Running {
		Sidecar sidecar;
		SessionHandle session;
	};
	struct Record {
		std::optional<Running> running;
		uint64_t generation = 0;
		std::optional<uint64_t> replacing;
	};
	// The running server while it still runs; an exit found on the way is recorded.
	const Running *live(Record &record);
	bool holds(const Record &record, const SessionHandle &session) const;
	// Called with the record unlocked.
	static void release(std::optional<Running> running);

	const std::shared_ptr<launch_gate::LaunchGate> gate_;
	start_cancel::Starts starts_;
	std::mutex server_mutex_;
	Record server_;
	std::function<void()> installed_;
};

} // namespace tolvane::server_state
