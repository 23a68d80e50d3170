#pragma once

#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "supervision/server_state.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::server_request {

enum class Method { Get, Post, Put };

using Query = std::vector<std::pair<std::string, std::string>>;

// One request to the local query server, as a command describes it.
struct Request {
	Method method = Method::Get;
	// Fixed, beginning with "/"; appended to the base address unchanged.
	std::string path;
	Query query;
	std::optional<nlohmann::ordered_json> body;
};

// The server's JSON value as one compact text.
using Answer = Outcome<std::string>;
using Answered = std::function<void(Answer)>;

// What the request layer reaches: the server state with its connection, the log its notes go to, the gate an
// update closes, and the main loop it answers on.
struct Reach {
	std::shared_ptr<server_state::ServerState> server;
	std::shared_ptr<logs::DesktopLog> log;
	std::shared_ptr<launch_gate::LaunchGate> gate;
	runtime::Context loop;
};

// Sends the request once no update is installing and answers the server's JSON value, or a failure text, on the
// loop's thread. The control token goes only to the running server's own loopback address: no proxy is asked and
// no redirect is followed.
void server_request(const Reach &reach, Request request, Answered answered);

// The query as the URL carries it: form-encoded pairs in order, joined by "&"; empty for no pairs.
std::string encoded_query(const Query &query);

// Why a request failed, which decides only whether a note is written.
enum class FailureClass { Unreached, Answered };
struct Forwarded {
	std::optional<std::string> value;
	std::string failure;
	FailureClass failure_class = FailureClass::Answered;
};

// A response's status and body made into the request's answer.
Forwarded read_answer(unsigned status, const std::string &body);

} // namespace tolvane::server_request
