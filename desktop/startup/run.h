#pragma once

namespace tolvane::run {

// Builds and runs the application; answers the exit status once the event loop has ended.
int run(int argc, char **argv);

} // namespace tolvane::run
