/*
 * Checks how a session reacts when the secret it was attached with is replaced or dropped, what
 * its scan caches may still hold afterwards, and how answers of the identity route are classified.
 * The simulator is held by reference and reset in SetUp, which must run before a secret is created
 * because the tests rely on the tokens it registers. Most of the rotation tests attach a session
 * with tok-a, put table 1, 2, 3 in the caches, change or drop secret s, call FollowSecret, and
 * then look at the caches, the identity and the requests the simulator counted.
 */
#include "tolvane_client_test_support.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace duckdb {
namespace {

class SessionTest : public ::testing::Test {
protected:
	// tok-a and tok-a2 belong to the same principal and role, while tok-b keeps principal 7 but
	// has role 4. Rotating from tok-a to one or the other separates a mere token change from a
	// change of role.
	void SetUp() override {
		simulator.Reset();
		simulator.SetTokens({{{"token", "tok-a"}, {"principal_id", 7}, {"role_id", 3}},
		                     {{"token", "tok-a2"}, {"principal_id", 7}, {"role_id", 3}},
		                     {{"token", "tok-b"}, {"principal_id", 7}, {"role_id", 4}}});
	}

	// An empty endpoint means the simulator's own. OR REPLACE lets a test call this again with the
	// same name to rotate the token under a session that already exists.
	void CreateSecret(const std::string &name, const std::string &token, const std::string &endpoint = "") {
		database.Run("CREATE OR REPLACE SECRET " + name + " (TYPE tolvane, ENDPOINT '" +
		             (endpoint.empty() ? simulator.endpoint : endpoint) + "', TOKEN '" + token + "', CA_BUNDLE '" +
		             simulator.ca_file + "')");
	}

	//! A session attached with `token`, its identity probed as ATTACH does, and one entry in each scan cache.
	unique_ptr<TolvaneSession> AttachedSession(const std::string &token) {
		CreateSecret("s", token);
		auto session = database.Session("s");
		session->SetCallerIdentity(TolvaneRestClient(*session).GetCallerIdentityOnce());
		// The three entries share the key 1, 2, 3, and the manifest and the signed URL also
		// snapshot 11. Cached looks up exactly these values, so both places must change together.
		TolvaneSnapshot snapshot;
		snapshot.snapshot_id = 11;
		TolvaneScanCaches::Of(*session).snapshots.Put(1, 2, 3, snapshot, "etag-11");
		TolvaneScanCaches::Of(*session).manifests.Put(1, 2, 3, 11, make_shared_ptr<TolvaneDecodedManifest>());
		TolvaneSignedFile file;
		file.path = "f.parquet";
		file.url = "https://objects.test/f.parquet";
		// An hour ahead, far more than the 60 Cached passes to GetLive, so a missing URL means it
		// was dropped and not that it ran out.
		file.expires_at = static_cast<int64_t>(std::time(nullptr)) + 3600;
		TolvaneScanCaches::Of(*session).signed_urls.PutSigned(1, 2, 3, 11, {file});
		return session;
	}

	//! Which of the three caches still hold the table: snapshot, manifest, signed URL.
	std::string Cached(TolvaneSession &session) {
		std::string held;
		// Each cache has a fixed place in the result: "SMU" means all three hold the table, "---"
		// none, and "S--" only the snapshot.
		held += TolvaneScanCaches::Of(session).snapshots.Get(1, 2, 3) ? "S" : "-";
		held += TolvaneScanCaches::Of(session).manifests.Get(1, 2, 3, 11) ? "M" : "-";
		held += TolvaneScanCaches::Of(session).signed_urls.GetLive(1, 2, 3, 11, {"f.parquet"}, 60).empty() ? "-" : "U";
		return held;
	}

	TestSimulator &simulator = TestSimulator::Get();
	TolvaneTestDatabase database;
};

// Ids are compared with the first one drawn, since other tests in the process may already have
// used the counter. If first has id n, second has n + 1, and the last session gets n + 2 although
// a move came in between: moving carries the id along and draws no new one.
TEST_F(SessionTest, NumbersSessionsFromOneProcessWideCounter) {
	CreateSecret("s", "tok-a");
	auto first = database.Session("s");
	auto second = database.Session("s");
	EXPECT_EQ(second->id, first->id + 1);
	TolvaneSession moved(std::move(*second));
	EXPECT_EQ(moved.id, first->id + 1);
	EXPECT_EQ(database.Session("s")->id, first->id + 2);
}

TEST_F(SessionTest, FollowingTheSecretKeepsCachesOnlyForTheSamePrincipalAndRole) {
	struct Case {
		std::string name;
		std::string rotate_to;
		bool followed;
		std::string cached;
		TolvaneCallerIdentityState identity;
		int64_t role_id;
		int64_t probes;
	} cases[] = {
	    {"secret unchanged", "", false, "SMU", TolvaneCallerIdentityState::KNOWN, 3, 0},
	    {"same principal and role", "tok-a2", true, "SMU", TolvaneCallerIdentityState::KNOWN, 3, 1},
	    {"another role", "tok-b", true, "---", TolvaneCallerIdentityState::KNOWN, 4, 1},
	    {"a token the identity route refuses", "tok-unknown", true, "---", TolvaneCallerIdentityState::UNKNOWN, 0, 1},
	};
	for (auto &c : cases) {
		// The fixture calls SetUp once per test, so the loop repeats it to start each row with
		// fresh simulator state. The database lives on; AttachedSession replaces secret s, which
		// undoes the previous row's rotation.
		SetUp();
		auto session = AttachedSession("tok-a");
		ASSERT_EQ(session->CallerIdentity().state, TolvaneCallerIdentityState::KNOWN) << c.name;
		if (!c.rotate_to.empty()) {
			CreateSecret("s", c.rotate_to);
		}
		// Read after AttachedSession, whose own probe must not be counted. An unchanged secret
		// then adds no probe and a rotated one adds exactly one, even if the route refuses the
		// token.
		auto probes_before = simulator.Count("GET /auth/me/identity");
		EXPECT_EQ(session->FollowSecret(), c.followed) << c.name;
		EXPECT_EQ(Cached(*session), c.cached) << c.name;
		EXPECT_EQ(session->CallerIdentity().state, c.identity) << c.name;
		EXPECT_EQ(session->CallerIdentity().identity.role_id, c.role_id) << c.name;
		EXPECT_EQ(simulator.Count("GET /auth/me/identity") - probes_before, c.probes) << c.name;
	}
}

// The new token has the same principal and role, so the caches would normally survive the
// rotation. Expecting "---" shows that a table forgotten while the probe is under way stays
// forgotten when FollowSecret decides to keep the rest.
TEST_F(SessionTest, AForgottenTableDuringTheProbeIsNotRestored) {
	// Attaching comes before the fault is added, because its own probe would be held too, with no
	// thread there to release it.
	auto session = AttachedSession("tok-a");
	// The identity probe is held while another thread forgets the table.
	simulator.AddFault({{"path", "/auth/me/identity"}, {"status", nullptr}, {"hold", "probe"}});
	CreateSecret("s", "tok-a2");
	// AttachedSession has already sent a request to this route. Without clearing the count,
	// WaitFor could take that one for the held probe and the table might be forgotten before
	// FollowSecret starts.
	simulator.ResetCounters();
	std::thread forget([&]() {
		EXPECT_TRUE(simulator.WaitFor("GET /auth/me/identity"));
		session->ForgetTable(1, 2, 3);
		// Releasing only after the forget guarantees the overlap: the probe cannot be answered
		// until the table is gone.
		simulator.Release("probe");
	});
	EXPECT_TRUE(session->FollowSecret());
	forget.join();
	EXPECT_EQ(Cached(*session), "---");
}

// A dropped secret counts as a change, so FollowSecret returns true although there is no new token
// to take up.
TEST_F(SessionTest, ADroppedSecretEmptiesCachesAndFailsTheNextRequest) {
	auto session = AttachedSession("tok-a");
	database.Run("DROP SECRET s");
	EXPECT_TRUE(session->FollowSecret());
	EXPECT_EQ(Cached(*session), "---");
	EXPECT_EQ(session->CallerIdentity().state, TolvaneCallerIdentityState::UNKNOWN);
	AuthenticatedRequest request;
	request.path = "/federation/policy";
	EXPECT_THROW(SendAuthenticated(*session, request), TolvaneRefusal);
}

TEST_F(SessionTest, ForgetTableDropsItFromAllThreeCaches) {
	auto session = AttachedSession("tok-a");
	// This key differs from the cached one only in its last number, so forgetting it must leave
	// all three entries alone.
	session->ForgetTable(1, 2, 4);
	EXPECT_EQ(Cached(*session), "SMU");
	session->ForgetTable(1, 2, 3);
	EXPECT_EQ(Cached(*session), "---");
}

TEST_F(SessionTest, SameServerNeedsTheSameEndpointAndTheSameUsableToken) {
	CreateSecret("a", "tok-a");
	CreateSecret("b", "tok-a", simulator.endpoint + "/");
	CreateSecret("c", "tok-a", "https://localhost:" + std::to_string(simulator.port));
	auto a = database.Session("a");
	auto b = database.Session("b");
	auto c = database.Session("c");
	EXPECT_TRUE(a->SameServerAs(*a));
	// The trailing slash in b's endpoint makes no difference. In c the host is written as
	// localhost, which counts as another server even with the same port and token.
	EXPECT_TRUE(a->SameServerAs(*b));
	EXPECT_FALSE(a->SameServerAs(*c));

	CreateSecret("b", "tok-a2", simulator.endpoint + "/");
	b->FollowSecret();
	EXPECT_FALSE(a->SameServerAs(*b));

	// Session d starts out equal to a. Once a has followed the drop of its secret it has no usable
	// token, and the answer must be false whichever side is asked.
	CreateSecret("d", "tok-a");
	auto d = database.Session("d");
	EXPECT_TRUE(a->SameServerAs(*d));
	database.Run("DROP SECRET a");
	a->FollowSecret();
	EXPECT_FALSE(a->SameServerAs(*d));
	EXPECT_FALSE(d->SameServerAs(*a));
}

// Anything but a 404 or two positive integer ids ends as UNKNOWN with principal_id 0. The 5.0 row
// fails because JSON reads it as a floating-point number, whole as its value is.
TEST_F(SessionTest, TheIdentityProbeReadsOnlyPositiveIntegerIds) {
	auto session = AttachedSession("tok-a");
	struct Case {
		std::string name;
		nlohmann::json fault;
		TolvaneCallerIdentityState state;
		int64_t principal_id;
	} cases[] = {
	    {"known", nullptr, TolvaneCallerIdentityState::KNOWN, 7},
	    {"route absent", {{"status", 404}, {"body", "{}"}}, TolvaneCallerIdentityState::ROUTE_ABSENT, 0},
	    {"role 0",
	     {{"status", 200}, {"body", "{\"principal_id\":5,\"role_id\":0}"}},
	     TolvaneCallerIdentityState::UNKNOWN,
	     0},
	    {"floating-point id",
	     {{"status", 200}, {"body", "{\"principal_id\":5.0,\"role_id\":1}"}},
	     TolvaneCallerIdentityState::UNKNOWN,
	     0},
	    {"not JSON", {{"status", 200}, {"body", "{"}}, TolvaneCallerIdentityState::UNKNOWN, 0},
	    {"401, sent once", {{"status", 401}, {"body", "{}"}}, TolvaneCallerIdentityState::UNKNOWN, 0},
	    {"503, not retried", {{"status", 503}, {"body", "{}"}}, TolvaneCallerIdentityState::UNKNOWN, 0},
	};
	for (auto &c : cases) {
		// Clears the previous row's fault and count, so one probe per row can be checked as
		// exactly 1. That also shows that 401 and 503 are not sent again.
		simulator.Reset();
		simulator.SetTokens({{{"token", "tok-a"}, {"principal_id", 7}, {"role_id", 3}}});
		// A null fault leaves the answer to the simulator, which knows tok-a as principal 7.
		if (!c.fault.is_null()) {
			auto fault = c.fault;
			fault["path"] = "/auth/me/identity";
			simulator.AddFault(fault);
		}
		auto answer = TolvaneRestClient(*session).GetCallerIdentityOnce();
		EXPECT_EQ(answer.state, c.state) << c.name;
		EXPECT_EQ(answer.identity.principal_id, c.principal_id) << c.name;
		EXPECT_EQ(simulator.Count("GET /auth/me/identity"), 1) << c.name;
	}
}

} // namespace
} // namespace duckdb
