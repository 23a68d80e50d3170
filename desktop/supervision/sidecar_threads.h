#pragma once

#include <functional>

namespace tolvane::sidecar {

// Runs the body on a detached thread; a thread that cannot be started stops the program.
void detached(std::function<void()> body);

} // namespace tolvane::sidecar
