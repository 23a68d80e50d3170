#pragma once

#include "shell/window.h"

namespace tolvane::test_probe {

// In the end-to-end tests' build only: once the page has loaded, runs the script named by TOLVANE_DESKTOP_PROBE in
// the page, writes its answer as JSON to TOLVANE_DESKTOP_PROBE_OUT and a snapshot of the view as a PNG to
// TOLVANE_DESKTOP_SNAPSHOT. Does nothing in the program itself.
void attach(shell::MainWindow &window);

} // namespace tolvane::test_probe
