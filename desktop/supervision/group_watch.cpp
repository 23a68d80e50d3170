#include "supervision/group_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolvane::group_watch {

namespace {

// More groups than the program ever runs at once.
constexpr size_t MOST_GROUPS = 4096;

// The watcher's table; in the forked watcher only, so it is reached without allocation or locks.
pid_t watched_groups[MOST_GROUPS];

void keep(pid_t group) {
	for (pid_t &slot : watched_groups) {
		if (slot == 0) {
			slot = group;
			return;
		}
	}
}

void drop(pid_t group) {
	for (pid_t &slot : watched_groups) {
		if (slot == group) {
			slot = 0;
		}
	}
}

// The watcher's whole life: follow the announcements until the pipe ends, then kill every group still held.
// Forked from a threaded process, so only async-signal-safe calls.
[[noreturn]] void watch(int announcements) {
	// Nothing of the program stays open in it: a pipe of a child must end when the child does.
	if (announcements > 0) {
		::close_range(0, static_cast<unsigned>(announcements - 1), 0);
	}
	::close_range(static_cast<unsigned>(announcements + 1), ~0U, 0);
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
		if (announced > 0) {
			keep(announced);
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

int start_watcher() {
	int ends[2];
	if (::pipe2(ends, O_CLOEXEC) != 0) {
		return -1;
	}
	pid_t pid = ::fork();
	if (pid == 0) {
		watch(ends[0]);
	}
	::close(ends[0]);
	if (pid < 0) {
		::close(ends[1]);
		return -1;
	}
	return ends[1];
}

void tell(int32_t value) {
	int fd = announcement_fd();
	if (fd < 0) {
		return;
	}
	while (::write(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
	}
}

} // namespace

int announcement_fd() {
	// Started once and kept for the program's life: its end is what the watcher waits for.
	static const int fd = start_watcher();
	return fd;
}

void announce(int fd) {
	if (fd < 0) {
		return;
	}
	const int32_t self = static_cast<int32_t>(::getpid());
	while (::write(fd, &self, sizeof(self)) < 0 && errno == EINTR) {
	}
}

void forget(pid_t group) {
	tell(-static_cast<int32_t>(group));
}

} // namespace tolvane::group_watch
