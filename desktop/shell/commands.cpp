/*
 * Finds the handler for a command name and runs it. The table of synchronous commands is searched
 * first and the update commands after it; a name in neither gives no reply, which keeps it apart
 * from a refusal. Handlers read state and arguments through a Call, whose Refusal dispatch turns
 * into Refused, while a failure of the action itself comes back as CommandFailed. Answers and
 * failures carry JSON text.
 */
#include "shell/commands.h"

#include "logs/view.h"
#include "session/session_index_watch.h"
#include "updates/app_updates.h"
#include "updates/update_commands.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace tolvane::commands {

namespace {

using nlohmann::json;

// Thrown inside a handler while it reads its arguments and state; the body has not run yet.
struct Refusal {
	std::string message;
};

// One call as a handler sees it.
struct Call {
	// These are references, so a Call must not outlive the dispatch that builds it, and a handler
	// must not keep it for later work.
	const shell::AppHandle &app;
	const Desktop &desktop;
	const std::string &name;
	const json &args;

	template <class T>
	T &managed(const std::shared_ptr<T> &object, const char *type) const {
		// A null pointer means this state was not set up, and the command is refused instead of
		// dereferencing it. `type` serves only the message.
		if (!object) {
			throw Refusal {"state not managed for field `" + std::string(type) + "` on command `" + name + "`"};
		}
		return *object;
	}

	std::string text(const char *key) const {
		// Arguments that are not an object, such as an array, count as lacking the key, and so
		// does an explicit null.
		auto found = args.is_object() ? args.find(key) : args.end();
		if (found == args.end() || found->is_null()) {
			throw Refusal {"invalid args `" + std::string(key) + "` for command `" + name + "`: missing required key"};
		}
		if (!found->is_string()) {
			throw Refusal {"invalid args `" + std::string(key) + "` for command `" + name + "`: expected a string"};
		}
		return found->get<std::string>();
	}
};

const Reply NULL_ANSWER = Answered {"null"};

// Failure text must pass through here because CommandFailed holds JSON, not plain text. Malformed
// UTF-8 is replaced, so a system message in another encoding does not throw.
std::string compact(const json &value) {
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply cancel_sign_in(const Call &call) {
	call.managed(call.app.sign_ins, "SignInInFlight").cancel();
	return NULL_ANSWER;
}

Reply open_sign_in_page(const Call &call) {
	auto &sign_ins = call.managed(call.app.sign_ins, "SignInInFlight");
	std::optional<std::string> link = sign_ins.approval_link();
	if (!link) {
		return CommandFailed {compact("no sign-in is waiting for approval")};
	}
	Outcome<Done> opened = call.desktop.open_uri(*link);
	if (!opened) {
		return CommandFailed {compact("could not open the approval page: " + opened.failure())};
	}
	return NULL_ANSWER;
}

Reply sessions_written(const Call &call) {
	auto &watch = call.managed(call.app.sessions_watch, "SessionIndexWatch");
	// Both objects are fetched before the test, so a missing one is refused even when a waiting
	// sign-in would already settle the answer.
	auto &sign_ins = call.managed(call.app.sign_ins, "SignInInFlight");
	// While a sign-in waits its own write of the file must not be taken for another window's.
	bool written = !sign_ins.is_waiting() && watch.written_since_seen();
	return Answered {written ? "true" : "false"};
}

Reply note_sessions_seen(const Call &call) {
	call.managed(call.app.sessions_watch, "SessionIndexWatch").note_seen();
	return NULL_ANSWER;
}

Reply disconnect(const Call &call) {
	auto &server = call.managed(call.app.server, "ServerState");
	server.stop();
	server.note("disconnected: stopping the local server");
	return NULL_ANSWER;
}

Reply machine_locations(const Call &call) {
	auto &locations = call.managed(call.app.locations, "Locations");
	auto &server = call.managed(call.app.server, "ServerState");
	return Answered {locations::rows_json(locations.rows(server.log_directory(), server.sidecar_locations()))};
}

Reply reveal_location(const Call &call) {
	auto &locations = call.managed(call.app.locations, "Locations");
	auto &server = call.managed(call.app.server, "ServerState");
	std::string key = call.text("key");
	Outcome<std::string> revealed = locations::reveal_location(locations, server, call.desktop.opener, key);
	if (!revealed) {
		return CommandFailed {compact(revealed.failure())};
	}
	// The value is JSON text already; passing it through compact would turn the object into a
	// quoted string.
	return Answered {revealed.value()};
}

Reply record_app_log(const Call &call) {
	auto &server = call.managed(call.app.server, "ServerState");
	// text throws before note is called, so a missing or non-string message leaves nothing in the
	// log.
	server.note(call.text("message"));
	return NULL_ANSWER;
}

Reply read_server_log(const Call &call) {
	auto &server = call.managed(call.app.server, "ServerState");
	Outcome<logs::LogViewRequest> request = logs::LogViewRequest::from_command(call.args);
	// A malformed request is refused like any other bad argument, before the log is read.
	if (!request) {
		throw Refusal {request.failure()};
	}
	return Answered {logs::read_server_log(server, request.value()).json()};
}

Reply update_state(const Call &call) {
	return Answered {call.managed(call.app.updates, "AppUpdates").state().json()};
}

struct Command {
	const char *name;
	Reply (*handler)(const Call &);
};

// Names are compared exactly, case included. A handler can be reached only through its row here.
const Command SYNCHRONOUS[] = {
    {"cancel_sign_in", cancel_sign_in},
    {"open_sign_in_page", open_sign_in_page},
    {"sessions_written", sessions_written},
    {"note_sessions_seen", note_sessions_seen},
    {"disconnect", disconnect},
    {"machine_locations", machine_locations},
    {"reveal_location", reveal_location},
    {"record_app_log", record_app_log},
    {"read_server_log", read_server_log},
    {"update_state", update_state},
};

Outcome<Done> open_with_default_handler(const std::string &uri) {
	GError *error = nullptr;
	if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
		// The message is copied first, because g_clear_error frees it.
		std::string text = error ? error->message : "no handler";
		g_clear_error(&error);
		return Failure {text};
	}
	return Done {};
}

} // namespace

Desktop Desktop::of_this_session() {
	return {open_with_default_handler, locations::Opener::of_desktop()};
}

std::string not_found(const std::string &name) {
	return "command " + name + " not found";
}

std::optional<Reply> dispatch(const shell::AppHandle &app, const Desktop &desktop, const std::string &name,
                              const json &args) {
	for (const Command &command : SYNCHRONOUS) {
		if (name == command.name) {
			// Only a Refusal is caught; any other exception from a handler passes on to the caller
			// of dispatch.
			try {
				return command.handler(Call {app, desktop, name, args});
			} catch (const Refusal &refusal) {
				return Refused {refusal.message};
			}
		}
	}
	// Reached only by names outside the table, so a row there would hide an update command of the
	// same name.
	if (auto update = updates::update_commands::asynchronous(name)) {
		return (*update)(app);
	}
	return std::nullopt;
}

} // namespace tolvane::commands
