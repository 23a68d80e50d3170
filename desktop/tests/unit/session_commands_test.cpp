#include "commands/profile_commands.h"
#include "commands/session_commands.h"
#include "local_server_fixtures.h"
#include "page_calls.h"
#include "startup/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tolvane::commands {
namespace {

using nlohmann::json;
using session::desktop_session::NeedsSignIn;
using session::desktop_session::StartFailure;
using session::session_cli::SessionFailure;
using Reason = SessionFailure::Reason;

TEST(SignInHelpers, UserInformationIsTakenOutOfAnEndpointsAuthority) {
	struct Case {
		const char *endpoint;
		const char *shown;
		bool had;
	} cases[] = {
	    {"https://ann:s3cret@tolvane.example:8443/path?q=1#f", "https://tolvane.example:8443/path?q=1#f", true},
	    {"https://a@b:c@host/x", "https://host/x", true},
	    {"https://host/see@path", "https://host/see@path", false},
	    {"https://host?who=a@b", "https://host?who=a@b", false},
	    {"ann:pw@host:9/x", "host:9/x", true},
	    {"https://host", "https://host", false},
	    {"https://@host", "https://host", true},
	    {"", "", false},
	};
	for (const Case &c : cases) {
		ShownEndpoint shown = without_userinfo(c.endpoint);
		EXPECT_EQ(shown.shown, c.shown) << c.endpoint;
		EXPECT_EQ(shown.had_userinfo, c.had) << c.endpoint;
	}
}

TEST(SignInHelpers, AConnectFailureCarriesAReasonOnlyWhenTheServiceIsUnreachable) {
	struct Case {
		StartFailure failure;
		const char *json;
		const char *display;
	} cases[] = {
	    {SessionFailure(Reason::Unreachable),
	     R"({"reason":"unreachable","message":"the Tolvane server could not be reached"})",
	     "the Tolvane server could not be reached"},
	    {SessionFailure(Reason::Denied), R"("the sign-in was declined")", "the sign-in was declined"},
	    {SessionFailure(Reason::GateClosed), R"("Tolvane is installing an update")", "Tolvane is installing an update"},
	    {SessionFailure::failed("the tool broke"), R"("the tool broke")", "the tool broke"},
	    {NeedsSignIn {}, R"("this profile has no sign-in to resume on this computer")",
	     "this profile has no sign-in to resume on this computer"},
	};
	for (const Case &c : cases) {
		ConnectFailure failure = ConnectFailure::from(c.failure);
		EXPECT_EQ(failure.json(), c.json);
		EXPECT_EQ(failure.display(), c.display);
	}
}

TEST(ProfileCommands, ARenameIsDroppedWhenItChangesNothing) {
	struct Case {
		std::optional<std::string> new_name;
		std::optional<std::string> kept;
	} cases[] = {
	    {std::nullopt, std::nullopt}, {"", std::nullopt}, {"work", std::nullopt}, {"Work", "Work"}, {" work", " work"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(profile_edit("work", c.new_name).new_name, c.kept) << c.new_name.value_or("(none)");
	}
}

const json QUIET_SERVER = {{"log", nullptr}};

// The page's session and profile commands against the fake tool.
class SessionCommands : public ::testing::Test {
protected:
	void script(json script) {
		script["calls"]["app serve"]["handshake"] = QUIET_SERVER;
		test.fake.script(script);
	}
	std::vector<std::string> calls() {
		std::vector<std::string> names;
		for (const json &record : test.fake.records()) {
			if (record.contains("call")) {
				names.push_back(record["call"]);
			}
		}
		return names;
	}
	std::vector<json> argv_of(const std::string &call) {
		std::vector<json> found;
		for (const json &record : test.fake.records()) {
			if (record.value("call", "") == call) {
				found.push_back(record["argv"]);
			}
		}
		return found;
	}
	std::string app_log() {
		return testing::file_text(test.app.log->log_files().app_log());
	}
	std::string answered(const std::string &value) {
		return R"({"ok":true,"value":)" + value + "}";
	}
	std::string failed(const std::string &error) {
		return R"({"ok":false,"error":)" + error + "}";
	}

	testing::TestApp test;
	Desktop desktop;
	testing::PageCalls page {test.app, desktop};
};

TEST_F(SessionCommands, StartServerResumesTheDefaultProfileAndThenAnswersTheRunningServer) {
	script(json::object());
	std::string settled = page.call("start_server");
	std::optional<server_state::Handshake> live = test.app.server->live_handshake();
	ASSERT_TRUE(live) << settled;
	EXPECT_EQ(settled, answered(live->json()));
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth desktop-token", "app serve"}));
	EXPECT_NE(app_log().find("] resuming the default profile and starting the local server\n"), std::string::npos);
	EXPECT_NE(app_log().find("] the local server is listening on port " + std::to_string(live->port) +
	                         " against https://127.0.0.1:1\n"),
	          std::string::npos)
	    << app_log();

	const std::string before = app_log();
	EXPECT_EQ(page.call("start_server", {{"profile", "another"}}), settled);
	EXPECT_EQ(app_log(), before);
	EXPECT_EQ(calls().size(), 3u);
}

TEST_F(SessionCommands, StartServerAnswersWhyNoServerStarted) {
	const json session_row = {{"name", "work"},
	                          {"endpoint", "https://127.0.0.1:1"},
	                          {"token_store", "session"},
	                          {"default", false},
	                          {"terminal_signed_in", true}};
	json file_row = session_row;
	file_row["token_store"] = "file";
	struct Case {
		const char *name;
		json script;
		json args;
		std::string settled;
		std::vector<std::string> calls;
	} cases[] = {
	    {"a profile kept in another store",
	     {{"profiles", {file_row}}},
	     {{"profile", "work"}},
	     failed(R"("this profile has no sign-in to resume on this computer")"),
	     {"auth use", "auth list"}},
	    {"no such profile",
	     {{"profiles", json::array()}},
	     json::object(),
	     failed(R"("no profile to resume")"),
	     {"auth list"}},
	    {"the service is unreachable",
	     {{"profiles", {session_row}}, {"calls", {{"auth desktop-token", {{"error", "unreachable"}}}}}},
	     {{"profile", "work"}},
	     failed(R"({"reason":"unreachable","message":"the Tolvane server could not be reached"})"),
	     {"auth use", "auth list", "auth desktop-token"}},
	    {"the tool refuses the profile",
	     {{"calls", {{"auth use", {{"stderr", "Error: no profile named x\n"}, {"exit", 1}}}}}},
	     {{"profile", "x"}},
	     failed(R"("no profile named x")"),
	     {"auth use"}},
	};
	for (const Case &c : cases) {
		testing::TestApp fresh;
		testing::PageCalls calls_of_fresh(fresh.app, desktop);
		json with_server = c.script;
		with_server["calls"]["app serve"]["handshake"] = QUIET_SERVER;
		fresh.fake.script(with_server);
		EXPECT_EQ(calls_of_fresh.call("start_server", c.args), c.settled) << c.name;
		std::vector<std::string> names;
		for (const json &record : fresh.fake.records()) {
			names.push_back(record.value("call", ""));
		}
		EXPECT_EQ(names, c.calls) << c.name;
		EXPECT_FALSE(fresh.app.server->live_handshake()) << c.name;
		const std::string log = testing::file_text(fresh.app.log->log_files().app_log());
		EXPECT_NE(log.find("] not connected: "), std::string::npos) << c.name << log;
	}
}

TEST_F(SessionCommands, AProfileWithoutABrowserSessionTellsThePageItsSessionEnded) {
	script({{"profiles",
	         {{{"name", "work"},
	           {"endpoint", "https://x"},
	           {"token_store", "file"},
	           {"default", true},
	           {"terminal_signed_in", true}}}}});
	EXPECT_EQ(page.call("start_server"), failed(R"("this profile has no sign-in to resume on this computer")"));
	EXPECT_EQ(test.events->seen(),
	          (std::vector<std::string> {R"(session-ended {"profile":"work","reason":"needs_sign_in"})"}));
}

TEST_F(SessionCommands, ADisconnectDuringTheStartDiscardsItsServer) {
	// The server announces itself only after the disconnect, should it outlive it.
	const std::filesystem::path disconnected = test.folder.path() / "disconnected";
	script({{"calls", {{"app serve", {{"after_text", {{"file", disconnected.string()}, {"text", "disconnected"}}}}}}}});
	testing::PageCalls::Pending pending = page.begin("start_server");
	ASSERT_FALSE(test.fake.await_records(3).empty());
	EXPECT_EQ(page.call("disconnect"), answered("null"));
	std::ofstream(disconnected) << "disconnected";
	EXPECT_EQ(page.settled(pending), failed(R"("the connection was cancelled")"));
	EXPECT_FALSE(test.app.server->live_handshake());
	for (const json &record : test.fake.records()) {
		if (record.value("call", "") == "app serve") {
			EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>()));
		}
	}
}

// Each wait of a start that the tool can hold up: a cancel ends it at once and leaves nothing of the tool running.
TEST(CancelStart, StopsAStartWaitingOnTheToolAndLeavesNoProcess) {
	struct Case {
		const char *name;
		json calls;
		const char *waiting_on;
	} cases[] = {
	    {"a server that never prints its handshake",
	     {{"app serve", {{"silent", true}, {"grandchildren", 1}}}},
	     "app serve"},
	    {"a server that never answers on its port", {{"app serve", {{"no_listen", true}}}}, "app serve"},
	    {"a token call that never answers",
	     {{"auth desktop-token", {{"delay", 600}, {"grandchildren", 1}}}},
	     "auth desktop-token"},
	};
	commands::Desktop desktop;
	for (const Case &c : cases) {
		testing::TestApp test;
		testing::PageCalls page(test.app, desktop);
		test.fake.script({{"calls", c.calls}});
		testing::PageCalls::Pending pending = page.begin("start_server");
		const auto began = [&] {
			const std::vector<json> records = test.fake.records();
			auto call = std::find_if(records.begin(), records.end(),
			                         [&](const json &record) { return record.value("call", "") == c.waiting_on; });
			// Its grandchild, when it starts one, is recorded after it.
			const bool grandchild =
			    !c.calls[c.waiting_on].contains("grandchildren") ||
			    std::any_of(call, records.end(), [](const json &r) { return r.contains("grandchild_of"); });
			return call != records.end() && grandchild;
		};
		test.fake.await([&](const std::vector<json> &) { return began(); }, std::chrono::seconds(10));
		ASSERT_TRUE(began()) << c.name;
		EXPECT_EQ(page.call("cancel_start"), R"({"ok":true,"value":null})") << c.name;
		EXPECT_EQ(page.settled(pending), R"({"ok":false,"error":"the connection was cancelled"})") << c.name;
		EXPECT_FALSE(test.app.server->live_handshake()) << c.name;
		for (const json &record : test.fake.records()) {
			if (record.value("call", "") == c.waiting_on) {
				EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>())) << c.name;
			} else if (record.contains("grandchild_of")) {
				EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>())) << c.name << ": its grandchild";
			}
		}
	}
}

TEST_F(SessionCommands, TheFirstStartOfTheDefaultProfileTakesTheToolsAnswersAskedAtStartUp) {
	script(json::object());
	setup::ask_resume_ahead(test.app);
	test.fake.await_records(2);
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth desktop-token"}));
	const std::string first = page.call("start_server");
	ASSERT_TRUE(test.app.server->live_handshake()) << first;
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth desktop-token", "app serve"}));

	// Answers are taken once: a later start asks the tool itself.
	EXPECT_EQ(page.call("disconnect"), answered("null"));
	page.call("start_server");
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth desktop-token", "app serve", "auth list",
	                                              "auth desktop-token", "app serve"}));
}

TEST_F(SessionCommands, AFirstStartThatNamesAProfileAsksTheToolItself) {
	script(json::object());
	setup::ask_resume_ahead(test.app);
	test.fake.await_records(2);
	page.call("start_server", {{"profile", "default"}});
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth desktop-token", "auth use", "auth list",
	                                              "auth desktop-token", "app serve"}));
}

// What the tool answered ahead decides the page's first start as its answers at that moment would; the page hears
// of a profile to sign in again only once it asked.
TEST(ResumeAhead, AnswersAskedAtStartUpEndTheFirstStartAsTheToolsOwnWould) {
	const json file_row = {{"name", "work"}, {"token_store", "file"}, {"default", true}};
	struct Case {
		const char *name;
		json script;
		std::string settled;
		std::vector<std::string> calls;
		std::vector<std::string> events;
	} cases[] = {
	    {"no default profile",
	     {{"profiles", json::array()}},
	     R"({"ok":false,"error":"no profile to resume"})",
	     {"auth list"},
	     {}},
	    {"a default profile kept in another store",
	     {{"profiles", {file_row}}},
	     R"({"ok":false,"error":"this profile has no sign-in to resume on this computer"})",
	     {"auth list"},
	     {R"(session-ended {"profile":"work","reason":"needs_sign_in"})"}},
	    {"a service out of reach",
	     {{"calls", {{"auth desktop-token", {{"error", "unreachable"}}}}}},
	     R"({"ok":false,"error":{"reason":"unreachable","message":"the Tolvane server could not be reached"}})",
	     {"auth list", "auth desktop-token"},
	     {}},
	};
	commands::Desktop desktop;
	for (const Case &c : cases) {
		testing::TestApp test;
		testing::PageCalls page(test.app, desktop);
		test.fake.script(c.script);
		setup::ask_resume_ahead(test.app);
		test.fake.await_records(c.calls.size());
		EXPECT_TRUE(test.events->seen().empty()) << c.name;
		EXPECT_EQ(page.call("start_server"), c.settled) << c.name;
		std::vector<std::string> names;
		for (const json &record : test.fake.records()) {
			names.push_back(record.value("call", ""));
		}
		EXPECT_EQ(names, c.calls) << c.name;
		EXPECT_EQ(test.events->seen(), c.events) << c.name;
	}
}

TEST(ResumeAhead, ACancelOfTheFirstStartEndsTheCallItWaitsOn) {
	commands::Desktop desktop;
	testing::TestApp test;
	testing::PageCalls page(test.app, desktop);
	test.fake.script({{"calls", {{"auth desktop-token", {{"delay", 600}}}}}});
	setup::ask_resume_ahead(test.app);
	test.fake.await_records(2);
	testing::PageCalls::Pending pending = page.begin("start_server");
	EXPECT_EQ(page.call("cancel_start"), R"({"ok":true,"value":null})");
	EXPECT_EQ(page.settled(pending), R"({"ok":false,"error":"the connection was cancelled"})");
	EXPECT_FALSE(test.app.server->live_handshake());
	for (const json &record : test.fake.records()) {
		if (record.value("call", "") == "auth desktop-token") {
			EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>()));
		}
	}
}

TEST_F(SessionCommands, StartServerDuringAnUpdateStartsNothing) {
	test.app.gate->close();
	EXPECT_EQ(page.call("start_server"), failed(R"("Tolvane is installing an update")"));
	EXPECT_TRUE(calls().empty());
}

TEST_F(SessionCommands, ASignInAtAnEndpointWithAPasswordIsRefusedBeforeAnythingStarts) {
	EXPECT_EQ(page.call("begin_sign_in", {{"name", "work"}, {"endpoint", "https://ann:s3cret@tolvane.example/"}}),
	          failed(R"({"message":"a sign-in's endpoint may not carry a user name or password","reason":"failed"})"));
	EXPECT_TRUE(calls().empty());
	EXPECT_NE(app_log().find("] not signing in to https://tolvane.example/: the endpoint carries a user name or "
	                         "password\n"),
	          std::string::npos)
	    << app_log();
	EXPECT_EQ(app_log().find("s3cret"), std::string::npos);
	EXPECT_EQ(app_log().find("ann"), std::string::npos);
}

TEST_F(SessionCommands, ASignInStartsTheServerOnceApproved) {
	script(json::object());
	std::string settled = page.call("begin_sign_in", {{"name", "work"}, {"endpoint", "https://127.0.0.1:1"}});
	std::optional<server_state::Handshake> live = test.app.server->live_handshake();
	ASSERT_TRUE(live) << settled;
	EXPECT_EQ(settled, answered(live->json()));
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth desktop-sign-in", "app serve"}));
	std::vector<std::string> events = test.events->seen();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].rfind(R"(sign-in-code {"user_code":"FAKE-CODE","link":"http://127.0.0.1/approve",)", 0), 0u);
	EXPECT_NE(app_log().find("] signing in to https://127.0.0.1:1 with the browser as profile work\n"),
	          std::string::npos);
	EXPECT_NE(app_log().find("] signed in; the local server is listening on port " + std::to_string(live->port) +
	                         " against https://127.0.0.1:1\n"),
	          std::string::npos)
	    << app_log();
}

TEST_F(SessionCommands, ACancelledSignInLeavesNoServer) {
	script({{"calls", {{"auth desktop-sign-in", {{"approve_after", "never"}}}}}});
	testing::PageCalls::Pending pending =
	    page.begin("begin_sign_in", {{"name", "work"}, {"endpoint", "https://127.0.0.1:1"}});
	test.events->await("sign-in-code");
	EXPECT_EQ(page.call("cancel_sign_in"), answered("null"));
	EXPECT_EQ(page.settled(pending), failed(R"({"reason":"cancelled"})"));
	EXPECT_FALSE(test.app.server->live_handshake());
	EXPECT_NE(app_log().find("] not signed in: the sign-in was cancelled\n"), std::string::npos) << app_log();
}

TEST_F(SessionCommands, SignOutEndsTheRunningServersSession) {
	EXPECT_EQ(page.call("sign_out"), failed(R"("this window is not signed in with the browser")"));
	EXPECT_TRUE(calls().empty());

	script(json::object());
	page.call("start_server");
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(page.call("sign_out"), answered("null"));
	EXPECT_FALSE(test.app.server->live_handshake());
	EXPECT_EQ(calls().back(), "auth desktop-sign-out");
	EXPECT_NE(app_log().find("] signed the profile out: stopping the local server\n"), std::string::npos) << app_log();
}

TEST_F(SessionCommands, AFailedSignOutStillStopsTheServer) {
	script({{"calls", {{"auth desktop-sign-out", {{"error", "unreachable"}}}}}});
	page.call("start_server");
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(page.call("sign_out"), failed(R"("the Tolvane server could not be reached")"));
	EXPECT_FALSE(test.app.server->live_handshake());
	EXPECT_NE(app_log().find("] the sign-out failed: the Tolvane server could not be reached\n"), std::string::npos)
	    << app_log();
}

TEST_F(SessionCommands, ASignOutThatEndsAfterAReconnectLeavesTheNewServer) {
	// The sign-out answers only once the test has reconnected.
	const std::filesystem::path reconnected_mark = test.folder.path() / "reconnected";
	script({{"calls",
	         {{"auth desktop-sign-out",
	           {{"after_text", {{"file", reconnected_mark.string()}, {"text", "reconnected"}}}}}}}});
	page.call("start_server");
	testing::PageCalls::Pending pending = page.begin("sign_out");
	ASSERT_TRUE(testing::run_loop_until([&] { return calls().back() == "auth desktop-sign-out"; },
	                                    std::chrono::seconds(10), test.fake.folder()));
	EXPECT_EQ(page.call("disconnect"), answered("null"));
	page.call("start_server");
	std::optional<server_state::Handshake> reconnected = test.app.server->live_handshake();
	std::ofstream(reconnected_mark) << "reconnected";
	ASSERT_TRUE(reconnected);
	EXPECT_EQ(page.settled(pending), answered("null"));
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(test.app.server->live_handshake()->port, reconnected->port);
	EXPECT_NE(app_log().find("] signed the profile's earlier session out\n"), std::string::npos) << app_log();
}

TEST_F(SessionCommands, SwitchRoleNeedsAValidRoleAndAConnection) {
	EXPECT_EQ(page.call("switch_role", {{"roleId", 0}}),
	          "refused: invalid args `roleId` for command `switch_role`: no role has that id");
	EXPECT_EQ(page.call("switch_role", {{"roleId", "2"}}),
	          "refused: invalid args `roleId` for command `switch_role`: invalid type: string \"2\", expected an "
	          "unsigned 64-bit integer");
	EXPECT_EQ(page.call("switch_role", {{"roleId", 2}}),
	          failed(R"({"message":"this window is not connected; connect again first","reason":"failed"})"));
	EXPECT_TRUE(calls().empty());
}

TEST_F(SessionCommands, SwitchRoleMovesTheRunningServerIntoTheRole) {
	script({{"calls", {{"auth desktop-token", {{"role_id", 1}}}}}});
	page.call("start_server");
	ASSERT_TRUE(test.app.server->live_handshake());
	EXPECT_EQ(page.call("switch_role", {{"roleId", 2}}), answered("null"));
	std::vector<std::string> events = test.events->await("role-changed");
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], "role-changed {\"handshake\":" + test.app.server->live_handshake()->json() +
	                         ",\"role_id\":2,\"started_in_this_window\":true}");
	EXPECT_EQ(argv_of("auth desktop-switch-role").size(), 1u);
}

TEST_F(SessionCommands, ProfileCommandsRunTheirToolCalls) {
	script({{"profiles",
	         {{{"name", "work"},
	           {"endpoint", nullptr},
	           {"token_store", "session"},
	           {"default", true},
	           {"terminal_signed_in", nullptr}}}},
	        {"calls", {{"auth remove", {{"stderr", "removed the keyring entry\n"}}}}}});
	EXPECT_EQ(
	    page.call("list_profiles"),
	    answered(
	        R"([{"name":"work","endpoint":null,"token_store":"session","default":true,"terminal_signed_in":null}])"));
	EXPECT_EQ(page.call("save_profile", {{"name", "work"}, {"newName", "work"}}), answered("null"));
	EXPECT_EQ(page.call("save_profile", {{"name", "work"}, {"newName", nullptr}}), answered("null"));
	EXPECT_EQ(page.call("save_profile", {{"name", "work"}, {"newName", "Work"}}), answered("null"));
	EXPECT_EQ(page.call("forget_profile", {{"name", " Work"}}), answered("null"));
	EXPECT_EQ(page.call("forget_profile", {}),
	          "refused: invalid args `name` for command `forget_profile`: missing required key");
	EXPECT_EQ(calls(), (std::vector<std::string> {"auth list", "auth rename", "auth remove"}));
	EXPECT_EQ(argv_of("auth rename"), (std::vector<json> {{"auth", "rename", "work", "Work"}}));
	EXPECT_EQ(argv_of("auth remove"), (std::vector<json> {{"auth", "remove", "--profile", " Work"}}));
	EXPECT_NE(app_log().find("] tolvane auth remove: removed the keyring entry\n"), std::string::npos) << app_log();

	test.fake.script({{"profiles", json::array()},
	                  {"calls", {{"auth remove", {{"stderr", "Error: no such profile\n"}, {"exit", 1}}}}}});
	EXPECT_EQ(page.call("list_profiles"), answered("[]"));
	EXPECT_EQ(page.call("forget_profile", {{"name", "x"}}), failed(R"("no such profile")"));
}

} // namespace
} // namespace tolvane::commands
