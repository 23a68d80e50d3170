#include "local_server_fixtures.h"
#include "loop_thread.h"
#include "page_calls.h"
#include "supervision/session_connection.h"

#include <gtest/gtest.h>

#include <regex>

namespace tolvane::session_connection {
namespace {

using namespace std::chrono_literals;

// A profile's server started on the session the fake keeps for it, and installed as the commands would.
class Connected : public ::testing::Test {
protected:
	// The kept session starts in role 3. A server that ignores roles never follows one, so it is not waited for.
	void start(nlohmann::json script) {
		script["calls"]["auth desktop-token"]["role_id"] = 3;
		const bool follows = !script["calls"].value("app serve", nlohmann::json::object()).value("ignore_roles", false);
		test.fake.script(script);
		connection.emplace(SessionConnection::of_this_shell(test.app.connection_services(),
		                                                    follows ? SessionConnection::FOLLOW_WAIT : 0s));
		StartOutcome started = connection->start("work", Resume {});
		ASSERT_TRUE(std::holds_alternative<Started>(started)) << std::get<StartFailure>(started).display();
		Started &server = std::get<Started>(started);
		session.emplace(server.session);
		port = server.sidecar.handshake.port;
		ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), std::move(server.sidecar), *session));
	}
	RoleId role(uint32_t value) {
		return *RoleId::of(value);
	}

	testing::TestApp test;
	// The connection blocks the test's thread while the session's loop reads its server's pipes.
	testing::LoopThread loop {test.app.session_deps.loop};
	std::optional<SessionConnection> connection;
	std::optional<SessionHandle> session;
	uint16_t port = 0;
};

TEST_F(Connected, AResumeOfAProfileWithoutASignInNeedsOne) {
	test.fake.script({{"calls", {{"auth desktop-token", {{"error", "not_signed_in"}}}}}});
	StartOutcome started = SessionConnection::of_this_shell(test.app.connection_services()).start("work", Resume {});
	ASSERT_TRUE(std::holds_alternative<StartFailure>(started));
	EXPECT_TRUE(std::get<StartFailure>(started).needs_sign_in());
	for (const nlohmann::json &record : test.fake.records()) {
		EXPECT_NE(record.value("call", ""), "app serve");
	}
}

TEST_F(Connected, AServerThatDoesNotStartEndsTheStartWithItsSentence) {
	test.fake.script(
	    {{"calls", {{"app serve", {{"exit_early", true}, {"stderr", "Error: no licence\n"}, {"exit", 1}}}}}});
	StartOutcome started = SessionConnection::of_this_shell(test.app.connection_services()).start("work", Resume {});
	ASSERT_TRUE(std::holds_alternative<StartFailure>(started));
	EXPECT_EQ(std::get<StartFailure>(started).display(),
	          "the local server exited before announcing a port (exit status: 1): no licence");
}

TEST_F(Connected, ARoleTheServerFollowsKeepsItsPort) {
	start({{"calls", {{"app serve", {{"handshake", {{"log", nullptr}}}}}}}});
	EXPECT_FALSE(connection->switch_role(*session, role(9)));
	std::vector<std::string> events = test.events->await("role-changed");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], "role-changed {\"handshake\":" + test.app.server->live_handshake()->json() +
	                         ",\"role_id\":9,\"started_in_this_window\":true}");
	EXPECT_EQ(test.app.server->live_handshake()->port, port);
}

TEST_F(Connected, ARoleTheServerDoesNotFollowReplacesIt) {
	start({{"calls", {{"app serve", {{"ignore_roles", true}, {"handshake", {{"log", nullptr}}}}}}}});
	EXPECT_FALSE(connection->switch_role(*session, role(9)));
	std::vector<std::string> events = test.events->await("role-changed");
	ASSERT_EQ(events.size(), 1u);
	std::optional<server_state::Handshake> live = test.app.server->live_handshake();
	ASSERT_TRUE(live);
	EXPECT_NE(live->port, port);
	EXPECT_EQ(events[0],
	          "role-changed {\"handshake\":" + live->json() + ",\"role_id\":9,\"started_in_this_window\":true}");
	EXPECT_EQ(test.app.server->session(), session) << "the new server serves the same kept session";
	int serves = 0;
	for (const nlohmann::json &record : test.fake.records()) {
		if (record.value("call", "") == "app serve") {
			++serves;
			if (serves == 1) {
				EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>())) << "the old server is gone";
			}
		}
	}
	EXPECT_EQ(serves, 2);
}

TEST_F(Connected, AReplacementThatFailsLeavesNoServerAndTellsThePage) {
	start({{"calls",
	        {{"app serve",
	          {{"ignore_roles", true},
	           {"by_call", {nullptr, {{"exit_early", true}, {"stderr", "Error: no room\n"}, {"exit", 1}}}}}}}}});
	EXPECT_FALSE(connection->switch_role(*session, role(9)));
	std::vector<std::string> events = test.events->await("role-change-failed");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], "role-change-failed {\"profile\":\"work\",\"message\":\"the local server exited before "
	                     "announcing a port (exit status: 1): no room\"}");
	EXPECT_FALSE(test.app.server->session());
}

TEST_F(Connected, ASessionThatEndsStopsItsServerAndTellsThePageOnce) {
	start({{"calls", {{"auth desktop-token", {{"errors", {nullptr, "ended"}}}}}}});
	session->renew_now();
	// The renewal is decided on the loop.
	ASSERT_TRUE(testing::run_loop_until([&] { return !test.app.server->session(); }));
	std::vector<std::string> events = test.events->await("session-ended");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], "session-ended {\"profile\":\"work\",\"reason\":\"ended_by_server\"}");
	EXPECT_FALSE(test.app.server->session());
	EXPECT_EQ(test.app.server->connection().failure(), "server not started");
}

} // namespace
} // namespace tolvane::session_connection
