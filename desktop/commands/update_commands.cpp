#include "commands/update_commands.h"

#include "updates/app_updates.h"

#include <nlohmann/json.hpp>

namespace tolvane::commands {

namespace {

using updates::app_updates::AppUpdates;

Reply answered(const Outcome<Done> &outcome) {
	if (!outcome) {
		return CommandFailed {nlohmann::json(outcome.failure()).dump()};
	}
	return Answered {"null"};
}

// Reads the update state object first, so a call without one is refused before anything runs.
void run_off_thread(const Task &task, Reply (*step)(AppUpdates &updates)) {
	std::shared_ptr<AppUpdates> updates = task.app.updates;
	task.args.managed(updates, "AppUpdates");
	off_thread<Reply>(
	    *task.app.blocking, [updates, step]() { return step(*updates); },
	    [respond = task.respond](Outcome<Reply> ended) {
		    respond(ended ? ended.value() : commands::failed_with(ended.failure()));
	    });
}

void update_check(const Task &task) {
	run_off_thread(task, [](AppUpdates &updates) -> Reply { return Answered {updates.check().json()}; });
}

void update_download(const Task &task) {
	run_off_thread(task, [](AppUpdates &updates) { return answered(updates.download()); });
}

void update_install(const Task &task) {
	run_off_thread(task, [](AppUpdates &updates) { return answered(updates.install()); });
}

} // namespace

const AsyncTable &update_command_table() {
	static const AsyncTable table = {
	    {"update_check", update_check},
	    {"update_download", update_download},
	    {"update_install", update_install},
	};
	return table;
}

} // namespace tolvane::commands
