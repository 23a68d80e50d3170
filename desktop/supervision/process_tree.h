#pragma once

#include "common/outcome.h"
#include "supervision/command.h"

#include <optional>

namespace tolvane::process_tree {

// The child becomes the leader of a session and process group of its own before it executes, so that it and
// everything it starts end with one signal to the group.
void configure_process_group(command::Command &command);

// Whether the leader has exited, without blocking; when it has, whatever it left in its group is killed and the
// leader is reaped.
std::optional<command::ExitStatus> reap_exited(command::ChildProcess &child);

// Kills the group and the leader and reaps the leader; every failure is ignored.
void kill_tree(command::ChildProcess &child);

// Kills the group (unless it was ended before), reaps the leader and waits up to 10 seconds for the group to empty.
Outcome<Done> end_tree(command::ChildProcess &child, bool already_ended);

} // namespace tolvane::process_tree
