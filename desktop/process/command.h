#pragma once

#include "common/outcome.h"
#include "common/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::command {

// How a child's standard input is set up.
enum class Input {
	Inherit,
	NullDevice,
	// A pipe whose writing end the parent closes at once: the child reads end of file.
	Closed,
	Piped,
};

// A process to start: the program (looked up on PATH when it has no slash), its arguments, where it runs, what
// changes in the environment it inherits, and how its standard streams are wired.
struct Command {
	std::string program;
	std::vector<std::string> arguments;
	std::optional<std::filesystem::path> working_directory;
	// A value sets the variable; none removes it.
	std::map<std::string, std::optional<std::string>> environment;
	Input input = Input::Inherit;
	bool capture_output = false;
	bool capture_errors = false;
	// Made the leader of a session (and process group) of its own before it executes.
	bool new_session = false;
};

// How a process ended, as waitpid reported it.
class ExitStatus {
public:
	explicit ExitStatus(int wait_status) : wait_status_(wait_status) {
	}
	bool success() const;
	// "exit status: {}", or "signal: {} ({})" with the signal's name, plus " (core dumped)".
	std::string describe() const;

private:
	int wait_status_;
};

// A started child: its pid, its process descriptor, the parent's ends of the pipes not yet taken, and its status
// once waited for.
class ChildProcess {
public:
	// The process descriptor is opened here, while the child cannot have been reaped yet.
	ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd errors);

	pid_t pid() const {
		return pid_;
	}
	UniqueFd take_input() {
		return std::move(input_);
	}
	UniqueFd take_output() {
		return std::move(output_);
	}
	UniqueFd take_errors() {
		return std::move(errors_);
	}
	bool reaped() const {
		return status_.has_value();
	}
	// Blocks until the child has ended and reaps it; answers the kept status once it has been reaped. Fails with
	// the error number of waitpid.
	std::optional<ExitStatus> wait(int &error_number);
	// Reaps the child when it has ended, without blocking.
	std::optional<ExitStatus> try_wait();
	// A descriptor of its own that becomes readable once the child has exited, reaped or not; invalid where the
	// kernel has no process descriptors.
	UniqueFd exit_watch() const;

private:
	pid_t pid_;
	UniqueFd process_;
	UniqueFd input_;
	UniqueFd output_;
	UniqueFd errors_;
	std::optional<ExitStatus> status_;
};

// Starts the command; a failure carries the error number of the start (a pre-exec step included). Every child is
// killed when the program dies, by a parent-death signal it sets before it executes; the group of one that leads a
// session of its own is killed whole then too (`group_watch`).
struct StartError {
	int error_number;
};
std::variant<ChildProcess, StartError> start(const Command &command);

} // namespace tolvane::command
