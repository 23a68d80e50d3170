#include "tolvane_client_test_support.hpp"

#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_endpoint.hpp"

#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace duckdb {
namespace {

std::string TokenOrError(const TolvaneAttachCredential &credential) {
	try {
		return credential.BearerToken();
	} catch (std::exception &ex) {
		return "error: " + ErrorData(ex).RawMessage();
	}
}

std::string Secret(const std::string &name, const std::string &endpoint, const std::string &token,
                   const std::string &extra = "") {
	return "CREATE OR REPLACE SECRET " + name + " (TYPE tolvane, ENDPOINT '" + endpoint + "', TOKEN '" + token + "'" +
	       extra + ")";
}

const std::string CACHE_KEY_A = std::string(32, 'a');
const std::string CACHE_KEY_B = std::string(32, 'b');

TEST(SecureBufferTest, WipesMovesAndComparesBytes) {
	SecureBuffer buffer("secret", 6);
	EXPECT_EQ(buffer.ToText(), "secret");
	auto copy = buffer.Copy();
	SecureBuffer moved(std::move(buffer));
	EXPECT_TRUE(buffer.Empty());
	EXPECT_EQ(buffer.Data(), nullptr);
	EXPECT_EQ(moved.ToText(), "secret");
	EXPECT_TRUE(moved.SameBytesAs(copy));
	moved.Clear();
	EXPECT_TRUE(moved.Empty());
	EXPECT_EQ(moved.Data(), nullptr);

	std::string text = "token-text";
	auto taken = SecureBuffer::TakeText(text);
	EXPECT_TRUE(text.empty());
	EXPECT_EQ(taken.ToText(), "token-text");

	struct Case {
		std::string a;
		std::string b;
		bool same;
	} cases[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "abcd", false}, {"", "a", false}};
	for (auto &c : cases) {
		EXPECT_EQ(SecureBuffer(c.a.data(), c.a.size()).SameBytesAs(SecureBuffer(c.b.data(), c.b.size())), c.same)
		    << c.a << " / " << c.b;
	}
}

//! The VmFlags line of the mapping that holds `address`, from the kernel's own account of this process.
std::string MappingFlags(const void *address) {
	std::ifstream maps("/proc/self/smaps");
	auto wanted = reinterpret_cast<uintptr_t>(address);
	bool inside = false;
	for (std::string line; std::getline(maps, line);) {
		uintptr_t begin = 0;
		uintptr_t end = 0;
		if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
			inside = begin <= wanted && wanted < end;
		}
		if (inside && line.rfind("VmFlags:", 0) == 0) {
			return line;
		}
	}
	return "";
}

// A core dump of the process leaves the pages of every token and key out.
TEST(SecureBufferTest, KeepsItsBytesOnPagesLeftOutOfCoreDumps) {
	SecureBuffer token("a-token-worth-keeping-out-of-a-core", 35);
	auto copy = token.Copy();
	for (auto *buffer : {&token, &copy}) {
		EXPECT_NE(MappingFlags(buffer->Data()).find(" dd"), std::string::npos) << MappingFlags(buffer->Data());
	}
	EXPECT_TRUE(copy.SameBytesAs(token));
}

TEST(TolvaneSameEndpointTest, ComparesSchemeAndAuthorityFoldedAndPathExactly) {
	struct Case {
		std::string a;
		std::string b;
		bool same;
	} cases[] = {
	    {"HTTPS://Svc.Test/", "https://svc.test", true},
	    {"https://svc.test/api//", "https://svc.test/api", true},
	    {"https://svc.test/Api", "https://svc.test/api", false},
	    {"https://svc.test:443", "https://svc.test", false},
	    {"http://svc.test", "https://svc.test", false},
	    {"", "", true},
	    {"/", "", true},
	    {"SVC.test/Base/", "svc.TEST/Base", true},
	    {"svc.test/base", "svc.test/Base", false},
	    {"https://svc.test/a%2Fb", "https://svc.test/a/b", false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(TolvaneSameEndpoint(c.a, c.b), c.same) << c.a << " / " << c.b;
		EXPECT_EQ(TolvaneSameEndpoint(c.b, c.a), c.same) << c.b << " / " << c.a;
	}
}

TEST(TolvaneAttachCredentialTest, AdoptsARotatedTokenAndANewCacheKey) {
	TolvaneTestDatabase database;
	database.Run(Secret("s", "https://svc.test", "old", ", CACHE_KEY '" + CACHE_KEY_A + "'"));
	auto credential = database.Credential("s");
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(credential->AdoptionCount(), 0u);

	database.Run(Secret("s", "HTTPS://SVC.test/", "new", ", CACHE_KEY '" + CACHE_KEY_A + "'"));
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Rotated);
	EXPECT_EQ(credential->BearerToken(), "new");
	EXPECT_EQ(credential->AdoptionCount(), 1u);
	EXPECT_EQ(credential->Endpoint(), "https://svc.test");

	// The same token under a new cache key: no rotation, yet the key and the count move on.
	database.Run(Secret("s", "https://svc.test", "new", ", CACHE_KEY '" + CACHE_KEY_B + "'"));
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(credential->CacheKey().ToText(), CACHE_KEY_B);
	EXPECT_TRUE(credential->HasCacheKey());
	EXPECT_EQ(credential->AdoptionCount(), 2u);
}

TEST(TolvaneAttachCredentialTest, ADroppedSecretMakesItUnusableUntilCreatedAgain) {
	TolvaneTestDatabase database;
	database.Run(Secret("s", "https://svc.test", "tok", ", CACHE_KEY '" + CACHE_KEY_A + "'"));
	auto credential = database.Credential("s", "my lake");
	database.Run("DROP SECRET s");
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Lost);
	EXPECT_EQ(TokenOrError(*credential), "error: The secret \"s\" that tolvane catalog \"my lake\" was attached with "
	                                     "no longer exists. Create it again, or DETACH \"my lake\".");
	EXPECT_TRUE(credential->CacheKey().Empty());
	EXPECT_FALSE(credential->HasCacheKey());
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(credential->AdoptionCount(), 2u);

	database.Run(Secret("s", "https://svc.test", "tok"));
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Rotated);
	EXPECT_EQ(credential->BearerToken(), "tok");
	// Usable again, but created without a cache key.
	EXPECT_FALSE(credential->HasCacheKey());
}

TEST(TolvaneAttachCredentialTest, ASecretForAnotherEndpointIsRefusedUntilItNamesTheAttachedOneAgain) {
	TolvaneTestDatabase database;
	database.Run(Secret("s", "https://svc.test/api", "tok"));
	auto credential = database.Credential("s", "lake");
	database.Run(Secret("s", "https://other.test/api", "tok2"));
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Lost);
	EXPECT_EQ(TokenOrError(*credential), "error: The secret \"s\" now names a different endpoint than tolvane catalog "
	                                     "\"lake\" was attached to. DETACH lake and ATTACH it again.");

	database.Run(Secret("s", "HTTPS://Svc.Test/api/", "tok3"));
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Rotated);
	EXPECT_EQ(credential->BearerToken(), "tok3");
}

TEST(TolvaneAttachCredentialTest, AMissBeforeTheSecretWasSeenCommittedChangesNothing) {
	TolvaneTestDatabase database;
	database.Run(Secret("s", "https://svc.test", "tok"));
	// As if attached inside the transaction that created the secret, which other connections cannot see yet.
	auto credential = database.Credential("s", "lake", false);
	database.Run("DROP SECRET s");
	EXPECT_EQ(credential->FollowLatestSecret(), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(credential->BearerToken(), "tok");
	EXPECT_EQ(credential->AdoptionCount(), 0u);
}

TEST(TolvaneAttachCredentialTest, AFailedOrStaleReReadChangesNothing) {
	TolvaneTestDatabase database;
	database.Run(Secret("s", "https://svc.test", "tok"));
	auto credential = database.Credential("s");
	auto fields = credential->ReadLatestCommittedSecret();
	ASSERT_TRUE(fields);

	// An older ticket than one already considered is dropped, so older state never overwrites newer.
	database.Run(Secret("s", "https://svc.test", "newer"));
	EXPECT_EQ(credential->Adopt(credential->ReadLatestCommittedSecret(), 2), TolvaneAdoptResult::Rotated);
	database.Run("DROP SECRET s");
	EXPECT_EQ(credential->Adopt(nullptr, 1), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(credential->BearerToken(), "newer");

	// A re-read that raises (here: a storage that does not exist) leaves the credential as it was.
	database.Run(Secret("t", "https://svc.test", "tok"));
	auto secret = database.ReadSecret("t");
	TolvaneAttachCredential broken(*database.db.instance, "t", "no_such_storage", std::move(secret), true, "lake");
	EXPECT_EQ(broken.FollowLatestSecret(), TolvaneAdoptResult::Unchanged);
	EXPECT_EQ(broken.BearerToken(), "tok");
}

TEST(TolvaneAttachCredentialTest, SameBearerTokenOnlyWhenBothAreUsableAndEqual) {
	TolvaneTestDatabase database;
	database.Run(Secret("a", "https://svc.test", "tok"));
	database.Run(Secret("b", "https://svc.test", "tok"));
	database.Run(Secret("c", "https://svc.test", "tok2"));
	auto a = database.Credential("a");
	auto b = database.Credential("b");
	auto c = database.Credential("c");
	EXPECT_TRUE(a->SameBearerTokenAs(*a));
	EXPECT_TRUE(a->SameBearerTokenAs(*b));
	EXPECT_FALSE(a->SameBearerTokenAs(*c));

	database.Run("DROP SECRET b");
	b->FollowLatestSecret();
	EXPECT_FALSE(a->SameBearerTokenAs(*b));
	EXPECT_FALSE(b->SameBearerTokenAs(*a));
}

} // namespace
} // namespace duckdb
