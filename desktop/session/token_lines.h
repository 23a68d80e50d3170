#pragma once

#include "common/outcome.h"
#include "session/access_token.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::session::token_lines {

// The line without one line feed at its end and then without one carriage return.
std::string_view without_line_end(std::string_view line);

// The line handed to the local server: {"access_token":...,"expires_at":...[,"role_id":...]} and a line feed.
std::string token_line(const access_token::AccessToken &token);

// One line of the tool read as a token; none when it is not a valid token line.
std::optional<access_token::AccessToken> parsed_token_line(std::string_view line);

// The instant `seconds` after the Unix epoch (before it when negative), to the nearest nanosecond; none when
// the value is not finite or the instant cannot be held.
std::optional<std::chrono::system_clock::time_point> wall_clock(double seconds);

// Seconds since the Unix epoch, the fraction carrying the sub-second part.
double epoch_seconds(std::chrono::system_clock::time_point instant);

} // namespace tolvane::session::token_lines
