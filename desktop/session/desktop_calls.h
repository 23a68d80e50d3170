#pragma once

#include "supervision/confined_child.h"

#include <chrono>

namespace tolvane::session::desktop_calls {

// Whether the held child has exited, looking every 20 ms and at least once, for at most `within`; an exit that is
// seen is recorded in the child and ends it.
bool exited_within(const confined_child::SharedChild &holder, std::chrono::steady_clock::duration within);

} // namespace tolvane::session::desktop_calls
