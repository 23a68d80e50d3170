#pragma once

#include "updates/state.h"

#include <mutex>
#include <optional>
#include <string>

namespace tolvane::updates::app_updates {

// How this build was packaged; decides whether the program may update itself.
enum class PackageKind { None, Debian, Rpm, AppImage };

// Idle for an AppImage build running as one (`APPIMAGE` set and not empty); a system package, or an AppImage
// build started some other way, is updated by the package manager; anything else is a development build.
state::UpdateState initial_state(PackageKind kind, const std::optional<std::string> &appimage);

// The update controller's one current state, behind its own lock.
class AppUpdates {
public:
	explicit AppUpdates(state::UpdateState initial) : state_(std::move(initial)) {
	}

	state::UpdateState state() {
		std::lock_guard<std::mutex> guard(mutex_);
		return state_;
	}

private:
	std::mutex mutex_;
	state::UpdateState state_;
};

} // namespace tolvane::updates::app_updates
