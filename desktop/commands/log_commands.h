#pragma once

#include "commands/task.h"

namespace tolvane::commands {

// The log view's search of the log files on disk, for the lines the buffer no longer holds or never read.
const AsyncTable &log_command_table();

} // namespace tolvane::commands
