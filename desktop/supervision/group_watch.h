#pragma once

#include <sys/types.h>

namespace tolvane::group_watch {

// The process groups of the tool's calls end with the program however it ends, SIGKILL included: a small watcher
// process, forked once, holds the groups it is told of and kills them all when the program's end closes the pipe
// that tells it. A parent-death signal reaches only a group's leader; this reaches what the leader started.

// The writing end of the watcher's pipe, the watcher started at the first call; -1 when it could not be started.
// A child about to lead a group writes its own pid there (`announce`) before it executes.
int announcement_fd();

// Between fork and exec: tells the watcher of the calling process's group. Only async-signal-safe calls.
void announce(int fd);

// The group was killed or is gone: the watcher no longer kills it, so that its number may serve another.
void forget(pid_t group);

} // namespace tolvane::group_watch
