#pragma once

#include "process/tolvane_cli.h"

#include <filesystem>
#include <optional>

namespace tolvane::bundled {

// Fills the process-wide record of the resolved tool; the first store wins and later ones are discarded.
// Answers whether this store was the one kept.
bool store(tolvane_cli::TolvaneCli cli);

// The resolved tool. Reading it before setup stored it is a programming error and aborts the program.
const tolvane_cli::TolvaneCli &tolvane();

// The shipped copy: sidecar/tolvane/tolvane in the resource directory; none without one.
std::optional<std::filesystem::path> tolvane_location(const std::optional<std::filesystem::path> &resource_directory);

} // namespace tolvane::bundled
