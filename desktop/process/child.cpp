/*
 * Builds and runs calls of the tolvane command-line tool and turns their results into output,
 * notes or failure texts. `command_for` makes the base command from a record of where the tool is;
 * `succeeded` takes a lease, adds the arguments, drains both pipes, waits for the exit and answers
 * the output or the reason for failing. `run_recording_warnings` builds on that and hands the
 * standard-error lines to a note sink. The reason a failed call gives passes through
 * `shown_output`, which hides secrets and limits the length.
 */
#include "process/child.h"

#include "common/bounded_lines.h"
#include "common/overloaded.h"
#include "common/text.h"
#include "logs/redaction.h"
#include "process/bundled.h"
#include "runtime/loop.h"

#include <cerrno>
#include <functional>

namespace tolvane::child {

namespace {

using tolvane_cli::Absence;

// As much as the local server's last sixteen standard-error lines of 1000 characters hold, with their line feeds.
constexpr size_t LONGEST_SHOWN_OUTPUT = 16 * 1000 + 15;

// The advice follows from what the probe found: a vanished file may have been removed, a denied
// one is a matter of permissions. The final return serves a value outside the enumerators.
const char *advice(Absence::Kind kind) {
	switch (kind) {
	case Absence::Kind::Nothing:
		return "reinstall Tolvane; if it goes missing again, a security product on this machine is removing it";
	case Absence::Kind::Denied:
		return "check which account installed Tolvane, and the permissions on its folder";
	case Absence::Kind::NotAFile:
	case Absence::Kind::Unchecked:
		return "reinstall Tolvane";
	}
	return "reinstall Tolvane";
}

// Every way the tool cannot run ends in how to point the program at another copy of it.
constexpr const char *POINT_AT_ONE = "; or point TOLVANE_BIN at a tolvane command-line tool";

// Neither argument should end in a full stop, since the closing hint continues the sentence with a
// semicolon.
std::string cannot_start(const std::string &reason, const std::string &what_to_do) {
	return "the bundled tolvane CLI cannot start: " + reason + " \u2014 " + what_to_do + POINT_AT_ONE;
}

// Reads both pipes to their ends on a main context of this call's own, as GLib's own synchronous communicate does:
// neither pipe can fill up while the other is waited on, and no thread is started for it.
void read_both_to_end(UniqueFd output, const std::function<void(std::string_view)> &take_output, UniqueFd errors,
                      const std::function<void(std::string_view)> &take_errors) {
	// The creating reference is given up at once, so `context` is what keeps the main context
	// alive; `own` is a plain pointer to it for the loop below.
	GMainContext *own = g_main_context_new();
	runtime::Context context = runtime::hold(own);
	g_main_context_unref(own);
	// Counts the pipes that have not ended. The loop leaves at zero, so each pipe must report its
	// end exactly once.
	int open = 2;
	auto ended = [&open] {
		--open;
	};
	// The reader holds the taker by reference, which is sound because this function does not
	// return before both pipes have ended.
	auto all = [](const std::function<void(std::string_view)> &take) {
		return [&take](std::string_view bytes) {
			take(bytes);
			return true;
		};
	};
	runtime::read_until_end(context, std::move(output), all(take_output), ended);
	runtime::read_until_end(context, std::move(errors), all(take_errors), ended);
	// TRUE makes each iteration sleep until something is ready instead of spinning. The loop waits
	// for the pipes to end, not for the process to exit.
	while (open > 0) {
		g_main_context_iteration(own, TRUE);
	}
}

} // namespace

Outcome<command::Command> command_for(const tolvane_cli::TolvaneCli &cli) {
	using namespace tolvane_cli;
	Outcome<command::Command> built =
	    std::visit(Overloaded {
	                   [&](const File &file) -> Outcome<command::Command> {
		                   command::Command command;
		                   command.program = file.executable.string();
		                   command.working_directory = cli.working_directory;
		                   return command;
	                   },
	                   [](const Checkout &checkout) -> Outcome<command::Command> {
		                   command::Command command;
		                   // Arguments appended later land after `tolvane` and so reach the tool,
		                   // not `uv`. The checkout root replaces the record's working directory,
		                   // so that `uv` runs inside the project.
		                   command.program = "uv";
		                   command.arguments = {"run", "tolvane"};
		                   command.working_directory = checkout.root;
		                   return command;
	                   },
	                   [](const Missing &missing) -> Outcome<command::Command> {
		                   return Failure {cannot_start(missing.absence.describe(missing.location),
		                                                advice(missing.absence.kind()))};
	                   },
	                   [](const Unshipped &) -> Outcome<command::Command> {
		                   return Failure {cannot_start(NO_RESOURCE_DIRECTORY, "reinstall Tolvane")};
	                   },
	               },
	               cli.source.source);
	// Set after the visit so that a shipped file and a checkout both receive it; a failure has no
	// command to change.
	if (built && cli.config_directory) {
		built.value().environment["TOLVANE_CONFIG_DIR"] = cli.config_directory->string();
	}
	return built;
}

Outcome<command::Command> command() {
	return command_for(bundled::tolvane());
}

Outcome<Output> succeeded(const std::shared_ptr<launch_gate::LaunchGate> &gate,
                          const std::vector<std::string> &arguments, const std::string &label) {
	Outcome<launch_gate::Lease> leased = launch_gate::LaunchGate::lease(gate);
	if (!leased) {
		return Failure {leased.failure()};
	}
	// Held in an optional so that it can be released before the function ends; the early returns
	// release it through the destructor.
	std::optional<launch_gate::Lease> lease(std::move(leased.value()));
	Outcome<command::Command> base = command();
	if (!base) {
		return Failure {base.failure()};
	}
	command::Command call = std::move(base.value());
	call.arguments.insert(call.arguments.end(), arguments.begin(), arguments.end());
	call.input = command::Input::Closed;
	call.capture_output = true;
	call.capture_errors = true;

	auto started = command::start(call);
	if (auto *error = std::get_if<command::StartError>(&started)) {
		return Failure {not_started(call, label, error->error_number)};
	}
	auto &process = std::get<command::ChildProcess>(started);
	// Standard output is kept whole, but standard error goes through a holder bounded by
	// `MOST_TOOL_ERRORS`, so the refusal and `Output::standard_error` see only what it retains.
	LastLines error_lines(MOST_TOOL_ERRORS);
	std::string standard_output;
	read_both_to_end(
	    process.take_output(), [&](std::string_view bytes) { standard_output.append(bytes); }, process.take_errors(),
	    [&](std::string_view bytes) { error_lines.feed(bytes); });
	std::string standard_error = error_lines.text();
	int error_number = 0;
	// Waiting comes after both pipes are drained: a child blocked on a full pipe would never exit,
	// and waiting first would hang.
	std::optional<command::ExitStatus> status = process.wait(error_number);
	// The lease covers the whole life of the process and ends here even when the wait failed.
	lease.reset();
	if (!status) {
		return Failure {"could not wait for " + label + ": " + text::os_error(error_number)};
	}
	// Standard output of an unsuccessful call is dropped; the failure is drawn from standard error
	// alone.
	if (!status->success()) {
		return Failure {refusal(standard_error)};
	}
	return Output {std::move(standard_output), std::move(standard_error), *status};
}

Outcome<std::string> run_recording_warnings(const std::shared_ptr<launch_gate::LaunchGate> &gate,
                                            const std::vector<std::string> &arguments, const std::string &label,
                                            const logs::NoteSink &notes) {
	Outcome<Output> output = succeeded(gate, arguments, label);
	if (!output) {
		return Failure {output.failure()};
	}
	// Only a successful call leaves notes; a failed one has already returned its text as the
	// failure.
	for (const std::string &record : stderr_records(label, output.value().standard_error)) {
		notes(record);
	}
	return std::move(output.value().standard_output);
}

std::string not_started(const command::Command &command, const std::string &label, int error_number) {
	const std::filesystem::path program = command.program;
	// A bare name such as `uv` is looked up on the search path, so there is no single place to
	// probe and it gets the general message. So does an absolute path where the probe finds no
	// absence, for example when ENOENT came from a missing script interpreter.
	if ((error_number == ENOENT || error_number == EACCES) && program.is_absolute()) {
		// The tool's own file is gone or out of reach: said as the tool missing, where it was looked for.
		if (std::optional<Absence> absence = Absence::probe(program)) {
			return "the tolvane CLI cannot start: " + absence->describe(program) +
			       " \u2014 install the tolvane command-line tool there" + POINT_AT_ONE;
		}
	}
	return "could not start " + text::lossy_utf8(command.program) + " (" + label + "): " + text::os_error(error_number);
}

std::string refusal(const std::string &standard_error) {
	static const std::string prefix = "Error: ";
	std::string decoded = text::lossy_utf8(standard_error);
	std::vector<std::string> lines = text::lines(decoded);
	// Searched from the end, so "Error: a", "Error: b", "done" gives "b". The prefix must open the
	// line exactly; an indented one does not count.
	for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
		if (line->size() >= prefix.size() && line->compare(0, prefix.size(), prefix) == 0) {
			return shown_output(text::trim(std::string_view(*line).substr(prefix.size())));
		}
	}
	return shown_output(text::trim(decoded));
}

std::string shown_output(std::string_view output) {
	// Secrets are hidden before the cut, since a cut through the middle of one could leave a piece
	// that the redaction no longer recognises.
	return text::shortened(logs::redact_secrets(std::string(output)), LONGEST_SHOWN_OUTPUT);
}

// Label "status" with the lines "one", a blank and "  two" gives "status: one" and "status: two".
std::vector<std::string> stderr_records(const std::string &label, const std::string &standard_error) {
	std::vector<std::string> records;
	for (const std::string &line : text::lines(text::lossy_utf8(standard_error))) {
		std::string trimmed = text::trim(line);
		if (!trimmed.empty()) {
			records.push_back(label + ": " + trimmed);
		}
	}
	return records;
}

// The path is handed out as it stands, without a check that the directory exists on the running
// machine.
std::filesystem::path repo_root() {
	return TOLVANE_CHECKOUT_ROOT;
}

} // namespace tolvane::child
