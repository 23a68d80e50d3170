#include "process/bundled.h"

#include <glib.h>

#include <atomic>
#include <mutex>

namespace tolvane::bundled {

namespace {

// Written once under the flag, then read by every thread without a lock. Never destroyed: detached threads (a
// renewal, the supervisor) may still read it while the program exits.
std::once_flag stored_once;
const tolvane_cli::TolvaneCli *resolved = nullptr;
std::atomic<bool> is_resolved {false};

} // namespace

bool store(tolvane_cli::TolvaneCli cli) {
	bool kept = false;
	std::call_once(stored_once, [&] {
		resolved = new tolvane_cli::TolvaneCli(std::move(cli));
		is_resolved.store(true, std::memory_order_release);
		kept = true;
	});
	return kept;
}

const tolvane_cli::TolvaneCli &tolvane() {
	if (!is_resolved.load(std::memory_order_acquire)) {
		g_error("the tolvane CLI is resolved before anything spawns it");
	}
	return *resolved;
}

std::optional<std::filesystem::path> tolvane_location(const std::optional<std::filesystem::path> &resource_directory) {
	if (!resource_directory) {
		return std::nullopt;
	}
	return *resource_directory / "sidecar" / "tolvane" / "tolvane";
}

} // namespace tolvane::bundled
