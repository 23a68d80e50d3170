#include "tolvane_client_test_support.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/main/secret/secret.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace duckdb {
namespace {

const std::string PREFIX = "CREATE SECRET (TYPE tolvane): ";
const std::string HTTPS_REFUSAL_TAIL = "\"). Plaintext HTTP is only allowed with INSECURE=true AND "
                                       "INSECURE_ACCEPT_RISK=true (dev/test against a local backend).";

const std::string USERINFO_REFUSAL = "ENDPOINT must not carry a user name or password (the text before an @ in front "
                                     "of the host); the token goes on TOKEN.";
const std::string QUERY_REFUSAL = "ENDPOINT must not carry a query or fragment (a ? or # and what follows it); give "
                                  "the service's address only, and the token on TOKEN.";
const std::string CONTROL_REFUSAL =
    " holds a control character (a line break, a NUL or another byte below 0x20); the value is not shown here.";

std::string TimeoutRefusal(const std::string &given) {
	return "TIMEOUT_MS must be a positive whole number of milliseconds, at most 2147483647 (got \"" + given + "\").";
}

std::string Repeat(const std::string &piece, int times) {
	std::string text;
	for (int i = 0; i < times; i++) {
		text += piece;
	}
	return text;
}

std::string CreateSecret(const std::string &options) {
	return "CREATE OR REPLACE SECRET s (TYPE tolvane, " + options + ")";
}

KeyValueSecret StoredSecret(std::initializer_list<std::pair<std::string, Value>> entries) {
	KeyValueSecret secret(vector<string>(), "tolvane", "config", "s");
	for (auto &entry : entries) {
		secret.secret_map[entry.first] = entry.second;
	}
	return secret;
}

std::string ReadError(const KeyValueSecret &secret) {
	try {
		ReadTolvaneSecretFields(secret);
		return "";
	} catch (std::exception &ex) {
		return ErrorData(ex).RawMessage();
	}
}

TEST(TolvaneSecretTest, RefusesBadInputWithItsMessage) {
	TolvaneTestDatabase database;
	struct Case {
		std::string options;
		std::string message;
	} cases[] = {
	    {"TOKEN 't'", PREFIX + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT '', TOKEN 't'", PREFIX + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT NULL, TOKEN 't'", PREFIX + "ENDPOINT is required and must be non-empty."},
	    {"ENDPOINT 'http://svc.test', TOKEN 't'",
	     PREFIX + "ENDPOINT must use https:// (got: \"http://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'http://svc.test', TOKEN 't', INSECURE true",
	     PREFIX + "ENDPOINT must use https:// (got: \"http://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'HTTP://Svc.test', TOKEN 't', INSECURE_ACCEPT_RISK true",
	     PREFIX + "ENDPOINT must use https:// (got: \"HTTP://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'ftp://svc.test', TOKEN 't', INSECURE true, INSECURE_ACCEPT_RISK true",
	     PREFIX + "ENDPOINT must use https:// (got: \"ftp://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'svc.test', TOKEN 't'",
	     PREFIX + "ENDPOINT must use https:// (got: \"\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    // The endpoint is checked before the token is looked at.
	    {"ENDPOINT 'http://svc.test'",
	     PREFIX + "ENDPOINT must use https:// (got: \"http://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'https://svc.test'", PREFIX + "TOKEN is required."},
	    {"ENDPOINT 'https://svc.test', TOKEN NULL", PREFIX + "TOKEN is required."},
	    {"ENDPOINT 'https://svc.test', TOKEN ''", PREFIX + "TOKEN must not be empty."},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', CA_BUNDLE ''", PREFIX + "CA_BUNDLE must not be empty if provided."},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', CACHE_KEY ''", PREFIX + "CACHE_KEY must be at least 32 characters."},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', CACHE_KEY '" + Repeat("k", 31) + "'",
	     PREFIX + "CACHE_KEY must be at least 32 characters."},
	    // 62 bytes, but 31 characters.
	    {"ENDPOINT 'https://svc.test', TOKEN 't', CACHE_KEY '" + Repeat("\xC3\xA9", 31) + "'",
	     PREFIX + "CACHE_KEY must be at least 32 characters."},
	    // Where libcurl would send, not where a hand-made split of the text points.
	    {"ENDPOINT 'https://127.0.0.1:x@127.1:8443', TOKEN 't'", PREFIX + USERINFO_REFUSAL},
	    {"ENDPOINT 'https://me:hunter2-pw@svc.test', TOKEN 't'", PREFIX + USERINFO_REFUSAL},
	    {"ENDPOINT 'https://@svc.test', TOKEN 't'", PREFIX + USERINFO_REFUSAL},
	    {"ENDPOINT 'https://svc.test/?token=secret-in-the-query', TOKEN 't'", PREFIX + QUERY_REFUSAL},
	    {"ENDPOINT 'https://svc.test/base#part', TOKEN 't'", PREFIX + QUERY_REFUSAL},
	    {"ENDPOINT 'https://svc.test?', TOKEN 't'", PREFIX + QUERY_REFUSAL},
	    {"ENDPOINT 'https://svc.test\\@evil.test', TOKEN 't'", PREFIX + USERINFO_REFUSAL},
	    {"ENDPOINT 'https://', TOKEN 't'", PREFIX + "ENDPOINT has no host (got \"https://\")."},
	    {"ENDPOINT 'https:///', TOKEN 't'", PREFIX + "ENDPOINT has no host (got \"https://\xE2\x80\xA6\")."},
	    {"ENDPOINT 'https://svc.test:99999', TOKEN 't'",
	     PREFIX + "ENDPOINT is not a URL that can be sent to (Port number was not a decimal number between 0 and "
	              "65535): \"https://\xE2\x80\xA6\"."},
	    // Of what the parser cannot read only the scheme is shown: a password may hold a slash, where the authority
	    // would seem to end.
	    {"ENDPOINT 'https://u:pw@svc.test:x', TOKEN 't'",
	     PREFIX + "ENDPOINT is not a URL that can be sent to (Port number was not a decimal number between 0 and "
	              "65535): \"https://\xE2\x80\xA6\"."},
	    {"ENDPOINT 'https://u:pw@:/x', TOKEN 't'", PREFIX + "ENDPOINT has no host (got \"https://\xE2\x80\xA6\")."},
	    {"ENDPOINT 'ftp://u:pw@svc.test', TOKEN 't'",
	     PREFIX + "ENDPOINT must use https:// (got: \"ftp://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'https://a b.test', TOKEN 't'",
	     PREFIX + "ENDPOINT is not a URL that can be sent to (Bad hostname): \"https://\xE2\x80\xA6\"."},
	    // Control characters would add header lines or cut the value short; the value is never shown.
	    {"ENDPOINT 'https://svc.test' || chr(13) || chr(10) || 'X-Injected: yes', TOKEN 't'",
	     PREFIX + "ENDPOINT" + CONTROL_REFUSAL},
	    {"ENDPOINT 'https://svc.test' || chr(0) || '.evil.test', TOKEN 't'", PREFIX + "ENDPOINT" + CONTROL_REFUSAL},
	    {"ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(13) || chr(10) || 'X-Injected: yes'",
	     PREFIX + "TOKEN" + CONTROL_REFUSAL},
	    {"ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(0) || 'rest'", PREFIX + "TOKEN" + CONTROL_REFUSAL},
	    {"ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(9)", PREFIX + "TOKEN" + CONTROL_REFUSAL},
	    {"ENDPOINT 'https://svc.test', TOKEN 'tok' || chr(127)", PREFIX + "TOKEN" + CONTROL_REFUSAL},
	    // Only a positive whole number of milliseconds.
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS 'abc'", PREFIX + TimeoutRefusal("abc")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '-1'", PREFIX + TimeoutRefusal("-1")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '1e3'", PREFIX + TimeoutRefusal("1e3")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '1500ms'", PREFIX + TimeoutRefusal("1500ms")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS 0", PREFIX + TimeoutRefusal("0")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS 2.5", PREFIX + TimeoutRefusal("2.5")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS ''", PREFIX + TimeoutRefusal("")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS ' 5'", PREFIX + TimeoutRefusal(" 5")},
	    {"ENDPOINT 'https://svc.test', TOKEN 't', TIMEOUT_MS '2147483648'", PREFIX + TimeoutRefusal("2147483648")},
	    {"ENDPOINT 'https://u:pw/with-slash@svc.test', TOKEN 't'",
	     PREFIX + "ENDPOINT is not a URL that can be sent to (Port number was not a decimal number between 0 and "
	              "65535): \"https://\xE2\x80\xA6\"."},
	    // An input of megabytes, or a scheme that is no scheme, is not shown at all.
	    {"ENDPOINT 'http://" + Repeat("a", 1000000) + "', TOKEN 't'",
	     PREFIX + "ENDPOINT must use https:// (got: \"http://\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT '" + Repeat("a", 1000) + "://svc.test', TOKEN 't'",
	     PREFIX + "ENDPOINT must use https:// (got: \"\xE2\x80\xA6" + HTTPS_REFUSAL_TAIL},
	};
	for (auto &c : cases) {
		EXPECT_EQ(database.ErrorOf(CreateSecret(c.options)), c.message) << c.options;
	}
	EXPECT_EQ(database.ErrorOf("SELECT * FROM duckdb_secrets()"), "");
	EXPECT_EQ(database.con.Query("SELECT * FROM duckdb_secrets()")->RowCount(), 0);
}

TEST(TolvaneSecretTest, StoresWhatWasGivenAndReadsItBack) {
	TolvaneTestDatabase database;
	struct Case {
		std::string options;
		std::string endpoint;
		int32_t timeout_ms;
		bool insecure;
		bool insecure_accept_risk;
		std::string cache_key;
	} cases[] = {
	    {"ENDPOINT 'HTTPS://Svc.Test/Api'", "HTTPS://Svc.Test/Api", 300000, false, false, ""},
	    {"ENDPOINT 'http://127.0.0.1:9', INSECURE true, INSECURE_ACCEPT_RISK true", "http://127.0.0.1:9", 300000, true,
	     true, ""},
	    {"ENDPOINT 'https://svc.test', INSECURE_ACCEPT_RISK true", "https://svc.test", 300000, false, false, ""},
	    {"ENDPOINT 'https://svc.test', INSECURE false, INSECURE_ACCEPT_RISK true", "https://svc.test", 300000, false,
	     false, ""},
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS '1500'", "https://svc.test", 1500, false, false, ""},
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS 2500", "https://svc.test", 2500, false, false, ""},
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS '2147483647'", "https://svc.test", INT32_MAX, false, false, ""},
	    {"ENDPOINT 'https://[::1]:8443/api'", "https://[::1]:8443/api", 300000, false, false, ""},
	    {"ENDPOINT 'https://svc.test/a@b'", "https://svc.test/a@b", 300000, false, false, ""},
	    {"ENDPOINT 'https://svc.test', CACHE_KEY '" + Repeat("\xC3\xA9", 32) + "'", "https://svc.test", 300000, false,
	     false, Repeat("\xC3\xA9", 32)},
	};
	for (auto &c : cases) {
		database.Run(CreateSecret("TOKEN 'tok', " + c.options));
		auto fields = database.ReadSecret("s");
		EXPECT_EQ(fields.endpoint, c.endpoint) << c.options;
		EXPECT_EQ(fields.token.ToText(), "tok") << c.options;
		EXPECT_EQ(fields.timeout_ms, c.timeout_ms) << c.options;
		EXPECT_EQ(fields.insecure, c.insecure) << c.options;
		EXPECT_EQ(fields.insecure_accept_risk, c.insecure_accept_risk) << c.options;
		EXPECT_EQ(fields.cache_key.ToText(), c.cache_key) << c.options;
		EXPECT_GT(fields.created_at_us, 0) << c.options;
	}
	// False flags and the reserved fields are never stored.
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 't', INSECURE false, INSECURE_ACCEPT_RISK true, "
	                          "REFRESH_TOKEN 'r', LOGIN_FLOW 'device'"));
	auto keys = database.con.Query("SELECT secret_string FROM duckdb_secrets()")->GetValue(0, 0).ToString();
	EXPECT_EQ(keys.find("insecure"), std::string::npos) << keys;
	EXPECT_EQ(keys.find("refresh_token"), std::string::npos) << keys;
	EXPECT_EQ(keys.find("login_flow"), std::string::npos) << keys;
}

TEST(TolvaneSecretTest, ListingRedactsTokenAndCacheKey) {
	TolvaneTestDatabase database;
	auto cache_key = Repeat("K", 40);
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'tok-secret-123', CACHE_KEY '" + cache_key + "'"));
	auto listing = database.con.Query("SELECT secret_string FROM duckdb_secrets()")->GetValue(0, 0).ToString();
	EXPECT_NE(listing.find("token=redacted"), std::string::npos) << listing;
	EXPECT_NE(listing.find("cache_key=redacted"), std::string::npos) << listing;
	EXPECT_NE(listing.find("endpoint=https://svc.test"), std::string::npos) << listing;
	EXPECT_EQ(listing.find("tok-secret-123"), std::string::npos) << listing;
	EXPECT_EQ(listing.find(cache_key), std::string::npos) << listing;
}

TEST(TolvaneSecretTest, WarnsAboutReservedFieldsOnlyWhenGiven) {
	TolvaneTestDatabase database;
	struct Case {
		std::string options;
		std::string warnings;
	} cases[] = {
	    {"LOGIN_FLOW 'device'", "[tolvane] WARNING: field \"login_flow\" is reserved for v2 of the plugin and is "
	                            "ignored in this v1 build.\n"},
	    {"LOGIN_FLOW NULL", ""},
	    {"REFRESH_TOKEN 'refresh-secret', LOGIN_FLOW 'x'",
	     "[tolvane] WARNING: field \"login_flow\" is reserved for v2 of the plugin and is ignored in this v1 build.\n"
	     "[tolvane] WARNING: field \"refresh_token\" is reserved for v2 of the plugin and is ignored in this v1 "
	     "build.\n"},
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'tok', " + c.options));
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.options;
	}
}

TEST(TolvaneSecretTest, CreationStampsIncreaseAndPassEverySecretRead) {
	TolvaneTestDatabase database;
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'a'"));
	auto first = database.ReadSecret("s").created_at_us;
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'b'"));
	auto second = database.ReadSecret("s").created_at_us;
	EXPECT_GT(second, first);

	// A secret stamped an hour ahead (another process, another clock): the next one created here is newer still.
	auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(
	                 std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
	                 .count();
	ReadTolvaneSecretFields(StoredSecret(
	    {{"endpoint", Value("https://svc.test")}, {"token", Value("t")}, {"created_at_us", Value::BIGINT(ahead)}}));
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'c'"));
	EXPECT_EQ(database.ReadSecret("s").created_at_us, ahead + 1);
}

TEST(TolvaneSecretTest, ReadingAStoredSecretAppliesDefaultsAndRefusesMissingFields) {
	EXPECT_EQ(ReadError(StoredSecret({{"token", Value("t")}})),
	          "ATTACH tolvane: secret is missing the ENDPOINT field.");
	EXPECT_EQ(ReadError(StoredSecret({{"endpoint", Value("https://svc.test")}, {"token", Value()}})),
	          "ATTACH tolvane: secret is missing the TOKEN field.");

	auto fields =
	    ReadTolvaneSecretFields(StoredSecret({{"endpoint", Value("https://svc.test")}, {"token", Value("")}}));
	EXPECT_TRUE(fields.token.Empty());
	EXPECT_TRUE(fields.cache_key.Empty());
	EXPECT_EQ(fields.created_at_us, 0);
	EXPECT_EQ(fields.timeout_ms, 300000);
	EXPECT_FALSE(fields.insecure);

	// A stored time-out that is not a positive whole number (an earlier version accepted any text) is refused.
	struct Case {
		std::string text;
		int32_t timeout_ms;
	} cases[] = {
	    {"42", 42}, {"2147483647", INT32_MAX}, {"  +7 ", 0}, {"-3", 0}, {"0", 0}, {"1500ms", 0},
	    {"1e3", 0}, {"2147483648", 0},         {"abc", 0},   {"", 0},   {"-", 0},
	};
	for (auto &c : cases) {
		auto secret = StoredSecret(
		    {{"endpoint", Value("https://svc.test")}, {"token", Value("t")}, {"timeout_ms", Value(c.text)}});
		if (c.timeout_ms > 0) {
			EXPECT_EQ(ReadTolvaneSecretFields(secret).timeout_ms, c.timeout_ms) << c.text;
		} else {
			EXPECT_EQ(ReadError(secret), "ATTACH tolvane: the secret's " + TimeoutRefusal(c.text)) << c.text;
		}
	}
}

TEST(TolvaneSecretTest, EndpointOfAStoredSecretNeverRaises) {
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({{"endpoint", Value("https://svc.test/x")}})), "https://svc.test/x");
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({{"endpoint", Value()}})), "");
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({})), "");
}

} // namespace
} // namespace duckdb
