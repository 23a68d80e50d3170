#include "commands/profile_commands.h"

#include "logs/desktop_log.h"
#include "process/child.h"

namespace tolvane::commands {

namespace {

// The shared step of the profile commands: one call of the tool on the blocking pool, its answer relayed.
template <class T>
void relay_off_thread(const Task &task, std::function<Outcome<T>()> work, std::string (*answer)(const T &)) {
	off_thread<Outcome<T>>(*task.app.blocking, std::move(work),
	                       [respond = task.respond, answer](Outcome<Outcome<T>> ended) {
		                       if (!ended) {
			                       respond(failed_with(ended.failure()));
		                       } else if (!ended.value()) {
			                       respond(failed_with(ended.value().failure()));
		                       } else {
			                       respond(Answered {answer(ended.value().value())});
		                       }
	                       });
}

template <class T>
std::string null_answer(const T &) {
	return "null";
}

std::string rows_answer(const std::vector<profiles::ProfileRow> &rows) {
	std::string out = "[";
	for (const profiles::ProfileRow &row : rows) {
		out += (out.size() > 1 ? "," : "") + row.to_json();
	}
	return out + "]";
}

void list_profiles(const Task &task) {
	auto gate = task.app.gate;
	task.args.managed(gate, "LaunchGate");
	relay_off_thread<std::vector<profiles::ProfileRow>>(
	    task, [gate] { return profiles::list(gate); }, rows_answer);
}

void save_profile(const Task &task) {
	profiles::ProfileEdit edit = profile_edit(task.args.text("name"), task.args.optional_text("newName"));
	auto gate = task.app.gate;
	task.args.managed(gate, "LaunchGate");
	relay_off_thread<Done>(
	    task, [gate, edit, notes = logs::recorder(task.app.log)] { return profiles::save(gate, edit, notes); },
	    null_answer<Done>);
}

void forget_profile(const Task &task) {
	std::string name = task.args.text("name");
	auto gate = task.app.gate;
	task.args.managed(gate, "LaunchGate");
	relay_off_thread<std::string>(
	    task,
	    [gate, name, notes = logs::recorder(task.app.log)] {
		    return child::run_recording_warnings(gate, {"auth", "remove", "--profile", name}, "tolvane auth remove",
		                                         notes);
	    },
	    null_answer<std::string>);
}

} // namespace

profiles::ProfileEdit profile_edit(const std::string &name, const std::optional<std::string> &new_name) {
	if (!new_name || new_name->empty() || *new_name == name) {
		return {name, std::nullopt};
	}
	return {name, new_name};
}

const AsyncTable &profile_command_table() {
	static const AsyncTable table = {
	    {"list_profiles", list_profiles},
	    {"save_profile", save_profile},
	    {"forget_profile", forget_profile},
	};
	return table;
}

} // namespace tolvane::commands
