/*
 * Remembers running `auth` children by weak reference and ends those still alive at shutdown.
 * `add` registers a child with its grace; `stop_all` turns the live references into owning ones,
 * then waits for and ends each in turn. The registry's mutex covers only the list, so no wait
 * happens under it.
 */
#include "session/desktop_children.h"

#include "process/process_tree.h"
#include "session/desktop_calls.h"

#include <algorithm>
#include <utility>

namespace tolvane::session::desktop_children {

namespace {

using Held = std::pair<confined_child::SharedChild, std::chrono::steady_clock::duration>;

// Holding the child's own mutex makes reading `ended`, ending the tree and setting the flag one
// step.
void end_child(confined_child::GuardedChild &holder) {
	std::lock_guard<std::mutex> lock(holder.mutex);
	process_tree::end_tree(holder.record.child, holder.record.ended);
	holder.record.ended = true;
}

} // namespace

void DesktopChildren::add(const confined_child::SharedChild &child, std::chrono::steady_clock::duration grace) {
	std::lock_guard<std::mutex> lock(mutex_);
	children_.erase(std::remove_if(children_.begin(), children_.end(),
	                               [](const ListedChild &listed) { return listed.child.expired(); }),
	                children_.end());
	children_.push_back(ListedChild {child, grace});
}

void DesktopChildren::stop_all() {
	std::vector<Held> held;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (const ListedChild &listed : children_) {
			if (confined_child::SharedChild child = listed.child.lock()) {
				held.emplace_back(std::move(child), listed.grace);
			}
		}
	}
	// With graces of 2 s and 5 s, the second child gets at most 3 s more once the first has used
	// its 2 s.
	std::stable_sort(held.begin(), held.end(), [](const Held &a, const Held &b) { return a.second < b.second; });
	const auto start = std::chrono::steady_clock::now();
	for (Held &entry : held) {
		auto elapsed = std::chrono::steady_clock::now() - start;
		auto remaining = std::max(entry.second - elapsed, std::chrono::steady_clock::duration::zero());
		desktop_calls::exited_within(entry.first, remaining);
		end_child(*entry.first);
		entry.first.reset();
	}
}

} // namespace tolvane::session::desktop_children
