/*
 * Lists, saves and forgets the tool's profiles for the page. Each handler reads its arguments
 * first, then hands its work to the blocking pool through one shared relay, which turns the result
 * into a JSON answer or a failure. The work captures copies of what it needs, since it may run
 * after the handler has returned. A listing answers its rows; the two changing commands answer
 * null.
 */
#include "commands/profile_commands.h"

#include "logs/desktop_log.h"
#include "process/child.h"

namespace tolvane::commands {

namespace {

// The shared step of the profile commands: one call of the tool on the blocking pool, its answer relayed.
template <class T>
void relay_off_thread(const Task &task, runtime::BlockingPool &blocking, std::function<Outcome<T>()> work,
                      std::string (*answer)(const T &)) {
	off_thread<Outcome<T>>(blocking, std::move(work), [respond = task.respond, answer](Outcome<Outcome<T>> ended) {
		// Two failures are told apart by layer: the outer one comes from running the work at all,
		// the inner one from the work itself. The inner value may be read only once both have
		// passed.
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
	// The opening bracket is the one character present before the first row, so a size above 1
	// means a comma is due: no rows give [], two give [a,b].
	std::string out = "[";
	for (const profiles::ProfileRow &row : rows) {
		out += (out.size() > 1 ? "," : "") + row.to_json();
	}
	return out + "]";
}

void list_profiles(const Task &task, const services::Gate::Type &gate, const services::Blocking::Type &blocking) {
	relay_off_thread<std::vector<profiles::ProfileRow>>(
	    task, *blocking, [gate] { return profiles::list(gate); }, rows_answer);
}

void save_profile(const Task &task, const services::Gate::Type &gate, const services::Log::Type &log,
                  const services::Blocking::Type &blocking) {
	profiles::ProfileEdit edit = profile_edit(task.args.text("name"), task.args.optional_text("newName"));
	relay_off_thread<Done>(
	    task, *blocking, [gate, edit, notes = logs::recorder(log)] { return profiles::save(gate, edit, notes); },
	    null_answer<Done>);
}

void forget_profile(const Task &task, const services::Gate::Type &gate, const services::Log::Type &log,
                    const services::Blocking::Type &blocking) {
	std::string name = task.args.text("name");
	relay_off_thread<std::string>(
	    task, *blocking,
	    [gate, name, notes = logs::recorder(log)] {
		    return child::run_recording_warnings(gate, {"auth", "remove", "--profile", name}, "tolvane auth remove",
		                                         notes);
	    },
	    null_answer<std::string>);
}

} // namespace

profiles::ProfileEdit profile_edit(const std::string &name, const std::optional<std::string> &new_name) {
	// The comparison is exact, so "Dev" for "dev" still counts as a rename.
	if (!new_name || new_name->empty() || *new_name == name) {
		return {name, std::nullopt};
	}
	return {name, new_name};
}

const AsyncTable &profile_command_table() {
	using namespace services;
	static const AsyncTable table = {
	    with_services<Gate, Blocking>("list_profiles", list_profiles),
	    with_services<Gate, Log, Blocking>("save_profile", save_profile),
	    with_services<Gate, Log, Blocking>("forget_profile", forget_profile),
	};
	return table;
}

} // namespace tolvane::commands
