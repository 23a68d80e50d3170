#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::compact_json {

// The JSON text as one line: a leading byte order mark and the white space between its tokens dropped, its strings
// kept byte for byte. Nothing when the text is not exactly one JSON value as the ordinary reader accepts it (its
// strings valid UTF-8 with paired surrogate escapes, its numbers finite). Read in one pass and never made into a
// document: the local server's largest answers are read on the main loop.
std::optional<std::string> compacted(std::string_view text);

} // namespace tolvane::compact_json
