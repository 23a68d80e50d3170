/*
 * Converts access tokens to and from single JSON lines, and times between system_clock and seconds
 * since the epoch. Reading checks the text and the expiry strictly, since a token is useless
 * without them, but drops an unusable role or sign-in id. Expiry times go through wall_clock,
 * which refuses values the clock cannot hold and leaves the exact rounding to nanoseconds_of.
 */
#include "session/token_lines.h"

#include "common/strict_json.h"

#include <cmath>

namespace tolvane::session::token_lines {

namespace {

using std::chrono::system_clock;

bool is_token_text(const std::string &text) {
	if (text.empty()) {
		return false;
	}
	// Unsigned bytes make the parts of a multi-byte UTF-8 character compare above 0x7E and fail.
	for (unsigned char byte : text) {
		if (byte < 0x21 || byte > 0x7E) {
			return false;
		}
	}
	return true;
}

std::optional<role_id::RoleId> role_of(const nlohmann::json &value) {
	if (!value.is_number_unsigned()) {
		return std::nullopt;
	}
	return role_id::RoleId::of(value.get<uint64_t>());
}

// The duration's nanoseconds, rounded to the nearest and ties to even, computed exactly from the double's bits.
std::optional<int64_t> nanoseconds_of(double magnitude) {
	int exponent = 0;
	double fraction = std::frexp(magnitude, &exponent);
	// magnitude = mantissa * 2^shift with a 53-bit whole mantissa.
	auto mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 53));
	int shift = exponent - 53;
	// Below 2^53 times 2^30, so the product fits easily. The limit in wall_clock keeps a left
	// shift to 11 bits at most, which fits too.
	unsigned __int128 scaled = mantissa * 1000000000u;
	unsigned __int128 nanoseconds = 0;
	if (shift >= 0) {
		nanoseconds = scaled << shift;
	} else if (-shift < 127) {
		unsigned __int128 whole = scaled >> -shift;
		unsigned __int128 rest = scaled - (whole << -shift);
		unsigned __int128 half = static_cast<unsigned __int128>(1) << (-shift - 1);
		// 1/1024 s is 976562.5 ns and stays at the even 976562, while 3/1024 s is 2929687.5 ns and
		// goes up to 2929688.
		if (rest > half || (rest == half && (whole & 1))) {
			++whole;
		}
		nanoseconds = whole;
	}
	// The limit is about 9.2 billion seconds either side of the epoch.
	if (nanoseconds > static_cast<unsigned __int128>(INT64_MAX)) {
		return std::nullopt;
	}
	return static_cast<int64_t>(nanoseconds);
}

} // namespace

// Works on the distance from the epoch and restores the sign last: 1.5 s before it becomes 1 +
// 0.5, then -1.5.
double epoch_seconds(system_clock::time_point instant) {
	auto since = instant.time_since_epoch();
	bool before = since < system_clock::duration::zero();
	auto distance = std::chrono::duration_cast<std::chrono::nanoseconds>(before ? -since : since);
	auto whole = std::chrono::duration_cast<std::chrono::seconds>(distance);
	double seconds = static_cast<double>(whole.count()) + static_cast<double>((distance - whole).count()) / 1e9;
	return before ? -seconds : seconds;
}

std::string token_line(const access_token::AccessToken &token) {
	std::string line = "{\"access_token\":";
	// Invalid UTF-8 is replaced, as dump would otherwise throw.
	line += nlohmann::json(token.access_token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	line += ",\"expires_at\":";
	line += nlohmann::json(epoch_seconds(token.expires_at)).dump();
	if (token.role_id) {
		line += ",\"role_id\":" + token.role_id->display();
	}
	line += "}\n";
	return line;
}

std::optional<system_clock::time_point> wall_clock(double seconds) {
	// NaN, infinities and magnitudes from 2^64 up are refused first, which bounds the shift in
	// nanoseconds_of.
	if (!std::isfinite(seconds) || std::fabs(seconds) >= 18446744073709551616.0) {
		return std::nullopt;
	}
	std::optional<int64_t> nanoseconds = nanoseconds_of(std::fabs(seconds));
	if (!nanoseconds) {
		return std::nullopt;
	}
	// system_clock counts nanoseconds in 64 bits, so every magnitude that fits is an instant it can hold.
	auto distance = std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(*nanoseconds));
	return seconds < 0 ? system_clock::time_point(-distance) : system_clock::time_point(distance);
}

// Removes one line end at most: "x\r\n" becomes "x", but "x\n\n" keeps one "\n".
std::string_view without_line_end(std::string_view line) {
	if (!line.empty() && line.back() == '\n') {
		line.remove_suffix(1);
	}
	if (!line.empty() && line.back() == '\r') {
		line.remove_suffix(1);
	}
	return line;
}

std::optional<access_token::AccessToken> parsed_token_line(std::string_view line) {
	Outcome<nlohmann::json> parsed = strict_json::parse(without_line_end(line));
	if (!parsed || !parsed.value().is_object()) {
		return std::nullopt;
	}
	const nlohmann::json &object = parsed.value();
	auto text = object.find("access_token");
	auto expiry = object.find("expires_at");
	if (text == object.end() || !text->is_string() || !is_token_text(text->get<std::string>()) ||
	    expiry == object.end() || !expiry->is_number()) {
		return std::nullopt;
	}
	std::optional<system_clock::time_point> expires_at = wall_clock(expiry->get<double>());
	if (!expires_at) {
		return std::nullopt;
	}
	access_token::AccessToken token;
	token.access_token = text->get<std::string>();
	token.expires_at = *expires_at;
	if (auto sign_in = object.find("sign_in_id"); sign_in != object.end() && sign_in->is_string()) {
		token.sign_in_id = sign_in->get<std::string>();
	}
	if (auto role = object.find("role_id"); role != object.end()) {
		// A role of 0 or "5" leaves role_id empty and the token is still returned.
		token.role_id = role_of(*role);
	}
	return token;
}

} // namespace tolvane::session::token_lines
