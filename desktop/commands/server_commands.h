#pragma once

#include "commands/server_request.h"
#include "commands/task.h"

#include <optional>
#include <string>

namespace tolvane::commands {

// The commands the local query server answers: each makes one request and hands back its value unchanged.
const AsyncTable &server_command_table();

// The query of `app_url`: `project`, `name`, then `branch` only when one is given (an empty one counts).
server_request::Query app_url_query(const std::string &project, const std::string &name,
                                    const std::optional<std::string> &branch);

} // namespace tolvane::commands
