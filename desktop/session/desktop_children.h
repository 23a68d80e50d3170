#pragma once

#include "process/confined_child.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane::session::desktop_children {

// One registered child, not kept alive by the registry, and how long it may take to end on its own.
struct ListedChild {
	std::weak_ptr<confined_child::GuardedChild> child;
	std::chrono::steady_clock::duration grace;
};

// Every `auth` child that may still run when the program closes, so that each gets its grace and then ends with
// its whole tree.
class DesktopChildren {
public:
	static std::shared_ptr<DesktopChildren> create() {
		return std::make_shared<DesktopChildren>();
	}

	void add(const confined_child::SharedChild &child, std::chrono::steady_clock::duration grace);
	// Ends every child still held, shortest grace first, each grace counted from the start of the stop.
	void stop_all();

private:
	std::mutex mutex_;
	std::vector<ListedChild> children_;
};

} // namespace tolvane::session::desktop_children
