#pragma once

#include "common/unique_fd.h"

#include <filesystem>
#include <optional>

namespace tolvane::instance_lock {

// Without a session bus the program cannot be one per session by its application id: a lock on the configuration
// directory keeps a second start from running a local server of its own on the same profiles. The lock is held for
// as long as the answer lives; none when another running program holds it. A directory that cannot be locked (none
// resolved, not writable) locks nothing and never stops a start.
std::optional<UniqueFd> hold(const std::optional<std::filesystem::path> &config_directory);

} // namespace tolvane::instance_lock
