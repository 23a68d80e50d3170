/*
 * Starts child processes with `posix_spawnp` and collects their exit status. `start` makes the
 * pipes a command asks for, describes the child's signals, descriptors, directory and environment,
 * and returns either a `ChildProcess` holding our pipe ends or the error number. The child is then
 * reaped through `wait` or `try_wait`, which share one stored status, so that either may be called
 * again after the other.
 */
#include "supervision/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace tolvane::command {

// Death by a signal is not success, even though no exit code was given.
bool ExitStatus::success() const {
	return WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0;
}

std::string ExitStatus::describe() const {
	if (WIFEXITED(wait_status_)) {
		return "exit status: " + std::to_string(WEXITSTATUS(wait_status_));
	}
	// Reached only when the child did not exit by itself. A child killed with signal 9 gives
	// "signal: 9 (SIGKILL)"; a number without a known abbreviation gives the number alone.
	int signal_number = WTERMSIG(wait_status_);
	const char *name = sigabbrev_np(signal_number);
	std::string text = "signal: " + std::to_string(signal_number);
	if (name) {
		text += std::string(" (SIG") + name + ")";
	}
	if (WCOREDUMP(wait_status_)) {
		text += " (core dumped)";
	}
	return text;
}

// Once reaped, the pid may belong to another process, so the stored status is returned instead of
// waiting again. An interrupted wait is repeated; any other failure sets `error_number`, which is
// otherwise left untouched.
std::optional<ExitStatus> ChildProcess::wait(int &error_number) {
	while (!status_) {
		int wait_status = 0;
		pid_t result = ::waitpid(pid_, &wait_status, 0);
		if (result == pid_) {
			status_.emplace(wait_status);
		} else if (result < 0 && errno != EINTR) {
			error_number = errno;
			return std::nullopt;
		}
	}
	return status_;
}

// Returns none both while the child runs and when `waitpid` fails; a caller that needs the reason
// uses `wait`.
std::optional<ExitStatus> ChildProcess::try_wait() {
	if (!status_) {
		int wait_status = 0;
		if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
			status_.emplace(wait_status);
		}
	}
	return status_;
}

namespace {

// The environment the child starts with: ours, with the command's changes.
class Environment {
public:
	explicit Environment(const std::map<std::string, std::optional<std::string>> &changes) {
		for (char **entry = environ; *entry; ++entry) {
			std::string variable(*entry);
			std::string name = variable.substr(0, variable.find('='));
			// Changed variables are left out here and added below only if they have a value, so a
			// change without a value removes the variable from the child.
			if (changes.find(name) == changes.end()) {
				entries_.push_back(std::move(variable));
			}
		}
		for (const auto &[name, value] : changes) {
			if (value) {
				entries_.push_back(name + "=" + *value);
			}
		}
		// Pointers are taken only once `entries_` is complete: a growing vector moves its strings
		// and would leave earlier pointers dangling. For the same reason this object must outlive
		// the spawn call.
		for (std::string &entry : entries_) {
			pointers_.push_back(entry.data());
		}
		pointers_.push_back(nullptr);
	}
	char **get() {
		return pointers_.data();
	}

private:
	std::vector<std::string> entries_;
	std::vector<char *> pointers_;
};

struct Pipe {
	UniqueFd read;
	UniqueFd write;
};

int make_pipe(Pipe &pipe) {
	int ends[2];
	// Close-on-exec keeps both ends out of other children that are started meanwhile; the child
	// meant to have an end gets it through `dup2`, whose copy stays open.
	if (::pipe2(ends, O_CLOEXEC) != 0) {
		return errno;
	}
	pipe.read.reset(ends[0]);
	pipe.write.reset(ends[1]);
	return 0;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
	SpawnSetup() {
		posix_spawnattr_init(&attributes);
		posix_spawn_file_actions_init(&actions);
	}
	~SpawnSetup() {
		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
	}
	posix_spawnattr_t attributes;
	posix_spawn_file_actions_t actions;
};

} // namespace

std::variant<ChildProcess, StartError> start(const Command &command) {
	Pipe input, output, errors;
	if (command.input == Input::Closed || command.input == Input::Piped) {
		if (int error = make_pipe(input)) {
			return StartError {error};
		}
	}
	if (command.capture_output) {
		if (int error = make_pipe(output)) {
			return StartError {error};
		}
	}
	if (command.capture_errors) {
		if (int error = make_pipe(errors)) {
			return StartError {error};
		}
	}

	SpawnSetup setup;
	short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
	if (command.new_session) {
		// The child then leads a new session and a process group whose number is its own pid, so
		// one signal can reach the whole group.
		flags |= POSIX_SPAWN_SETSID;
	}
	posix_spawnattr_setflags(&setup.attributes, flags);
	// The program ignores SIGPIPE and may block signals in its threads; the child starts with neither.
	sigset_t signals;
	// One set serves twice: empty as the child's signal mask, then with SIGPIPE added as the list
	// of signals put back to their default action.
	sigemptyset(&signals);
	posix_spawnattr_setsigmask(&setup.attributes, &signals);
	sigaddset(&signals, SIGPIPE);
	posix_spawnattr_setsigdefault(&setup.attributes, &signals);

	if (command.input == Input::NullDevice) {
		posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	} else if (input.read.valid()) {
		// File actions run in the child in the order they are added, so the pipe ends must be
		// copied to 0, 1 and 2 before everything from 3 up is closed.
		posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), STDIN_FILENO);
	}
	if (output.write.valid()) {
		posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
	}
	if (errors.write.valid()) {
		posix_spawn_file_actions_adddup2(&setup.actions, errors.write.get(), STDERR_FILENO);
	}
	// Nothing else of ours reaches the child, so another child's pipe never stays open in it.
	posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
	if (command.working_directory) {
		// The change happens before the program is executed, so a relative program path containing
		// a slash is resolved from the new directory.
		posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory->c_str());
	}

	std::vector<std::string> argument_texts;
	argument_texts.push_back(command.program);
	argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
	std::vector<char *> argv;
	for (std::string &argument : argument_texts) {
		argv.push_back(argument.data());
	}
	argv.push_back(nullptr);
	Environment environment(command.environment);

	pid_t pid = 0;
	int error = posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
	                         environment.get());
	// The error number is the return value; `errno` is not consulted.
	if (error != 0) {
		return StartError {error};
	}
	if (command.input == Input::Closed) {
		// With the last writing end gone, the child reads end of file at once. For a piped input
		// this end goes to the `ChildProcess` instead.
		input.write.reset();
	}
	return ChildProcess(pid, std::move(input.write), std::move(output.read), std::move(errors.read));
}

} // namespace tolvane::command
