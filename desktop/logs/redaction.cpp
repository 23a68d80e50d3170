#include "logs/redaction.h"

#include <glib.h>

#include <vector>

namespace tolvane::logs {

namespace {

// Names whose values are secrets: access_token, refresh_token, control_token, token, password, passwd,
// client_secret, and the environment's TOLVANE_TOKEN and its kin.
const std::string SECRET_NAME = "[a-z0-9_-]*(?:token|password|passwd|secret)";

struct Rule {
	GRegex *pattern;
	const char *replacement;
};

Rule rule(const std::string &pattern, const char *replacement = "\\1REDACTED") {
	return Rule {g_regex_new(pattern.c_str(), static_cast<GRegexCompileFlags>(G_REGEX_CASELESS | G_REGEX_OPTIMIZE | G_REGEX_RAW),
	                         static_cast<GRegexMatchFlags>(0), nullptr),
	             replacement};
}

// Compiled once, kept for the life of the process; byte-wise, so that text which is not UTF-8 is redacted too.
const std::vector<Rule> &rules() {
	static const std::vector<Rule> list {
	    // "access_token": "…" in JSON, escaped characters inside the value included.
	    rule("(\"" + SECRET_NAME + "\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*"),
	    // 'access_token': '…' as a Python or similar dump writes it.
	    rule("('" + SECRET_NAME + "'\\s*:\\s*')[^']*"),
	    // TOLVANE_TOKEN=…, password=… in an environment dump or a query string.
	    rule("(\\b" + SECRET_NAME + "=)[^\\s&\"']+"),
	    // --token …, --password=… on a command line.
	    rule("(--" + SECRET_NAME + "(?:=|\\s+))[^\\s\"']+"),
	    rule("(Authorization:\\s*(?:Bearer|Basic)\\s+)\\S+"),
	    rule("(\\bBearer\\s+)[A-Za-z0-9._~+/=-]+"),
	    // https://user:password@host
	    rule("(\\b[a-z][a-z0-9+.-]*://[^/\\s:@]*:)[^@\\s/]*@", "\\1REDACTED@"),
	};
	return list;
}

} // namespace

std::string redact_secrets(const std::string &text) {
	std::string result = text;
	for (const Rule &rule : rules()) {
		gchar *replaced = g_regex_replace(rule.pattern, result.data(), static_cast<gssize>(result.size()), 0,
		                                  rule.replacement, static_cast<GRegexMatchFlags>(0), nullptr);
		if (replaced) {
			result = replaced;
			g_free(replaced);
		}
	}
	return result;
}

} // namespace tolvane::logs
