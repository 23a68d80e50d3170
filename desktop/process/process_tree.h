#pragma once

#include "common/outcome.h"
#include "process/command.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane::process_tree {

// The child becomes the leader of a session and process group of its own before it executes, so that it and
// everything it starts end with one signal to the group.
void configure_process_group(command::Command &command);

// Whether the leader has exited, without blocking; when it has, whatever it left in its group is killed and the
// leader is reaped.
std::optional<command::ExitStatus> reap_exited(command::ChildProcess &child);

// Whether a child exits within the wait, woken by its exit watch (`ChildProcess::exit_watch`); where the kernel
// gives none, `exited` is asked every 20 milliseconds instead.
bool exits_within(const UniqueFd &watch, const std::function<bool()> &exited, std::chrono::milliseconds wait);
// The same for a child that one owner holds; the leader is left unreaped for `reap_exited`.
bool exits_within(const command::ChildProcess &child, std::chrono::milliseconds wait);

// The processes of a group that have not ended, as the system shows them now; none when it shows none.
std::vector<pid_t> living_members(pid_t group);
// Kills the group and the leader and reaps the leader; every failure is ignored.
void kill_tree(command::ChildProcess &child);

// Kills the group (unless it was ended before), reaps the leader and waits up to 10 seconds for the group to empty,
// woken by the end of each of its members.
Outcome<Done> end_tree(command::ChildProcess &child, bool already_ended);

} // namespace tolvane::process_tree
