/*
 * Checks who owns a cached result: the owner made of endpoint, caller identity and cache key, and
 * the resolution that finds one owner for all attached catalogs or none. The first tests build
 * owners directly and compare the field encoding, the derived values and equality. The later ones
 * go through CacheLake: secrets and attachments come first, then a counter reset or a fault, then
 * Resolve, so that the requests and warnings seen can be tied to the resolution.
 */
#include "tolvane_cache_test_support.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

SecureBuffer Key(const std::string &text) {
	return SecureBuffer(text.data(), text.size());
}

shared_ptr<const TolvaneResultCacheOwner> Owner(const std::string &endpoint, int64_t principal, int64_t role,
                                                const std::string &key) {
	return make_shared_ptr<const TolvaneResultCacheOwner>(endpoint, TolvaneCallerIdentity {principal, role}, Key(key));
}

const std::string ENDPOINT = "https://svc.example:8443";
const std::string KEY = "0123456789abcdef0123456789abcdef";

TEST(TolvaneCacheOwner, FieldsAreLengthPrefixed) {
	std::string fields;
	for (auto value : {"abc", "", "7", "12"}) {
		// The length in front keeps neighbours apart: "7" then "12" gives 1:72:12, while "71" then
		// "2" would give 2:711:2. An empty value still leaves its 0: behind, so it cannot vanish
		// from the digest's input.
		AppendField(fields, value);
	}
	EXPECT_EQ(fields, "3:abc0:1:72:12");
}

// Known answers of HMAC-SHA-256 over the labelled fields: they pin the labels, which name files users keep.
TEST(TolvaneCacheOwner, DerivedValuesAreKeyedDigestsOfTheOwner) {
	struct Case {
		int64_t principal;
		std::string key;
		std::string application;
		std::string database_id;
	};
	// Each later row changes one part of the first: the application, the sign of the principal,
	// the cache key. Endpoint and role stay fixed, and an empty cache key still yields an id.
	for (auto &c : std::vector<Case> {{7, KEY, "", "a9fb2f22dbf8fcf83857cf81295a4b36"},
	                                  {7, KEY, "reports", "ab805cc130e36730eaf222a836959520"},
	                                  {-7, KEY, "", "1fa41af3e1ca7cdd739deec367841b15"},
	                                  {7, "", "", "6d2365ccbefd295f49988018e4342f81"}}) {
		EXPECT_EQ(Owner(ENDPOINT, c.principal, 12, c.key)->DatabaseId(c.application), c.database_id)
		    << c.principal << " " << c.key << " " << c.application;
	}
	auto encryption_key = "773d7fab771c1ba7a330cd3799e6cdb1c89af7b6f1c7033611bf3ff5bc971b3e";
	EXPECT_EQ(Owner(ENDPOINT, 7, 12, KEY)->EncryptionKeyHex(), encryption_key);
	// The encryption key depends on the cache key alone.
	EXPECT_EQ(Owner("https://other.example", 8, 13, KEY)->EncryptionKeyHex(), encryption_key);
}

TEST(TolvaneCacheOwner, OwnersAreTheSameOnlyWhenEveryPartIs) {
	auto owner = Owner(ENDPOINT, 7, 12, KEY);
	struct Case {
		shared_ptr<const TolvaneResultCacheOwner> other;
		bool same;
	};
	// Endpoints count as text, so a trailing slash alone makes another owner. The last two keys
	// differ from KEY in length and, at equal length, in the first character.
	for (auto &c : std::vector<Case> {{Owner(ENDPOINT, 7, 12, KEY), true},
	                                  {Owner(ENDPOINT + "/", 7, 12, KEY), false},
	                                  {Owner(ENDPOINT, 8, 12, KEY), false},
	                                  {Owner(ENDPOINT, 7, 13, KEY), false},
	                                  {Owner(ENDPOINT, 7, 12, KEY + "x"), false},
	                                  {Owner(ENDPOINT, 7, 12, "1123456789abcdef0123456789abcdef"), false}}) {
		EXPECT_EQ(owner->SameOwnerAs(*c.other), c.same) << c.other->Endpoint();
	}
	EXPECT_TRUE(Owner(ENDPOINT, 7, 12, "")->SameOwnerAs(*Owner(ENDPOINT, 7, 12, "")));
}

TEST(TolvaneCacheOwner, TwoCatalogsOfOneSecretAskForTheIdentityOnce) {
	CacheLake lake;
	lake.Secret("s", "sim-token", CACHE_KEY_A);
	lake.Attach("s", "lake");
	lake.Attach("s", "sales", "sales");
	// Drops what attaching asked of the service, so that the count below covers the resolution
	// alone.
	lake.simulator.ResetCounters();
	auto resolved = lake.Resolve();
	ASSERT_TRUE(resolved->owner);
	EXPECT_EQ(resolved->catalogs.size(), 2u);
	EXPECT_EQ(resolved->owner->Endpoint(), lake.simulator.endpoint);
	EXPECT_EQ(resolved->owner->Identity().principal_id, 1);
	// Both catalogs take their credentials from the secret s, so one answer about the caller
	// serves both.
	EXPECT_EQ(lake.simulator.Count("GET /auth/me/identity"), 1);
	EXPECT_TRUE(resolved->CredentialsUnchanged());
}

TEST(TolvaneCacheOwner, TokensOfOneEndpointShareAnOwnerOnlyWithTheSameRoleAndCacheKey) {
	struct Case {
		int64_t other_role;
		const char *other_key;
		bool owned;
	};
	// Both tokens belong to principal 1 in each case, so only the role or the cache key can part
	// the owners.
	for (auto &c : std::vector<Case> {{1, CACHE_KEY_A, true}, {2, CACHE_KEY_A, false}, {1, CACHE_KEY_B, false}}) {
		CacheLake lake;
		lake.simulator.SetTokens({{{"token", "sim-token"}, {"principal_id", 1}, {"role_id", 1}},
		                          {{"token", "other-token"}, {"principal_id", 1}, {"role_id", c.other_role}}});
		lake.Secret("s", "sim-token", CACHE_KEY_A);
		lake.Secret("s2", "other-token", c.other_key);
		lake.Attach("s", "lake");
		lake.Attach("s2", "sales", "sales");
		lake.simulator.ResetCounters();
		EXPECT_EQ(bool(lake.Resolve()->owner), c.owned) << c.other_role << " " << c.other_key;
		// Two tokens take two questions, also in the cases where no common owner comes of the
		// answers.
		EXPECT_EQ(lake.simulator.Count("GET /auth/me/identity"), 2);
	}
}

TEST(TolvaneCacheOwner, NoOwnerWithoutACacheKeyOrACatalog) {
	CacheLake lake;
	// Nothing is attached yet: the resolution comes back without an owner rather than failing, and
	// still reports its credentials as unchanged.
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_TRUE(lake.Resolve()->CredentialsUnchanged());
	lake.Secret("s", "sim-token", CACHE_KEY_A);
	lake.Secret("bare", "sim-token", "");
	lake.Attach("s", "lake");
	lake.Attach("bare", "sales", "sales");
	lake.simulator.ResetCounters();
	// One catalog whose secret has no cache key leaves the whole set without an owner, although
	// the other has one. The count of zero shows that this is settled before an identity is
	// requested.
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_EQ(lake.simulator.Count("GET /auth/me/identity"), 0);
}

TEST(TolvaneCacheOwner, AServerWithoutTheIdentityRouteIsWarnedAboutOncePerEndpoint) {
	CacheLake lake;
	// The same simulator under another host name: only the endpoint's text differs, so a second
	// warning shows that warnings are counted by endpoint and not by server.
	auto other_endpoint = "https://localhost:" + std::to_string(lake.simulator.port);
	lake.Secret("s", "sim-token", CACHE_KEY_A);
	lake.Secret("s2", "sim-token", CACHE_KEY_A, other_endpoint);
	lake.Attach("s", "lake");
	lake.simulator.AddFault({{"method", "GET"}, {"path", "/auth/me/identity"}, {"status", 404}, {"times", 0}});
	auto warning = [](const std::string &endpoint) {
		return "[tolvane] WARNING: tolvane_cached runs uncached against " + endpoint +
		       ": that server does not answer GET /auth/me/identity, which Tolvane backend 0.0.135 adds. The "
		       "result cache needs it to tell whose cache to open.\n";
	};
	testing::internal::CaptureStderr();
	// Both resolutions share one capture: the second has to stay silent for the text to equal a
	// single warning.
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), warning(lake.simulator.endpoint));

	// Frees the alias and leaves the second endpoint as the only one the next resolutions meet.
	lake.database.Run("DETACH lake");
	lake.Attach("s2", "lake");
	testing::internal::CaptureStderr();
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_FALSE(lake.Resolve()->owner);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), warning(other_endpoint));
}

TEST(TolvaneCacheOwner, AnIdentityAnswerWithoutUsableIdsGivesNoOwnerAndNoWarning) {
	CacheLake lake;
	lake.Secret("s", "sim-token", CACHE_KEY_A);
	lake.Attach("s", "lake");
	// A principal of zero, a missing role, and an array in place of an object. The status is 200,
	// so the route exists and the warning about a server without it would be wrong.
	for (auto body : {"{\"principal_id\": 0, \"role_id\": 1}", "{\"principal_id\": 1}", "[]"}) {
		lake.simulator.AddFault({{"method", "GET"},
		                         {"path", "/auth/me/identity"},
		                         {"status", 200},
		                         {"body", body},
		                         {"headers", {{"Content-Type", "application/json"}}}});
		testing::internal::CaptureStderr();
		EXPECT_FALSE(lake.Resolve()->owner) << body;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << body;
	}
	// With the three faults used up, the same secret and attachment give an owner: an unusable
	// answer is not held against later resolutions.
	EXPECT_TRUE(lake.Resolve()->owner);
}

TEST(TolvaneCacheOwner, ARotatedSecretChangesTheCredentialsOfAnEarlierResolution) {
	CacheLake lake;
	lake.Secret("s", "sim-token", CACHE_KEY_A);
	lake.Attach("s", "lake");
	auto before = lake.Resolve();
	ASSERT_TRUE(before->owner);
	// Replaces the secret under its name while lake stays attached. The token, and with it the
	// caller, is the same; only the cache key moves.
	lake.Secret("s", "sim-token", CACHE_KEY_B);
	auto after = lake.Resolve();
	// The earlier resolution notices the change by itself. Answering from a stored result relies
	// on this check to hold the result back when a secret changed in the meantime.
	EXPECT_FALSE(before->CredentialsUnchanged());
	ASSERT_TRUE(after->owner);
	EXPECT_TRUE(after->CredentialsUnchanged());
	EXPECT_FALSE(after->owner->SameOwnerAs(*before->owner));
	EXPECT_NE(after->owner->DatabaseId(""), before->owner->DatabaseId(""));
}

} // namespace
} // namespace duckdb
