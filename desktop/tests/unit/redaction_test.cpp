#include "logs/redaction.h"

#include <gtest/gtest.h>

namespace tolvane::logs {
namespace {

TEST(Redaction, HidesTokensAndPasswordsWhereverTheyAreQuoted) {
	struct Case {
		const char *text;
		const char *expected;
	};
	const Case cases[] = {
	    {"", ""},
	    {"could not start /opt/tolvane (tolvane auth list): No such file", "could not start /opt/tolvane (tolvane auth list): No such file"},
	    {"tolvane auth desktop-token: {\"access_token\":\"eyJabc.def\",\"expires_at\":1.5}",
	     "tolvane auth desktop-token: {\"access_token\":\"REDACTED\",\"expires_at\":1.5}"},
	    {"{\"refresh_token\": \"r\\\"tok\", \"token_store\": \"session\"}",
	     "{\"refresh_token\": \"REDACTED\", \"token_store\": \"session\"}"},
	    {"{\"Password\":\"hunter2\"}", "{\"Password\":\"REDACTED\"}"},
	    {"{\"control_token\":\"c\"}", "{\"control_token\":\"REDACTED\"}"},
	    {"{'access_token': 'abc', 'role_id': 7}", "{'access_token': 'REDACTED', 'role_id': 7}"},
	    {"TOLVANE_TOKEN=abc123 TOLVANE_PROFILE=work", "TOLVANE_TOKEN=REDACTED TOLVANE_PROFILE=work"},
	    {"https://h/cb?code=1&access_token=zzz&state=s", "https://h/cb?code=1&access_token=REDACTED&state=s"},
	    {"running tolvane login --password s3cret --profile p", "running tolvane login --password REDACTED --profile p"},
	    {"--token=abc", "--token=REDACTED"},
	    {"Authorization: Bearer abc.def ghi", "Authorization: Bearer REDACTED ghi"},
	    {"sent Bearer abc.def to the server", "sent Bearer REDACTED to the server"},
	    {"endpoint https://alice:pa55@example.test/x", "endpoint https://alice:REDACTED@example.test/x"},
	    {"token_store=session token_count=3", "token_store=session token_count=3"},
	    {"bad \xff byte access_token=q", "bad \xff byte access_token=REDACTED"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(redact_secrets(c.text), c.expected) << c.text;
	}
}

} // namespace
} // namespace tolvane::logs
