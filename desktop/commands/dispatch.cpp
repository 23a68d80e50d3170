#include "commands/dispatch.h"

#include "commands/app_file_commands.h"
#include "commands/log_commands.h"
#include "commands/print_commands.h"
#include "commands/profile_commands.h"
#include "commands/server_commands.h"
#include "commands/session_commands.h"
#include "commands/task.h"
#include "commands/update_commands.h"
#include "logs/view.h"
#include "session/session_index_watch.h"
#include "updates/app_updates.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace tolvane::commands {

namespace {

using nlohmann::json;

// One call as a synchronous handler sees it.
struct Call {
	const commands::AppHandle &app;
	const Desktop &desktop;
	const Arguments &args;

	template <class T>
	T &managed(const std::shared_ptr<T> &object, const char *type) const {
		return args.managed(object, type);
	}
	std::string text(const char *key) const {
		return args.text(key);
	}
};

const Reply NULL_ANSWER = Answered {"null"};

Reply cancel_sign_in(const Call &call) {
	call.managed(call.app.sign_ins, "SignInInFlight").cancel();
	return NULL_ANSWER;
}

Reply open_sign_in_page(const Call &call) {
	auto &sign_ins = call.managed(call.app.sign_ins, "SignInInFlight");
	std::optional<std::string> link = sign_ins.approval_link();
	if (!link) {
		return failed_with("no sign-in is waiting for approval");
	}
	Outcome<Done> opened = call.desktop.open_uri(*link);
	if (!opened) {
		return failed_with("could not open the approval page: " + opened.failure());
	}
	return NULL_ANSWER;
}

Reply sessions_written(const Call &call) {
	auto &watch = call.managed(call.app.sessions_watch, "SessionIndexWatch");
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
	auto &log = call.managed(call.app.log, "DesktopLog");
	server.stop();
	log.note("disconnected: stopping the local server");
	return NULL_ANSWER;
}

Reply machine_locations(const Call &call) {
	auto &locations = call.managed(call.app.locations, "Locations");
	auto &log = call.managed(call.app.log, "DesktopLog");
	auto &server = call.managed(call.app.server, "ServerState");
	return Answered {locations::rows_json(locations.rows(log.log_directory(), server.sidecar_locations()))};
}

Reply reveal_location(const Call &call) {
	auto &locations = call.managed(call.app.locations, "Locations");
	auto &log = call.managed(call.app.log, "DesktopLog");
	auto &server = call.managed(call.app.server, "ServerState");
	std::string key = call.text("key");
	Outcome<std::string> revealed = locations::reveal_location(locations, log, server, call.desktop.opener, key);
	if (!revealed) {
		return failed_with(revealed.failure());
	}
	return Answered {revealed.value()};
}

Reply record_app_log(const Call &call) {
	call.managed(call.app.log, "DesktopLog").note(call.text("message"));
	return NULL_ANSWER;
}

Reply read_server_log(const Call &call) {
	auto &log = call.managed(call.app.log, "DesktopLog");
	Outcome<logs::LogViewRequest> request = logs::LogViewRequest::from_command(call.args.all());
	if (!request) {
		throw Refusal {request.failure()};
	}
	return Answered {logs::read_server_log(log, request.value()).json()};
}

Reply update_state(const Call &call) {
	return Answered {call.managed(call.app.updates, "AppUpdates").state().json()};
}

struct Command {
	const char *name;
	Reply (*handler)(const Call &);
};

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

namespace {

// The asynchronous commands, one table per group of commands.
const AsyncTable *const ASYNCHRONOUS[] = {&session_command_table(), &profile_command_table(),  &server_command_table(),
                                          &update_command_table(),  &app_file_command_table(), &print_command_table(),
                                          &log_command_table()};

const AsyncCommand *asynchronous(const std::string &name) {
	for (const AsyncTable *table : ASYNCHRONOUS) {
		for (const AsyncCommand &command : *table) {
			if (name == command.name) {
				return &command;
			}
		}
	}
	return nullptr;
}

} // namespace

bool dispatch(const commands::AppHandle &app, const Desktop &desktop, const std::string &name, const json &args,
              std::shared_ptr<const std::string> raw_body, Respond respond) {
	for (const Command &command : SYNCHRONOUS) {
		if (name == command.name) {
			const Arguments arguments(name, args);
			try {
				respond(command.handler(Call {app, desktop, arguments}));
			} catch (const Refusal &refusal) {
				respond(Refused {refusal.message});
			}
			return true;
		}
	}
	const AsyncCommand *command = asynchronous(name);
	if (!command) {
		return false;
	}
	Task task {app, Arguments(name, args, std::move(raw_body)), respond};
	try {
		task.args.managed(app.blocking, "BlockingPool");
		command->body(task);
	} catch (const Refusal &refusal) {
		respond(Refused {refusal.message});
	}
	return true;
}

} // namespace tolvane::commands
