#pragma once

#include "common/outcome.h"

#include <filesystem>
#include <string_view>

namespace tolvane::file_placing {

using std::filesystem::path;

// Puts the bytes at `destination` whole or not at all: they are written to a new file beside it, flushed to disk
// and renamed over it, so a failure leaves whatever was there before. A failure reads "{destination}: {reason}".
Outcome<Done> write_whole(const path &destination, std::string_view bytes);

// The same with the contents of the file `source`.
Outcome<Done> copy_whole(const path &source, const path &destination);

} // namespace tolvane::file_placing
