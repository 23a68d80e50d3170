/*
 * Checks how a session token is written as one line of JSON and read back, along with the pieces
 * this rests on: the strict JSON reader, the conversion of seconds into clock instants, and role
 * ids. Most tests walk a table of inputs and expected results, with a label or the input itself
 * printed on a mismatch. The parsing table draws a line that callers depend on: a bad token or
 * expiry refuses the whole line, while an unusable role or sign-in is dropped and the rest
 * accepted.
 */
#include "common/strict_json.h"
#include "session/role_id.h"
#include "session/token_lines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvane::session::token_lines {
namespace {

using access_token::AccessToken;
using role_id::RoleId;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// The clock's own tick may be coarser than a nanosecond, and such a conversion does not compile
// without the explicit cast. Negative values give instants before 1970.
system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
	return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// The comparison is on the exact text, so key order, number format and the final line feed all
// count. The first token carries the sign-in "s" and its line does not show it: the written form
// leaves the sign-in out.
TEST(TokenLine, WritesTheKeysInOrderAndTheRoleOnlyWhenThereIsOne) {
	struct Case {
		const char *name;
		AccessToken token;
		const char *line;
	};
	const Case cases[] = {
	    {"with a role",
	     {"abc", std::string("s"), RoleId::of(7), at(1250ms)},
	     "{\"access_token\":\"abc\",\"expires_at\":1.25,\"role_id\":7}\n"},
	    {"without a role",
	     {"abc", std::nullopt, std::nullopt, at(1250ms)},
	     "{\"access_token\":\"abc\",\"expires_at\":1.25}\n"},
	    {"before the epoch",
	     {"t", std::nullopt, std::nullopt, at(-1500ms)},
	     "{\"access_token\":\"t\",\"expires_at\":-1.5}\n"},
	    {"a whole second is still a floating-point number",
	     {"t", std::nullopt, RoleId::of(2147483647), at(2s)},
	     "{\"access_token\":\"t\",\"expires_at\":2.0,\"role_id\":2147483647}\n"},
	    {"quotes and backslashes are escaped",
	     {"a\"b\\c", std::nullopt, std::nullopt, at(0s)},
	     "{\"access_token\":\"a\\\"b\\\\c\",\"expires_at\":0.0}\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(token_line(c.token), c.line) << c.name;
	}
}

// Half a second is exact in binary, so 1700000000.5 survives the trip through a floating-point
// number and the instants can be compared for equality.
TEST(TokenLine, ReadsBackWhatItWrites) {
	AccessToken token {"abc", std::nullopt, RoleId::of(7), at(1700000000s + 500ms)};
	std::optional<AccessToken> read = parsed_token_line(token_line(token));
	ASSERT_TRUE(read);
	EXPECT_EQ(read->access_token, "abc");
	EXPECT_EQ(read->role_id, RoleId::of(7));
	EXPECT_EQ(read->expires_at, token.expires_at);
}

TEST(ParsedTokenLine, AcceptsValidLinesAndRefusesMalformedOnes) {
	// The role and sign-in default to none, so an accepted case that names neither also asserts
	// that the parser found neither.
	struct Case {
		const char *name;
		std::string line;
		bool accepted;
		std::optional<uint32_t> role = std::nullopt;
		std::optional<std::string> sign_in_id = std::nullopt;
	};
	// About a million characters, to show that the length of a token alone does not refuse a line.
	const std::string huge_token(1 << 20, 'x');
	// 200 arrays inside one another, balanced, so that the depth is the fault and not the syntax.
	const std::string deep = std::string(200, '[') + std::string(200, ']');
	// Roles run from 1 to 2147483647, and 7.0 is none because it is written as a fraction, though
	// its value is whole. A key repeated inside an ignored value still refuses the line, since the
	// repeat is a fault of the JSON and not of the token. Of the two large expiries, 1e300 fits a
	// double but lies far outside the clock's range, while 1e999 is too large even for a double.
	const Case cases[] = {
	    {"plain", R"({"access_token":"abc","expires_at":1.25,"role_id":7})", true, 7u},
	    {"carriage return and line feed", "{\"access_token\":\"abc\",\"expires_at\":1.25}\r\n", true},
	    {"with a sign-in", R"({"access_token":"abc","expires_at":1,"sign_in_id":"s-1"})", true, std::nullopt, "s-1"},
	    {"a sign-in that is no text is none", R"({"access_token":"abc","expires_at":1,"sign_in_id":5})", true},
	    {"other keys are ignored", R"({"x":[1,{"y":null}],"access_token":"abc","expires_at":1})", true},
	    {"an integer expiry", R"({"access_token":"abc","expires_at":1700000000})", true},
	    {"role 0 is no role", R"({"access_token":"abc","expires_at":1,"role_id":0})", true},
	    {"role 2147483648 is no role", R"({"access_token":"abc","expires_at":1,"role_id":2147483648})", true},
	    {"the largest role", R"({"access_token":"abc","expires_at":1,"role_id":2147483647})", true, 2147483647u},
	    {"a negative role is none", R"({"access_token":"abc","expires_at":1,"role_id":-3})", true},
	    {"a fractional role is none", R"({"access_token":"abc","expires_at":1,"role_id":7.0})", true},
	    {"a role in quotes is none", R"({"access_token":"abc","expires_at":1,"role_id":"7"})", true},
	    {"a huge token", R"({"access_token":")" + huge_token + R"(","expires_at":1})", true},
	    {"repeated access_token", R"({"access_token":"a","access_token":"b","expires_at":1})", false},
	    {"a repeat deeper down", R"({"access_token":"a","expires_at":1,"x":{"k":1,"k":2}})", false},
	    {"empty token", R"({"access_token":"","expires_at":1})", false},
	    {"a space in the token", R"({"access_token":"a b","expires_at":1})", false},
	    {"a non-ASCII token", "{\"access_token\":\"caf\xc3\xa9\",\"expires_at\":1}", false},
	    {"expiry as text", R"({"access_token":"abc","expires_at":"1"})", false},
	    {"no expiry", R"({"access_token":"abc"})", false},
	    {"no token", R"({"expires_at":1})", false},
	    {"token as a number", R"({"access_token":5,"expires_at":1})", false},
	    {"text after the object", R"({"access_token":"abc","expires_at":1} x)", false},
	    {"two objects", R"({"access_token":"abc","expires_at":1}{})", false},
	    {"an array", R"([{"access_token":"abc","expires_at":1}])", false},
	    {"not JSON", "Error: not signed in", false},
	    {"empty", "", false},
	    {"an expiry too far off", R"({"access_token":"abc","expires_at":1e300})", false},
	    {"an infinite expiry", R"({"access_token":"abc","expires_at":1e999})", false},
	    {"nested too deep", R"({"access_token":"abc","expires_at":1,"x":)" + deep + "}", false},
	    {"a line cut short", R"({"access_token":"abc","expires_at":1)", false},
	};
	for (const Case &c : cases) {
		std::optional<AccessToken> token = parsed_token_line(c.line);
		ASSERT_EQ(token.has_value(), c.accepted) << c.name;
		if (token) {
			// Unwrapped to a plain number so that it compares directly with the table's optional.
			EXPECT_EQ(token->role_id ? std::optional<uint32_t>(token->role_id->value()) : std::nullopt, c.role)
			    << c.name;
			EXPECT_EQ(token->sign_in_id, c.sign_in_id) << c.name;
		}
	}
}

// A failure text may end up in notes or messages, so it must give the place of the fault without
// the text around it. The raw control character makes the string invalid right after the secret,
// where a parser that quotes its last token would reveal it.
TEST(StrictReader, NamesItsFaultWithoutQuotingTheText) {
	Outcome<nlohmann::json> cut = strict_json::parse("{\"access_token\":\"secret-value\x01\"}");
	ASSERT_FALSE(cut);
	EXPECT_EQ(cut.failure().find("secret-value"), std::string::npos) << cut.failure();
	EXPECT_NE(cut.failure().find("line 1"), std::string::npos) << cut.failure();
	EXPECT_EQ(strict_json::parse(R"({"a":1,"a":2})").failure(), "a key repeats");
	// The text has two levels of arrays: a limit of 1 refuses it and a limit of 2 lets it through,
	// so the limit itself is still allowed.
	EXPECT_EQ(strict_json::parse("[[1]]", 1).failure(), "nested more than 1 levels deep");
	EXPECT_TRUE(strict_json::parse("[[1]]", 2));
}

TEST(WallClock, TurnsSecondsIntoInstantsToTheNearestNanosecond) {
	struct Case {
		double seconds;
		std::optional<std::chrono::nanoseconds> since_epoch;
	};
	// Rounding shows in 1.6e-9, which becomes 2 ns where truncation would give 1. The upper bound
	// is that of a signed 64-bit count of nanoseconds, about 9.22e18: 9.3e9 seconds would need
	// 9.3e18 and gives none, as do NaN and infinity.
	const Case cases[] = {
	    {-1.5, -1500ms},
	    {1.25, 1250ms},
	    {0.0, 0ns},
	    {-0.0, 0ns},
	    {0.4e-9, 0ns},
	    {1.6e-9, 2ns},
	    {1e-300, 0ns},
	    {std::ldexp(1.0, 64), std::nullopt},
	    {-std::ldexp(1.0, 64), std::nullopt},
	    {1e10, std::nullopt},
	    {9.3e9, std::nullopt},
	    {1.7e9, 1700000000s},
	    {NAN, std::nullopt},
	    {INFINITY, std::nullopt},
	};
	for (const Case &c : cases) {
		std::optional<system_clock::time_point> instant = wall_clock(c.seconds);
		// Both sides must agree on having a value before either is dereferenced.
		ASSERT_EQ(instant.has_value(), c.since_epoch.has_value()) << c.seconds;
		if (instant) {
			EXPECT_EQ(*instant, at(*c.since_epoch)) << c.seconds;
		}
	}
}

// Two kinds of refusal are told apart. A number that fits an unsigned 64-bit integer but is no
// role, such as 0, 2147483648 or the largest such integer, gets the message about the id. A
// negative number, a fraction or text fails earlier, on its type.
TEST(RoleIdArgument, AcceptsOnlyRolesFromOneToTheLargest) {
	struct Case {
		const char *arguments;
		std::optional<uint32_t> role;
		const char *refusal;
	};
	const Case cases[] = {
	    {R"({"roleId":2147483647})", 2147483647u, ""},
	    {R"({"roleId":1})", 1u, ""},
	    {R"({"roleId":2147483648})", std::nullopt, "no role has that id"},
	    {R"({"roleId":0})", std::nullopt, "no role has that id"},
	    {R"({"roleId":18446744073709551615})", std::nullopt, "no role has that id"},
	    {R"({"roleId":-1})", std::nullopt, "invalid type: number -1, expected an unsigned 64-bit integer"},
	    {R"({"roleId":1.5})", std::nullopt, "invalid type: number 1.5, expected an unsigned 64-bit integer"},
	    {R"({"roleId":"7"})", std::nullopt, "invalid type: string \"7\", expected an unsigned 64-bit integer"},
	    {R"({})", std::nullopt, "missing field `roleId`"},
	};
	for (const Case &c : cases) {
		Outcome<RoleId> role = RoleId::from_command(nlohmann::json::parse(c.arguments));
		if (c.role) {
			ASSERT_TRUE(role) << c.arguments;
			EXPECT_EQ(role.value().value(), *c.role);
			// A role turns into a bare JSON number, not an object or a string.
			EXPECT_EQ(nlohmann::json(role.value()).dump(), std::to_string(*c.role));
		} else {
			ASSERT_FALSE(role) << c.arguments;
			EXPECT_EQ(role.failure(), c.refusal);
		}
	}
}

} // namespace
} // namespace tolvane::session::token_lines
