#include "process/command.h"

#include "process/group_watch.h"
#include "process/pidfd.h"
#include "process/start_cancel.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char **environ;

namespace tolvane::command {

bool ExitStatus::success() const {
	return WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0;
}

std::string ExitStatus::describe() const {
	if (WIFEXITED(wait_status_)) {
		return "exit status: " + std::to_string(WEXITSTATUS(wait_status_));
	}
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

ChildProcess::ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd errors)
    : pid_(pid), process_(::pidfd_open(pid, 0)), input_(std::move(input)), output_(std::move(output)),
      errors_(std::move(errors)) {
}

UniqueFd ChildProcess::exit_watch() const {
	return UniqueFd(process_.valid() ? ::fcntl(process_.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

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
			if (changes.find(name) == changes.end()) {
				entries_.push_back(std::move(variable));
			}
		}
		for (const auto &[name, value] : changes) {
			if (value) {
				entries_.push_back(name + "=" + *value);
			}
		}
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
	if (::pipe2(ends, O_CLOEXEC) != 0) {
		return errno;
	}
	pipe.read.reset(ends[0]);
	pipe.write.reset(ends[1]);
	return 0;
}

// Every child is forked by this one thread, which lives as long as the program: a child's parent-death signal
// follows the thread that forked it, not the process, so a child forked by a worker that ends later would be
// killed with that worker.
class ForkingThread {
public:
	static ForkingThread &instance() {
		// Never destroyed: a child may still be started while the process exits.
		static ForkingThread *thread = new ForkingThread;
		return *thread;
	}

	template <class T>
	T run(std::function<T()> work) {
		std::packaged_task<T()> task(std::move(work));
		std::future<T> done = task.get_future();
		{
			std::lock_guard<std::mutex> lock(mutex_);
			jobs_.push_back([&task] { task(); });
		}
		queued_.notify_one();
		return done.get();
	}

private:
	ForkingThread() {
		std::thread([this] { serve(); }).detach();
	}

	void serve() {
		for (;;) {
			std::function<void()> job;
			{
				std::unique_lock<std::mutex> lock(mutex_);
				queued_.wait(lock, [this] { return !jobs_.empty(); });
				job = std::move(jobs_.front());
				jobs_.pop_front();
			}
			job();
		}
	}

	std::mutex mutex_;
	std::condition_variable queued_;
	std::deque<std::function<void()>> jobs_;
};

// Everything the child needs after the fork, prepared before it: between fork and exec only calls that are safe
// in a child of a threaded process are made.
struct Prepared {
	std::string program;
	std::vector<char *> argv;
	char **environment;
	const char *working_directory;
	bool new_session;
	// Where a new group's leader announces itself to the group watch; -1 for none.
	int announcements;
	bool null_input;
	// The descriptors that become standard input, output and error; -1 keeps the program's own.
	int streams[3];
	pid_t parent;
};

[[noreturn]] void report_and_exit(int report, int error) {
	while (::write(report, &error, sizeof(error)) < 0 && errno == EINTR) {
	}
	::_exit(127);
}

[[noreturn]] void become(const Prepared &prepared, int report) {
	if (prepared.new_session) {
		if (::setsid() < 0) {
			report_and_exit(report, errno);
		}
		// Before anything of the tool runs: whatever it starts in the group ends with the program.
		group_watch::announce(prepared.announcements);
	}
	// The child ends when the program dies, even by SIGKILL, whatever the tool does with --exit-with-parent.
	if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
		report_and_exit(report, errno);
	}
	if (::getppid() != prepared.parent) {
		::_exit(127);
	}
	// The program ignores SIGPIPE and may block signals in its threads; the child starts with neither.
	sigset_t none;
	sigemptyset(&none);
	::sigprocmask(SIG_SETMASK, &none, nullptr);
	::signal(SIGPIPE, SIG_DFL);

	int streams[3] = {prepared.streams[0], prepared.streams[1], prepared.streams[2]};
	if (prepared.null_input && (streams[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
		report_and_exit(report, errno);
	}
	// Out of the way first, so that one stream's new place never overwrites another's source.
	for (int &stream : streams) {
		if (stream >= 0 && stream <= STDERR_FILENO &&
		    (stream = ::fcntl(stream, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)) < 0) {
			report_and_exit(report, errno);
		}
	}
	for (int target = 0; target < 3; ++target) {
		if (streams[target] >= 0 && ::dup2(streams[target], target) < 0) {
			report_and_exit(report, errno);
		}
	}
	// Nothing else of ours reaches the child, so another child's pipe never stays open in it.
	if (report > STDERR_FILENO + 1) {
		::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report - 1), 0);
	}
	::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
	if (prepared.working_directory && ::chdir(prepared.working_directory) != 0) {
		report_and_exit(report, errno);
	}
	::execve(prepared.program.c_str(), prepared.argv.data(), prepared.environment);
	report_and_exit(report, errno);
}

// Forks and executes; the pid, or the error number of whatever failed before the program ran.
std::variant<pid_t, StartError> fork_and_exec(const Prepared &prepared) {
	Pipe report;
	if (int error = make_pipe(report)) {
		return StartError {error};
	}
	pid_t pid = ::fork();
	if (pid < 0) {
		return StartError {errno};
	}
	if (pid == 0) {
		become(prepared, report.write.get());
	}
	report.write.reset();
	int error = 0;
	ssize_t count;
	while ((count = ::read(report.read.get(), &error, sizeof(error))) < 0 && errno == EINTR) {
	}
	if (count == static_cast<ssize_t>(sizeof(error))) {
		int ignored;
		while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
		}
		if (prepared.new_session) {
			group_watch::forget(pid);
		}
		return StartError {error};
	}
	return pid;
}

// The program's file: as given when it names a path, else the first match on PATH.
std::optional<std::string> program_file(const std::string &program) {
	if (program.find('/') != std::string::npos) {
		return program;
	}
	gchar *found = g_find_program_in_path(program.c_str());
	if (!found) {
		return std::nullopt;
	}
	std::string file(found);
	g_free(found);
	return file;
}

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
	std::optional<std::string> program = program_file(command.program);
	if (!program) {
		return StartError {ENOENT};
	}

	std::vector<std::string> argument_texts;
	argument_texts.push_back(command.program);
	argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
	Environment environment(command.environment);
	Prepared prepared {std::move(*program),
	                   {},
	                   environment.get(),
	                   command.working_directory ? command.working_directory->c_str() : nullptr,
	                   command.new_session,
	                   command.new_session ? group_watch::announcement_fd() : -1,
	                   command.input == Input::NullDevice,
	                   {input.read.valid() ? input.read.get() : -1, output.write.valid() ? output.write.get() : -1,
	                    errors.write.valid() ? errors.write.get() : -1},
	                   ::getpid()};
	for (std::string &argument : argument_texts) {
		prepared.argv.push_back(argument.data());
	}
	prepared.argv.push_back(nullptr);

	std::variant<pid_t, StartError> forked =
	    ForkingThread::instance().run<std::variant<pid_t, StartError>>([&prepared] { return fork_and_exec(prepared); });
	if (const StartError *error = std::get_if<StartError>(&forked)) {
		return *error;
	}
	if (command.input == Input::Closed) {
		input.write.reset();
	}
	start_cancel::started_here(std::get<pid_t>(forked), command.new_session);
	return ChildProcess(std::get<pid_t>(forked), std::move(input.write), std::move(output.read),
	                    std::move(errors.read));
}

} // namespace tolvane::command
