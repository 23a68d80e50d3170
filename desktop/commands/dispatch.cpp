/*
 * Finds the handler for a command name and runs it, or starts it, with the services it names.
 * `dispatch` looks first in the table of synchronous commands, whose handlers return their reply,
 * and then in the asynchronous tables, whose commands get a `Task` that carries the arguments and
 * the callback. Handlers report in two ways: a returned `CommandFailed` means the command ran and
 * failed, a thrown `Refusal` that the call was not acceptable. `dispatch` catches the second and
 * answers `Refused`.
 */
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
	// Both members are references to objects of the running `dispatch` call, so a handler must not
	// keep a `Call` after it returns.
	const Desktop &desktop;
	const Arguments &args;
};

// The answer of commands that have no value to give; the page receives it as JSON null.
const Reply NULL_ANSWER = Answered {"null"};

Reply cancel_sign_in(const Call &, const services::SignIns::Type &sign_ins) {
	sign_ins->cancel();
	return NULL_ANSWER;
}

// The link comes from the waiting sign-in and not from the arguments, so the page cannot choose
// which address is opened.
Reply open_sign_in_page(const Call &call, const services::SignIns::Type &sign_ins) {
	std::optional<std::string> link = sign_ins->approval_link();
	if (!link) {
		return failed_with("no sign-in is waiting for approval");
	}
	Outcome<Done> opened = call.desktop.open_uri(*link);
	if (!opened) {
		return failed_with("could not open the approval page: " + opened.failure());
	}
	return NULL_ANSWER;
}

// While a sign-in waits, `&&` stops before the watch is asked, and the answer is false.
Reply sessions_written(const Call &call, const services::SessionsWatch::Type &watch,
                       const services::SignIns::Type &sign_ins) {
	// While a sign-in waits its own write of the file must not be taken for another window's.
	bool written = !sign_ins->is_waiting() && watch->written_since_seen();
	// `of_this_session` leaves this callback empty, and calling an empty std::function throws.
	if (call.desktop.sessions_asked) {
		call.desktop.sessions_asked(written);
	}
	return Answered {written ? "true" : "false"};
}

Reply note_sessions_seen(const Call &, const services::SessionsWatch::Type &watch) {
	watch->note_seen();
	return NULL_ANSWER;
}

Reply disconnect(const Call &, const services::Server::Type &server, const services::Log::Type &log) {
	server->stop();
	log->note("disconnected: stopping the local server");
	return NULL_ANSWER;
}

Reply machine_locations(const Call &, const services::Locations::Type &locations, const services::Log::Type &log,
                        const services::Server::Type &server) {
	return Answered {locations::rows_json(locations->rows(log->log_directory(), server->sidecar_locations()))};
}

Reply reveal_location(const Call &call, const services::Locations::Type &locations, const services::Log::Type &log,
                      const services::Server::Type &server) {
	// Read first, so that a call without `key` is refused before a location is looked up or
	// opened.
	std::string key = call.args.text("key");
	Outcome<std::string> revealed = locations::reveal_location(*locations, *log, *server, call.desktop.opener, key);
	if (!revealed) {
		return failed_with(revealed.failure());
	}
	return Answered {revealed.value()};
}

Reply record_app_log(const Call &call, const services::Log::Type &log) {
	log->note(call.args.text("message"));
	return NULL_ANSWER;
}

Reply read_server_log(const Call &call, const services::Log::Type &log) {
	Outcome<logs::LogViewRequest> request = logs::LogViewRequest::from_command(call.args.all());
	if (!request) {
		// A request that cannot be read counts as bad arguments, so it is refused rather than
		// answered as a failed command.
		throw Refusal {request.failure()};
	}
	return Answered {logs::read_server_log(*log, request.value()).json()};
}

Reply update_state(const Call &, const services::Updates::Type &updates) {
	return Answered {updates->state().json()};
}

// A synchronous command: its handler, handed the services it names.
struct Command {
	const char *name;
	// Hides which services a handler takes, so that handlers with different parameters fit in one
	// table.
	std::function<Reply(const AppHandle &app, const Call &call)> handler;
};

// `Named` cannot be deduced and is written out in the order of the handler's service parameters.
// The services are taken from the handle at each call, not when the table is built, and an absent
// one throws its `Refusal` before the handler runs.
template <class... Named, class Handler>
Command answering(const char *name, Handler handler) {
	return {name, [handler](const AppHandle &app, const Call &call) {
		        return services::handed<Named...>(handler, call, app, call.args);
	        }};
}

using namespace services;

// This table is searched before the asynchronous ones, so a name present in both would run the
// handler listed here.
const Command SYNCHRONOUS[] = {
    answering<SignIns>("cancel_sign_in", cancel_sign_in),
    answering<SignIns>("open_sign_in_page", open_sign_in_page),
    answering<SessionsWatch, SignIns>("sessions_written", sessions_written),
    answering<SessionsWatch>("note_sessions_seen", note_sessions_seen),
    answering<Server, Log>("disconnect", disconnect),
    answering<Locations, Log, Server>("machine_locations", machine_locations),
    answering<Locations, Log, Server>("reveal_location", reveal_location),
    answering<Log>("record_app_log", record_app_log),
    answering<Log>("read_server_log", read_server_log),
    answering<Updates>("update_state", update_state),
};

Outcome<Done> open_with_default_handler(const std::string &uri) {
	GError *error = nullptr;
	if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
		// The message is copied before g_clear_error frees the error that owns it; that call also
		// accepts a null error.
		std::string text = error ? error->message : "no handler";
		g_clear_error(&error);
		return Failure {text};
	}
	return Done {};
}

} // namespace

Desktop Desktop::of_this_session() {
	return {open_with_default_handler, locations::Opener::of_desktop(), nullptr};
}

std::string not_found(const std::string &name) {
	return "command " + name + " not found";
}

namespace {

// The asynchronous commands, one table per group of commands.
const AsyncTable *const ASYNCHRONOUS[] = {&session_command_table(), &profile_command_table(),  &server_command_table(),
                                          &update_command_table(),  &app_file_command_table(), &print_command_table(),
                                          &log_command_table()};

// Returns a pointer to the table's own entry, or null when no table has the name.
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
			// The arguments can live on the stack because the handler finishes within this block.
			// No raw body is passed on to a synchronous command.
			const Arguments arguments(name, args);
			try {
				// A `Refusal` leaves the handler before `respond` is reached, so the catch block
				// does not answer a second time.
				respond(command.handler(app, Call {desktop, arguments}));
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
	// The task owns its arguments, since its work may go on after this function returns. `respond`
	// is copied rather than moved because the catch block below still needs it.
	Task task {Arguments(name, args, std::move(raw_body)), respond};
	try {
		// Called only for its check: without a pool it throws. This also refuses commands that do
		// not name the pool among their services, such as `print_app`.
		task.args.managed(app.blocking, "BlockingPool");
		command->start(app, task);
	} catch (const Refusal &refusal) {
		respond(Refused {refusal.message});
	}
	// True even after a refusal, because the name was known and the call has been answered; false
	// would make the bridge settle it again.
	return true;
}

} // namespace tolvane::commands
