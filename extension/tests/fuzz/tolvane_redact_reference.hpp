#pragma once

// The redaction rules as their ECMAScript patterns state them: the oracle that the hand-written matchers of
// RedactSensitive must agree with. The standard library's matcher recurses per character, so keep inputs short.

#include <regex>
#include <string>
#include <vector>

namespace duckdb {

inline std::string RedactWithStandardRegex(std::string text) {
	static const char *const PATTERNS[] = {
	    R"(([?&]X-Amz-Signature=)[^&\s"]*)",
	    R"(([?&]X-Amz-Security-Token=)[^&\s"]*)",
	    R"(([?&]X-Amz-Credential=)[^&\s"]*)",
	    R"(([?&]sig=)[^&\s"]*)",
	    R"(([?&]se=)[^&\s"]*)",
	    R"(([?&]sp=)[^&\s"]*)",
	    R"(([?&]sv=)[^&\s"]*)",
	    R"(([?&]skoid=)[^&\s"]*)",
	    R"(([?&]sktid=)[^&\s"]*)",
	    R"(([?&]skt=)[^&\s"]*)",
	    R"(([?&]ske=)[^&\s"]*)",
	    R"(([?&]X-Goog-Signature=)[^&\s"]*)",
	    R"(([?&]X-Goog-Credential=)[^&\s"]*)",
	    R"((Authorization:\s*(?:Bearer\s+)+)\S+)",
	    R"(("Authorization":\s*"Bearer\s+)[^"]+)",
	    R"(([a-z][a-z0-9+.-]*://)[^/?#@\s"]+(?=@))",
	};
	static const std::vector<std::regex> rules = [] {
		std::vector<std::regex> compiled;
		for (auto pattern : PATTERNS) {
			compiled.emplace_back(pattern, std::regex::ECMAScript | std::regex::icase);
		}
		return compiled;
	}();
	for (auto &rule : rules) {
		text = std::regex_replace(text, rule, "$1REDACTED");
	}
	return text;
}

} // namespace duckdb
