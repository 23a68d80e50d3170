#pragma once

#include "process/command.h"

#include <memory>
#include <mutex>
#include <optional>

namespace tolvane::confined_child {

// A started child that leads a process group of its own; destroying it ends the whole tree unless that already
// happened.
class ConfinedChild {
public:
	explicit ConfinedChild(command::ChildProcess child) : child(std::move(child)) {
	}
	ConfinedChild(const ConfinedChild &) = delete;
	ConfinedChild &operator=(const ConfinedChild &) = delete;
	~ConfinedChild();

	command::ChildProcess child;
	std::optional<command::ExitStatus> exited;
	bool ended = false;
};

// A confined child that several threads reach: each takes the mutex for every look at it.
struct GuardedChild {
	explicit GuardedChild(command::ChildProcess child) : record(std::move(child)) {
	}
	std::mutex mutex;
	ConfinedChild record;
};
using SharedChild = std::shared_ptr<GuardedChild>;

inline SharedChild share(command::ChildProcess child) {
	return std::make_shared<GuardedChild>(std::move(child));
}

} // namespace tolvane::confined_child
