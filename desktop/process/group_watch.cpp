#include "process/group_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace tolvane::group_watch {

namespace {

// More groups than the program ever runs at once; a group beyond them is reported, not held.
constexpr size_t MOST_GROUPS = 4096;

// What the watcher tells the program; one write each, shorter than a pipe's atomic write.
struct Report {
	enum Kind : int32_t { GROUP_NOT_HELD = 1, CLOSE_RANGE_FAILED = 2 };
	int32_t kind;
	// The group not held, or the error number.
	int32_t value;
};

// The watcher's table; in the forked watcher only, so it is reached without allocation or locks.
pid_t watched_groups[MOST_GROUPS];

bool keep(pid_t group) {
	for (pid_t &slot : watched_groups) {
		if (slot == 0) {
			slot = group;
			return true;
		}
	}
	return false;
}

void drop(pid_t group) {
	for (pid_t &slot : watched_groups) {
		if (slot == group) {
			slot = 0;
		}
	}
}

void write_fully(int fd, const void *data, size_t size) {
	while (::write(fd, data, size) < 0 && errno == EINTR) {
	}
}

void report(int reports, Report::Kind kind, int32_t value) {
	const Report message {kind, value};
	write_fully(reports, &message, sizeof(message));
}

// Closes the descriptors in [first, last]; one by one where the kernel has no close_range, and reported.
void close_between(unsigned first, unsigned last, int reports) {
	if (first > last || ::close_range(first, last, 0) == 0) {
		return;
	}
	report(reports, Report::CLOSE_RANGE_FAILED, errno);
	rlimit limit {};
	const unsigned most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
	                          ? static_cast<unsigned>(limit.rlim_cur)
	                          : 65536U;
	for (unsigned fd = first; fd <= last && fd < most; fd++) {
		::close(static_cast<int>(fd));
	}
}

// Nothing of the program stays open in the watcher but its two pipe ends: a pipe of a child must end when the
// child does.
void close_all_but(int announcements, int reports) {
	const unsigned low = static_cast<unsigned>(announcements < reports ? announcements : reports);
	const unsigned high = static_cast<unsigned>(announcements < reports ? reports : announcements);
	if (low > 0) {
		close_between(0, low - 1, reports);
	}
	close_between(low + 1, high - 1, reports);
	close_between(high + 1, ~0U, reports);
}

// The watcher's whole life: follow the announcements until the pipe ends, then kill every group still held.
// Forked from a threaded process, so only async-signal-safe calls.
[[noreturn]] void watch(int announcements, int reports) {
	close_all_but(announcements, reports);
	// Out of the program's session, so that a terminal's signals to the program leave it to do its work.
	::setsid();
	::prctl(PR_SET_NAME, "tolvane-groups");
	for (;;) {
		int32_t announced = 0;
		ssize_t count = ::read(announcements, &announced, sizeof(announced));
		if (count < 0 && errno == EINTR) {
			continue;
		}
		if (count != static_cast<ssize_t>(sizeof(announced))) {
			break;
		}
		if (announced > 0 && !keep(announced)) {
			report(reports, Report::GROUP_NOT_HELD, announced);
		} else if (announced < 0) {
			drop(-announced);
		}
	}
	for (pid_t group : watched_groups) {
		if (group > 0) {
			::kill(-group, SIGKILL);
		}
	}
	::_exit(0);
}

std::string described(const Report &message) {
	if (message.kind == Report::GROUP_NOT_HELD) {
		return "the process group watcher holds " + std::to_string(MOST_GROUPS) + " groups already, so group " +
		       std::to_string(message.value) + " does not end with the program if it is killed";
	}
	return std::string("the process group watcher could not close the program's descriptors at once (") +
	       std::strerror(message.value) + "), so it closed them one by one";
}

Watcher &program_watcher() {
	// Started once and kept for the program's life: its end is what the watcher waits for.
	static Watcher watcher = start_watcher();
	return watcher;
}

} // namespace

Watcher start_watcher() {
	int announcements[2];
	int reports[2];
	if (::pipe2(announcements, O_CLOEXEC) != 0) {
		return {};
	}
	if (::pipe2(reports, O_CLOEXEC) != 0) {
		::close(announcements[0]);
		::close(announcements[1]);
		return {};
	}
	pid_t pid = ::fork();
	if (pid == 0) {
		watch(announcements[0], reports[1]);
	}
	::close(announcements[0]);
	::close(reports[1]);
	if (pid < 0) {
		::close(announcements[1]);
		::close(reports[0]);
		return {};
	}
	return {announcements[1], reports[0], pid};
}

int announcement_fd() {
	return program_watcher().announcements;
}

void follow_reports(const runtime::Context &loop, UniqueFd reports, logs::NoteSink note) {
	// Each report is one write shorter than a pipe's atomic write, so a readable pipe holds at least one whole.
	runtime::while_readable(loop, std::move(reports), [note = std::move(note)](int descriptor) {
		Report message {};
		ssize_t count = ::read(descriptor, &message, sizeof(message));
		if (count < 0 && errno == EINTR) {
			return true;
		}
		if (count != static_cast<ssize_t>(sizeof(message))) {
			note("the process group watcher ended: the groups of the tool's calls no longer end with the program if "
			     "it is killed");
			return false;
		}
		note(described(message));
		return true;
	});
}

void follow_reports(const runtime::Context &loop, logs::NoteSink note) {
	Watcher &watcher = program_watcher();
	if (watcher.reports < 0) {
		note("the process group watcher could not be started: the groups of the tool's calls do not end with the "
		     "program if it is killed");
		return;
	}
	follow_reports(loop, UniqueFd(std::exchange(watcher.reports, -1)), std::move(note));
}

void announce(int fd) {
	if (fd < 0) {
		return;
	}
	const int32_t self = static_cast<int32_t>(::getpid());
	write_fully(fd, &self, sizeof(self));
}

void forget(int fd, pid_t group) {
	if (fd < 0) {
		return;
	}
	const int32_t value = -static_cast<int32_t>(group);
	write_fully(fd, &value, sizeof(value));
}

void forget(pid_t group) {
	forget(announcement_fd(), group);
}

} // namespace tolvane::group_watch
