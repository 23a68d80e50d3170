#pragma once

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/server_request.h"

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tolvane::app_printing {
class AppPrinting;
}
namespace tolvane::locations {
class Locations;
}

// The services a command names, each taken from the application handle as the command's call begins. A call whose
// handle lacks a service the command names is refused before its body runs ("state not managed for field ...").
namespace tolvane::commands::services {

// A service the handle holds as a shared pointer; a call whose handle holds none is refused, naming `Field`.
template <auto Member, const char *Field>
struct Managed {
	using Type = std::decay_t<decltype(std::declval<const AppHandle &>().*Member)>;
	static Type of(const AppHandle &app, const Arguments &args) {
		args.managed(app.*Member, Field);
		return app.*Member;
	}
};

// A service handed as the handle holds it, unchecked.
template <auto Member>
struct Held {
	using Type = std::decay_t<decltype(std::declval<const AppHandle &>().*Member)>;
	static Type of(const AppHandle &app, const Arguments &) {
		return app.*Member;
	}
};

inline constexpr char SERVER_STATE[] = "ServerState";
inline constexpr char DESKTOP_LOG[] = "DesktopLog";
inline constexpr char LAUNCH_GATE[] = "LaunchGate";
inline constexpr char SIGN_IN_IN_FLIGHT[] = "SignInInFlight";
inline constexpr char SESSION_INDEX_WATCH[] = "SessionIndexWatch";
inline constexpr char LOCATIONS[] = "Locations";
inline constexpr char APP_UPDATES[] = "AppUpdates";
inline constexpr char APP_PRINTING[] = "AppPrinting";

using Server = Managed<&AppHandle::server, SERVER_STATE>;
using Log = Managed<&AppHandle::log, DESKTOP_LOG>;
using Gate = Managed<&AppHandle::gate, LAUNCH_GATE>;
using SignIns = Managed<&AppHandle::sign_ins, SIGN_IN_IN_FLIGHT>;
using SessionsWatch = Managed<&AppHandle::sessions_watch, SESSION_INDEX_WATCH>;
using Locations = Managed<&AppHandle::locations, LOCATIONS>;
using Updates = Managed<&AppHandle::updates, APP_UPDATES>;
using Printing = Managed<&AppHandle::printing, APP_PRINTING>;
// The pool of the blocking steps; unchecked, as the bridge refuses every asynchronous command without one.
using Blocking = Held<&AppHandle::blocking>;
// The tool's answers asked at start-up; null when nothing asked ahead.
using ResumeAhead = Held<&AppHandle::resume_ahead>;

// The dialog that asks where a file goes.
struct SaveLocation {
	using Type = AskSaveLocation;
	static Type of(const AppHandle &app, const Arguments &args);
};

// What a session's connection reaches; not checked, as the command names the server and log it needs itself.
struct Connection {
	using Type = session_connection::ConnectionServices;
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
