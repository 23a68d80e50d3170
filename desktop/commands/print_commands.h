#pragma once

#include "commands/task.h"

namespace tolvane::commands {

// `print_app`.
const AsyncTable &print_command_table();

} // namespace tolvane::commands
