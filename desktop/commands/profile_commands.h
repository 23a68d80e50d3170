#pragma once

#include "commands/task.h"
#include "session/profiles.h"

#include <optional>
#include <string>

namespace tolvane::commands {

// The edit `save_profile` makes: no new name when it is absent, empty or the same text as the name.
profiles::ProfileEdit profile_edit(const std::string &name, const std::optional<std::string> &new_name);

// `list_profiles`, `save_profile` and `forget_profile`.
const AsyncTable &profile_command_table();

} // namespace tolvane::commands
