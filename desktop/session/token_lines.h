#pragma once

#include "common/outcome.h"
#include "session/access_token.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::session::token_lines {

// Reads one JSON value, white space around it allowed, like an ordinary reader, but refuses an object whose key
// repeats, a number that is not finite and nesting deeper than `max_depth`, at every depth. The failure is the
// reader's description of the fault, which never quotes the text it read.
struct Strict {
	static Outcome<nlohmann::json> parse(std::string_view text, int max_depth = 128);
	// The JSON reader's description of a fault with its line and column, without the text it had read last.
	static std::string describe(const nlohmann::json::exception &fault);
};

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
