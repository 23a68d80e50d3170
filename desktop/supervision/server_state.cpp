/*
 * Reads the one-line JSON handshake a local server prints and keeps the record of the server now
 * running. `RawHandshake::parse` checks the line, `Sidecar::announced` joins it with the child
 * process, and `ServerState::install` puts the result in place. Each start carries a generation
 * number: stopping or replacing raises it, so a start that finishes late is turned away. The
 * record is read and changed under `server_mutex_`, while killing processes, handing over tokens
 * and calling back happen after the lock is released.
 */
#include "supervision/server_state.h"

#include "common/strict_json.h"
#include "process/child.h"
#include "process/process_tree.h"
#include "session/token_lines.h"

#include <map>
#include <stdexcept>

namespace tolvane::server_state {

namespace {

using nlohmann::json;

// Carries the reason a handshake is refused up to `RawHandshake::parse`, which turns it into a
// `Failure`.
struct Fault : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// The handshake's keys and where each goes; any other key is skipped.
using Text = std::string RawHandshake::*;
using Optional = std::optional<std::string> RawHandshake::*;
using Location = std::optional<std::string> SidecarLocations::*;
const std::map<std::string, Text> REQUIRED_TEXTS = {{"control_token", &RawHandshake::control_token},
                                                    {"endpoint", &RawHandshake::endpoint}};
const std::map<std::string, Optional> OPTIONAL_TEXTS = {
    {"catalog", &RawHandshake::catalog}, {"profile", &RawHandshake::profile}, {"log", &RawHandshake::log}};
const std::map<std::string, Location> LOCATIONS = {{"cache", &SidecarLocations::cache},
                                                   {"spill", &SidecarLocations::spill},
                                                   {"extension", &SidecarLocations::extension},
                                                   {"knowledge", &SidecarLocations::knowledge}};

bool is_known(const std::string &key) {
	return key == "port" || REQUIRED_TEXTS.count(key) || OPTIONAL_TEXTS.count(key) || LOCATIONS.count(key);
}

// The line read as JSON; a known key of the handshake object that occurs twice is a fault.
json read_object(std::string_view line) {
	// Stays -1 until the first object starts, then holds the depth at which that object's own keys
	// are reported. In {"port":1,"x":{"port":2}} the outer object starts at depth 0, so its keys
	// come at 1; the inner "port" comes at 2 and is not counted as a repeat.
	int object_depth = -1;
	std::map<std::string, int> seen;
	auto refuse_known_repeats = [&](int depth, json::parse_event_t event, json &parsed) {
		if (event == json::parse_event_t::object_start && object_depth < 0) {
			object_depth = depth + 1;
		} else if (event == json::parse_event_t::key && depth == object_depth) {
			std::string key = parsed.get<std::string>();
			if (is_known(key) && ++seen[key] > 1) {
				// Without this the parser would quietly keep the last of two values.
				throw Fault("the key `" + key + "` occurs twice");
			}
		}
		// True tells the parser to keep the element.
		return true;
	};
	json value = json::parse(line, refuse_known_repeats);
	if (!value.is_object()) {
		throw Fault("expected an object, found " + std::string(value.type_name()));
	}
	return value;
}

// The reference points into `object`, which must outlive it.
const json &required(const json &object, const char *key) {
	auto found = object.find(key);
	if (found == object.end()) {
		throw Fault(std::string("missing key `") + key + "`");
	}
	return *found;
}

std::string text_of(const json &object, const std::string &key) {
	const json &value = required(object, key.c_str());
	if (!value.is_string()) {
		throw Fault("`" + key + "` is " + value.type_name() + ", expected a string");
	}
	return value.get<std::string>();
}

// A missing key and an explicit null both mean none; any other type is a fault, not a none.
std::optional<std::string> optional_text_of(const json &object, const std::string &key) {
	auto found = object.find(key);
	if (found == object.end() || found->is_null()) {
		return std::nullopt;
	}
	if (!found->is_string()) {
		throw Fault("`" + key + "` is " + found->type_name() + ", expected a string or null");
	}
	return found->get<std::string>();
}

uint16_t port_of(const json &object) {
	const json &value = required(object, "port");
	// Negative numbers and fractions are not stored as unsigned, so -1 and 80.0 are refused here.
	// The range is checked on the wide value, since narrowing first would turn 65536 into 0.
	if (!value.is_number_unsigned() || value.get<uint64_t>() > 65535) {
		throw Fault("`port` is not a whole number from 0 to 65535");
	}
	return static_cast<uint16_t>(value.get<uint64_t>());
}

RawHandshake read(std::string_view line) {
	json object = read_object(line);
	RawHandshake raw;
	raw.port = port_of(object);
	for (const auto &[key, field] : REQUIRED_TEXTS) {
		raw.*field = text_of(object, key);
	}
	for (const auto &[key, field] : OPTIONAL_TEXTS) {
		raw.*field = optional_text_of(object, key);
	}
	for (const auto &[key, field] : LOCATIONS) {
		raw.locations.*field = optional_text_of(object, key);
	}
	return raw;
}

// Quoting escapes line breaks and control characters, and bytes that are not UTF-8 are replaced,
// where a plain `dump` would throw.
std::string json_quoted(std::string_view line) {
	return json(std::string(line)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A line that begins like an object may be a real handshake with its control token, so it is not
// repeated and only the fault is told: "unexpected handshake: missing key `port`".
std::string refusal(std::string_view line, const std::string &fault) {
	size_t start = line.find_first_not_of(" \t\r\n");
	if (start != std::string_view::npos && line[start] == '{') {
		return "unexpected handshake: " + fault;
	}
	// A banner or an error printed instead of the handshake is shown, with any secret in it hidden.
	return "unexpected handshake " + json_quoted(child::shown_output(line)) + ": " + fault;
}

} // namespace

// Faults found here and errors thrown by the JSON library both end as a `Failure`, so a caller
// handles one kind of refusal.
Outcome<RawHandshake> RawHandshake::parse(std::string_view line) {
	try {
		return read(line);
	} catch (const Fault &fault) {
		return Failure {refusal(line, fault.what())};
	} catch (const json::exception &fault) {
		return Failure {refusal(line, strict_json::describe(fault))};
	}
}

Handshake Handshake::of(const RawHandshake &raw) {
	return Handshake {
	    "http://127.0.0.1:" + std::to_string(raw.port), raw.port, raw.catalog, raw.log, raw.endpoint, raw.profile};
}

// Absent values are written as null, so a reader finds the same six keys each time, in this order.
void to_json(nlohmann::ordered_json &json, const Handshake &handshake) {
	auto optional = [](const std::optional<std::string> &value) {
		return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
	};
	json = nlohmann::ordered_json {{"base_url", handshake.base_url},         {"port", handshake.port},
	                               {"catalog", optional(handshake.catalog)}, {"log", optional(handshake.log)},
	                               {"endpoint", handshake.endpoint},         {"profile", optional(handshake.profile)}};
}

std::string Handshake::json() const {
	return nlohmann::ordered_json(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvane::server_state

namespace tolvane::server_state {

namespace {

// The released server first (its tree is killed unless it already ended), then its session.
void released(std::optional<Sidecar> sidecar, std::optional<SessionHandle> session) {
	// Emptied explicitly, because a parameter would otherwise live until after the session's
	// `stop_keeping`.
	sidecar.reset();
	if (session) {
		session->stop_keeping();
	}
}

} // namespace

// Splits the raw handshake: the part fit for showing goes into `Handshake`, while the token and
// the locations stay beside it for `connection` and `sidecar_locations`.
Sidecar Sidecar::announced(std::unique_ptr<confined_child::ConfinedChild> child, const RawHandshake &raw,
                           token_pipe::TokenPipe pipe, logs::NoteSink note) {
	return Sidecar {Handshake::of(raw), raw.control_token, raw.locations,
	                std::move(child),   std::move(note),   std::move(pipe)};
}

ServerState::ServerState(std::shared_ptr<launch_gate::LaunchGate> gate) : gate_(std::move(gate)) {
}

// Makes every number given out before stale: an `install` or `clear_sidecar` that still carries
// one is refused. The running server itself is left alone.
uint64_t ServerState::bump_generation() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	return ++server_.generation;
}

// The answer may be outdated as soon as the lock is released; `install` therefore compares the
// number again itself.
bool ServerState::is_current(uint64_t generation) {
	std::lock_guard<std::mutex> lock(server_mutex_);
	return server_.generation == generation;
}

// The caller must hold `server_mutex_`.
bool ServerState::holds(const Record &record, const SessionHandle &session) const {
	return record.running && record.running->session == session;
}

bool ServerState::install(uint64_t generation, Sidecar sidecar, SessionHandle session) {
	std::optional<Sidecar> old_sidecar;
	std::optional<SessionHandle> old_session;
	std::function<void()> installed;
	// Copied now, because `sidecar` is moved away before the token is handed over.
	token_pipe::TokenPipe pipe = sidecar.token_pipe;
	{
		std::unique_lock<std::mutex> lock(server_mutex_);
		if (gate_->is_closed() || generation != server_.generation) {
			// The running server may use the same session as the refused one; stopping it would
			// end the token keeping that server still depends on. This is decided under the lock,
			// and the kill follows after it.
			const bool shared_with_running = holds(server_, session);
			lock.unlock();
			released(std::move(sidecar), shared_with_running ? std::nullopt : std::optional<SessionHandle>(session));
			return false;
		}
		// The replacement has arrived, so `observe_exit` and `hand_current_token` work again for
		// this generation.
		server_.replacing.reset();
		if (server_.running) {
			old_sidecar = std::move(server_.running->sidecar);
			// A restart within the same session keeps that session; only a different one is
			// stopped along with the old server.
			if (server_.running->session != session) {
				old_session = server_.running->session;
			}
		}
		server_.running.emplace(Running {std::move(sidecar), session});
		installed = installed_;
	}
	released(std::move(old_sidecar), std::move(old_session));
	pipe.hand_current(session);
	if (installed) {
		// Called without the lock, on a copy taken under it, so the callback may use this object;
		// the mutex is not recursive and would deadlock otherwise.
		installed();
	}
	return true;
}

// Returns the running record only while its process has not exited, and notes an exit it
// discovers. The caller must hold `server_mutex_`, also for as long as it uses the pointer.
const ServerState::Running *ServerState::live(Record &record) {
	if (!record.running) {
		return nullptr;
	}
	confined_child::ConfinedChild &child = *record.running->sidecar.child;
	if (child.ended) {
		return nullptr;
	}
	if (std::optional<command::ExitStatus> status = process_tree::reap_exited(child.child)) {
		child.exited = status;
		// The leader is reaped and its group killed, so this mark keeps later calls and the
		// release from signalling a process number that may since serve another.
		child.ended = true;
		return nullptr;
	}
	return child.exited ? nullptr : &*record.running;
}

// Checks the process at each call, so a server that has died gives the same failure as one never
// started, not an address where nobody answers.
Outcome<ServerConnection> ServerState::connection() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	if (const Running *running = live(server_)) {
		return ServerConnection {running->sidecar.handshake.base_url, running->sidecar.control_token};
	}
	return Failure {"server not started"};
}

std::optional<Handshake> ServerState::live_handshake() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	const Running *running = live(server_);
	return running ? std::optional<Handshake>(running->sidecar.handshake) : std::nullopt;
}

std::optional<SidecarLocations> ServerState::sidecar_locations() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	const Running *running = live(server_);
	return running ? std::optional<SidecarLocations>(running->sidecar.locations) : std::nullopt;
}

// Unlike `connection`, this does not ask whether the process still runs: after a crash the session
// is still held until the record is cleared or replaced.
std::optional<SessionHandle> ServerState::session() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	return server_.running ? std::optional<SessionHandle>(server_.running->session) : std::nullopt;
}

std::optional<ObservedExit> ServerState::observe_exit() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	// While a replacement is under way, the old server's exit is expected and not reported. An
	// empty `replacing` equals no generation.
	if (server_.replacing == server_.generation || !server_.running) {
		return std::nullopt;
	}
	// Called only for its side effect of recording an exit in the child.
	live(server_);
	const confined_child::ConfinedChild &child = *server_.running->sidecar.child;
	if (!child.exited) {
		return std::nullopt;
	}
	// The record stays in place, so the same exit is reported at each call until it is cleared or
	// replaced. The generation returned lets `clear_sidecar` drop exactly this server.
	return ObservedExit {server_.running->session, server_.generation, *child.exited};
}

// Concerns the child held at this moment; a server installed later has its own child and needs a
// new call.
std::optional<UniqueFd> ServerState::exit_watch() {
	std::lock_guard<std::mutex> lock(server_mutex_);
	if (!server_.running) {
		return std::nullopt;
	}
	return server_.running->sidecar.child->child.exit_watch();
}

// Replaces any earlier callback and is not called for a server that is already installed.
void ServerState::on_install(std::function<void()> installed) {
	std::lock_guard<std::mutex> lock(server_mutex_);
	installed_ = std::move(installed);
}

// Does not raise the generation, so a start that carries this same number may still install. True
// means the number was current, even if no server was held.
bool ServerState::clear_sidecar(uint64_t generation) {
	std::optional<Running> taken;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		if (generation != server_.generation) {
			return false;
		}
		// `std::exchange` really empties the record; a moved-from optional would still count as
		// holding a server.
		taken = std::exchange(server_.running, std::nullopt);
	}
	release(std::move(taken));
	return true;
}

void ServerState::release(std::optional<Running> running) {
	if (running) {
		released(std::move(running->sidecar), std::move(running->session));
	}
}

uint64_t ServerState::stop() {
	std::optional<Running> taken;
	uint64_t generation;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		// Raised in the same locked step that takes the server, so no start with an older number
		// can install in between. It happens even with nothing running, which is how a start still
		// in progress gets cancelled.
		generation = ++server_.generation;
		taken = std::exchange(server_.running, std::nullopt);
	}
	release(std::move(taken));
	return generation;
}

// Acts only if the running server belongs to `session`, so a late request for an earlier session
// cannot stop its successor.
bool ServerState::end_session(const SessionHandle &session) {
	std::optional<Running> taken;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		if (!holds(server_, session)) {
			return false;
		}
		++server_.generation;
		taken = std::exchange(server_.running, std::nullopt);
	}
	release(std::move(taken));
	return true;
}

Outcome<Done> ServerState::stop_for_update() {
	std::optional<Running> taken;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		++server_.generation;
		taken = std::exchange(server_.running, std::nullopt);
	}
	if (!taken) {
		return Done {};
	}
	// The session goes first here, the reverse of `released`, and the end of the process tree is
	// waited for, up to 10 seconds, so that the caller learns whether it succeeded.
	taken->session.stop_keeping();
	confined_child::ConfinedChild &child = *taken->sidecar.child;
	Outcome<Done> ended = process_tree::end_tree(child.child, child.ended);
	// Set even after a failure, so that destroying `taken` does not try to kill the tree a second
	// time.
	child.ended = true;
	return ended;
}

// The old server stays in the record until `install` puts in the new one. From generation 4, both
// numbers become 5, which silences `observe_exit`; a later stop makes the generation 6, and the
// mark no longer matches.
std::optional<uint64_t> ServerState::begin_replacing(const SessionHandle &session) {
	std::lock_guard<std::mutex> lock(server_mutex_);
	if (!holds(server_, session)) {
		return std::nullopt;
	}
	server_.replacing = ++server_.generation;
	return server_.generation;
}

RoleFollow ServerState::follow_new_role(const SessionHandle &session, session::role_id::RoleId role,
                                        std::chrono::seconds wait) {
	std::optional<token_pipe::TokenPipe> pipe;
	Handshake handshake;
	uint64_t generation;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		if (!holds(server_, session)) {
			return Superseded {};
		}
		pipe = server_.running->sidecar.token_pipe;
		handshake = server_.running->sidecar.handshake;
		generation = server_.generation;
	}
	// May block for as long as `wait`, so it works on copies without the lock, and a stop can go
	// ahead meanwhile.
	Outcome<Done> handed = pipe->hand_current_in_role(session, role, wait);
	std::lock_guard<std::mutex> lock(server_mutex_);
	// Tested before the result: if the server was stopped or is being replaced meanwhile, whether
	// the hand-over worked no longer matters.
	if (generation != server_.generation) {
		return Superseded {};
	}
	if (!handed) {
		return Failed {handed.failure()};
	}
	return Followed {std::move(handshake)};
}

void ServerState::hand_current_token(const SessionHandle &session) {
	std::optional<token_pipe::TokenPipe> pipe;
	{
		std::lock_guard<std::mutex> lock(server_mutex_);
		// A server about to be replaced needs no new token; `install` hands the current one to its
		// successor.
		if (server_.replacing == server_.generation || !holds(server_, session)) {
			return;
		}
		pipe = server_.running->sidecar.token_pipe;
	}
	pipe->hand_current(session);
}

} // namespace tolvane::server_state
