#pragma once

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/server_request.h"

#include <memory>
#include <tuple>

namespace tolvane::app_printing {
class AppPrinting;
}
namespace tolvane::locations {
class Locations;
}

// The services a command names, each taken from the application handle as the command's call begins. A call whose
// handle lacks a service the command names is refused before its body runs ("state not managed for field ...").
namespace tolvane::commands::services {

struct Server {
	using Type = std::shared_ptr<server_state::ServerState>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct Log {
	using Type = std::shared_ptr<logs::DesktopLog>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct Gate {
	using Type = std::shared_ptr<launch_gate::LaunchGate>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct SignIns {
	using Type = std::shared_ptr<session::desktop_session::SignInInFlight>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct SessionsWatch {
	using Type = std::shared_ptr<session::session_index_watch::SessionIndexWatch>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct Locations {
	using Type = std::shared_ptr<locations::Locations>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct Updates {
	using Type = std::shared_ptr<updates::app_updates::AppUpdates>;
	static Type of(const AppHandle &app, const Arguments &args);
};

struct Printing {
	using Type = std::shared_ptr<app_printing::AppPrinting>;
	static Type of(const AppHandle &app, const Arguments &args);
};

// The dialog that asks where a file goes.
struct SaveLocation {
	using Type = AskSaveLocation;
	static Type of(const AppHandle &app, const Arguments &args);
};

// The pool of the blocking steps; not checked, as the bridge refuses every asynchronous command without one.
struct Blocking {
	using Type = std::shared_ptr<runtime::BlockingPool>;
	static Type of(const AppHandle &app, const Arguments &args);
};

// What a session's connection reaches; not checked, as the command names the server and log it needs itself.
struct Connection {
	using Type = session_connection::ConnectionServices;
	static Type of(const AppHandle &app, const Arguments &args);
};

// The tool's answers asked at start-up; null when nothing asked ahead.
struct ResumeAhead {
	using Type = std::shared_ptr<session::resume_ahead::ResumeAhead>;
	static Type of(const AppHandle &app, const Arguments &args);
};

// What a request to the local server reaches: the server and log checked, the gate and loop.
struct ServerReach {
	using Type = server_request::Reach;
	static Type of(const AppHandle &app, const Arguments &args);
};

// Calls `body(first, services...)` with the named services taken from the handle in the order named, so that the
// first one missing is the one refused.
template <class... Named, class Body, class First>
auto handed(const Body &body, const First &first, const AppHandle &app, const Arguments &args) {
	const std::tuple<typename Named::Type...> taken {Named::of(app, args)...};
	return std::apply([&](const auto &...service) { return body(first, service...); }, taken);
}

} // namespace tolvane::commands::services
