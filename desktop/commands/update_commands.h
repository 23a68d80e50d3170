#pragma once

#include "commands/task.h"

namespace tolvane::commands {

// `update_check`, `update_download` and `update_install`. Each blocks on the feed, the download or the teardown,
// so its step runs on the blocking pool and its reply comes back on the main thread.
const AsyncTable &update_command_table();

} // namespace tolvane::commands
