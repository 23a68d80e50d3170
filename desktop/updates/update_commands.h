#pragma once

#include "shell/app_handle.h"
#include "shell/commands.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane::updates::update_commands {

// The body of an asynchronous update command. It blocks on the feed, the download or the teardown, so it is
// meant to run off the main thread, its reply handed back when it ends.
using Body = std::function<commands::Reply(const shell::AppHandle &app)>;

// The body of the update command of that name, if there is one.
std::optional<Body> asynchronous(const std::string &name);

} // namespace tolvane::updates::update_commands
