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
	     PREFIX + "ENDPOINT must use https:// (got: \"http://svc.test" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'http://svc.test', TOKEN 't', INSECURE true",
	     PREFIX + "ENDPOINT must use https:// (got: \"http://svc.test" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'HTTP://Svc.test', TOKEN 't', INSECURE_ACCEPT_RISK true",
	     PREFIX + "ENDPOINT must use https:// (got: \"HTTP://Svc.test" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'ftp://svc.test', TOKEN 't', INSECURE true, INSECURE_ACCEPT_RISK true",
	     PREFIX + "ENDPOINT must use https:// (got: \"ftp://svc.test" + HTTPS_REFUSAL_TAIL},
	    {"ENDPOINT 'svc.test', TOKEN 't'", PREFIX + "ENDPOINT must use https:// (got: \"svc.test" + HTTPS_REFUSAL_TAIL},
	    // The endpoint is checked before the token is looked at.
	    {"ENDPOINT 'http://svc.test'", PREFIX + "ENDPOINT must use https:// (got: \"http://svc.test" +
	                                       HTTPS_REFUSAL_TAIL},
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
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS 'abc'", "https://svc.test", 300000, false, false, ""},
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS '1500ms'", "https://svc.test", 1500, false, false, ""},
	    {"ENDPOINT 'https://svc.test', TIMEOUT_MS 2500", "https://svc.test", 2500, false, false, ""},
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
	ReadTolvaneSecretFields(StoredSecret({{"endpoint", Value("https://svc.test")},
	                                      {"token", Value("t")},
	                                      {"created_at_us", Value::BIGINT(ahead)}}));
	database.Run(CreateSecret("ENDPOINT 'https://svc.test', TOKEN 'c'"));
	EXPECT_EQ(database.ReadSecret("s").created_at_us, ahead + 1);
}

TEST(TolvaneSecretTest, ReadingAStoredSecretAppliesDefaultsAndRefusesMissingFields) {
	EXPECT_EQ(ReadError(StoredSecret({{"token", Value("t")}})),
	          "ATTACH tolvane: secret is missing the ENDPOINT field.");
	EXPECT_EQ(ReadError(StoredSecret({{"endpoint", Value("https://svc.test")}, {"token", Value()}})),
	          "ATTACH tolvane: secret is missing the TOKEN field.");

	auto fields = ReadTolvaneSecretFields(StoredSecret({{"endpoint", Value("https://svc.test")}, {"token", Value("")}}));
	EXPECT_TRUE(fields.token.Empty());
	EXPECT_TRUE(fields.cache_key.Empty());
	EXPECT_EQ(fields.created_at_us, 0);
	EXPECT_EQ(fields.timeout_ms, 300000);
	EXPECT_FALSE(fields.insecure);

	struct Case {
		std::string text;
		int32_t timeout_ms;
	} cases[] = {
	    {"42", 42},          {"  +7 ", 7},           {"-3", -3},         {"0", 0},
	    {"1500ms", 1500},    {"2147483647", INT32_MAX}, {"2147483648", 300000}, {"-2147483648", INT32_MIN},
	    {"99999999999999999999", 300000}, {"abc", 300000}, {"", 300000}, {"-", 300000}, {"ms12", 300000},
	};
	for (auto &c : cases) {
		auto read = ReadTolvaneSecretFields(StoredSecret(
		    {{"endpoint", Value("https://svc.test")}, {"token", Value("t")}, {"timeout_ms", Value(c.text)}}));
		EXPECT_EQ(read.timeout_ms, c.timeout_ms) << c.text;
	}
}

TEST(TolvaneSecretTest, EndpointOfAStoredSecretNeverRaises) {
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({{"endpoint", Value("https://svc.test/x")}})), "https://svc.test/x");
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({{"endpoint", Value()}})), "");
	EXPECT_EQ(TolvaneSecretEndpoint(StoredSecret({})), "");
}

} // namespace
} // namespace duckdb
