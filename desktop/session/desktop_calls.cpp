#include "session/desktop_calls.h"

#include "supervision/process_tree.h"

#include <thread>

namespace tolvane::session::desktop_calls {

namespace {

bool has_exited(confined_child::GuardedChild &holder) {
	std::lock_guard<std::mutex> lock(holder.mutex);
	confined_child::ConfinedChild &record = holder.record;
	if (record.ended) {
		return true;
	}
	if (std::optional<command::ExitStatus> status = process_tree::reap_exited(record.child)) {
		record.exited = status;
		record.ended = true;
		return true;
	}
	return false;
}

} // namespace

bool exited_within(const confined_child::SharedChild &holder, std::chrono::steady_clock::duration within) {
	const auto deadline = std::chrono::steady_clock::now() + within;
	for (;;) {
		if (has_exited(*holder)) {
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
}

} // namespace tolvane::session::desktop_calls
