#pragma once

#include "common/unique_fd.h"
#include "logs/note_sink.h"
#include "runtime/loop.h"

#include <sys/types.h>

namespace tolvane::group_watch {

// The process groups of the tool's calls end with the program however it ends, SIGKILL included: a small watcher
// process, forked once, holds the groups it is told of and kills them all when the program's end closes the pipe
// that tells it. A parent-death signal reaches only a group's leader; this reaches what the leader started.

// One watcher: the program writes announcements to `announcements`; the watcher writes what went wrong in it to
// `reports`, whose end tells that the watcher ended.
struct Watcher {
	int announcements = -1;
	int reports = -1;
	pid_t pid = -1;
};

// Forks a watcher; -1 descriptors when it could not be started.
Watcher start_watcher();

// The writing end of the program's watcher's pipe, the watcher started at the first call; -1 when it could not be
// started. A child about to lead a group writes its own pid there (`announce`) before it executes.
int announcement_fd();

// Notes in the program's log what goes wrong in its watcher and when it ends, read on the main loop as they come;
// called once, it takes the watcher's reports.
void follow_reports(const runtime::Context &loop, logs::NoteSink note);

// The same for one watcher's reports, noting each and then its end; the descriptor is closed at their end.
void follow_reports(const runtime::Context &loop, UniqueFd reports, logs::NoteSink note);

// Between fork and exec: tells the watcher of the calling process's group. Only async-signal-safe calls.
void announce(int fd);

// The group was killed or is gone: the watcher no longer kills it, so that its number may serve another.
void forget(pid_t group);
// The same, told to the watcher whose announcements go to `fd`.
void forget(int fd, pid_t group);

} // namespace tolvane::group_watch
