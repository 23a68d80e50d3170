/*
 * Runs the shell's page commands inside one process: a test posts a command as the page would and
 * checks what the promise settles with and what the app was left holding. The fixture fills a
 * TestApp with the services that commands look up, and a Desktop that records links instead of
 * opening them. A command whose body ran settles as JSON with "ok" true or false, while one turned
 * away earlier settles as text starting with "refused: ". Tests swap or remove services between
 * calls and later calls see the change, so the order of calls within a test matters.
 */
#include "commands/bridge.h"
#include "commands/dispatch.h"
#include "local_server_fixtures.h"
#include "page_calls.h"
#include "shell/locations.h"
#include "startup/setup.h"
#include "updates/app_updates.h"
#include "updates/eligibility.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::commands {
namespace {

using nlohmann::json;
using testing::TestApp;

// The key the bridge accepts. The refusal rows below leave it out, replace it, or send it from the
// wrong origin.
const char *const KEY = testing::PAGE_KEY;

// The page's side of the bridge: a message as the page interface posts it, and what the promise settles with.
class Bridged : public ::testing::Test {
protected:
	Bridged() {
		tolvane_cli::TolvaneCli cli;
		cli.config_directory = test.folder.path() / "config";
		// This path comes back unchanged in the first row that the machine_locations test expects,
		// so the two must change together.
		cli.source = {tolvane_cli::File {"/opt/tolvane/tolvane"}};
		test.app.locations = std::make_shared<locations::Locations>(cli);
		// The reader gives no stamp, so sessions_written answers false until a test puts in a
		// watch whose reader gives one.
		test.app.sessions_watch = std::make_shared<session::session_index_watch::SessionIndexWatch>(
		    [] { return std::optional<session::session_index_file::IndexStamp>(); });
		// With no package kind the first state is unavailable with reason dev_build, which the
		// update commands below are expected to leave as it is.
		test.app.updates = std::make_shared<updates::app_updates::AppUpdates>(
		    updates::eligibility::initial_state(updates::eligibility::PackageKind::None, std::nullopt),
		    updates::app_updates::Collaborators {});
		// Notes the link and reports success; a test that needs a failing desktop assigns its own
		// function over this one.
		desktop.open_uri = [this](const std::string &uri) -> Outcome<Done> {
			opened.push_back(uri);
			return Done {};
		};
	}

	// The raw way in: the test writes the whole message, key included, and says whether it came
	// from the main window's page.
	bridge::BridgeAnswer post(const json &message, bool from_page = true) {
		return page.post(message, from_page);
	}
	std::string call(const std::string &command, const json &args = json::object()) {
		return page.call(command, args);
	}
	// Reads the file at the time of the call, so take the text after the command whose line is
	// looked for.
	std::string app_log() {
		return testing::file_text(test.app.log->log_files().app_log());
	}

	// Members are built in this order before the constructor's body runs. The page needs the app
	// and the desktop to exist already, and must still see the services that the body or a test
	// puts in afterwards.
	TestApp test;
	Desktop desktop;
	testing::PageCalls page {test.app, desktop};
	std::vector<std::string> opened;
};

// The rows share one fixture and run in order. They cover three outcomes: a value, a failure told
// by the command itself (ok false), and a refusal for bad arguments or an unknown command. "Logs"
// fails because location keys are case-sensitive, while "spill" is a known key that has no path as
// long as no local server runs.
TEST_F(Bridged, EachSynchronousCommandAnswersAsTheTableSays) {
	struct Case {
		const char *command;
		json args;
		// Compared as exact text, so the order of the JSON keys counts too.
		std::string settled;
	} cases[] = {
	    {"update_state", json::object(), R"({"ok":true,"value":{"state":"unavailable","reason":"dev_build"}})"},
	    {"sessions_written", json::object(), R"({"ok":true,"value":false})"},
	    {"note_sessions_seen", json::object(), R"({"ok":true,"value":null})"},
	    {"cancel_sign_in", json::object(), R"({"ok":true,"value":null})"},
	    {"open_sign_in_page", json::object(), R"({"ok":false,"error":"no sign-in is waiting for approval"})"},
	    {"disconnect", json::object(), R"({"ok":true,"value":null})"},
	    {"record_app_log", {{"message", "one\ntwo"}}, R"({"ok":true,"value":null})"},
	    {"reveal_location", {{"key", "Logs"}}, R"({"ok":false,"error":"no such location: Logs"})"},
	    {"reveal_location",
	     {{"key", "spill"}},
	     R"({"ok":false,"error":"nothing to open: known once the local server is running"})"},
	    {"record_app_log", json::object(),
	     "refused: invalid args `message` for command `record_app_log`: missing required key"},
	    {"reveal_location",
	     {{"key", 7}},
	     "refused: invalid args `key` for command `reveal_location`: expected a string"},
	    {"read_server_log",
	     {{"limit", -1}},
	     "refused: invalid args `limit` for command `read_server_log`: expected a whole number that is not negative"},
	    {"start_the_engines", json::object(), "refused: command start_the_engines not found"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(call(c.command, c.args), c.settled) << c.command << " " << c.args.dump();
	}
	// The logged "one\ntwo" stays one entry: its second line is indented by two spaces, where a
	// new entry would have its text after "] ".
	EXPECT_NE(app_log().find("] one\n  two\n"), std::string::npos) << app_log();
}

// The page's search, trimmed, reaches the lines of the log files on disk off the main thread, redacted; a search of
// nothing answers at once, having only ended the one before.
TEST_F(Bridged, SearchLogFilesAnswersTheMatchingLinesOfTheFilesOnDisk) {
	const std::filesystem::path server_log = test.app.log->log_files().server_log();
	// An output stream does not create missing parent folders; without this the write below would
	// fail silently and the search would find nothing.
	std::filesystem::create_directories(server_log.parent_path());
	// The stream is a temporary, so it is flushed and closed at the end of this statement, before
	// the search reads the file.
	std::ofstream(server_log) << "[10:00:01] all fine\n[10:00:02] ERROR on disk with Bearer eyJdisk.secret.x1\n";
	json found = json::parse(call("search_log_files", {{"search", "  error on disk "}}));
	EXPECT_EQ(found["value"]["matches"], json::parse(R"([{"source":"server","file":"apps-server.log","line":2,)"
	                                                 R"("stamp":"10:00:02","text":"[10:00:02] ERROR on disk with )"
	                                                 R"(Bearer REDACTED"}])"));
	// Both lines are counted although one matched: the figure is what was read, not what was
	// found.
	EXPECT_EQ(found["value"]["files"][0],
	          json::parse(R"({"source":"server","file":"apps-server.log","lines":2,"complete":true})"));
	// Null is accepted as a search of nothing, while a value of the wrong type, such as the 3
	// below, is refused.
	EXPECT_EQ(call("search_log_files", {{"search", nullptr}}),
	          R"({"ok":true,"value":{"matches":[],"matching":0,"files":[],"cancelled":false}})");
	EXPECT_EQ(call("search_log_files", {{"search", 3}}),
	          "refused: invalid args `search` for command `search_log_files`: expected a string");
}

TEST_F(Bridged, MachineLocationsAnswersTheSevenRowsInOrder) {
	// Parsed as ordered_json because plain json sorts its keys, and the dump below compares a row
	// in the order it was sent.
	nlohmann::ordered_json rows = nlohmann::ordered_json::parse(call("machine_locations"))["value"];
	std::vector<std::string> keys;
	for (const auto &row : rows) {
		keys.push_back(row["key"]);
	}
	EXPECT_EQ(keys, (std::vector<std::string> {"cli", "config", "logs", "cache", "spill", "knowledge", "extension"}));
	EXPECT_EQ(rows[0].dump(), R"({"key":"cli","group":"Programs","label":"tolvane CLI","action":"Show in folder",)"
	                          R"("path":"/opt/tolvane/tolvane","note":null})");
	// The logs row follows the log folder of this test's app.
	EXPECT_EQ(rows[2]["path"], (test.folder.path() / "logs").string());
}

// Origin and key must both be right: the first row has the key but the wrong origin, the others
// come from the page with the key absent or wrong. The refusal reads the same in each case, so it
// does not tell which check failed.
TEST_F(Bridged, OnlyTheMainWindowsPageWithTheKeyIsAnswered) {
	struct Case {
		const char *name;
		json message;
		bool from_page;
	} cases[] = {
	    {"another origin in the main frame",
	     {{"command", "record_app_log"}, {"args", {{"message", "x"}}}, {"key", KEY}},
	     false},
	    {"a frame without the key", {{"command", "record_app_log"}, {"args", {{"message", "x"}}}}, true},
	    {"a frame guessing the key",
	     {{"command", "record_app_log"}, {"args", {{"message", "x"}}}, {"key", "guess"}},
	     true},
	    {"a frame posting the marker", {{"command", "record_app_log"}, {"key", "__TOLVANE_BRIDGE_KEY__"}}, true},
	};
	for (const Case &c : cases) {
		bridge::BridgeAnswer answer = post(c.message, c.from_page);
		// Must stop the test here, since std::get on the other alternative would throw.
		ASSERT_TRUE(std::holds_alternative<bridge::BridgeError>(answer)) << c.name;
		EXPECT_EQ(std::get<bridge::BridgeError>(answer).message, bridge::REFUSED_ORIGIN) << c.name;
	}
	// No refused message reached the command's body: the "x" was not logged.
	EXPECT_EQ(app_log().find("] x\n"), std::string::npos);
}

// The refusal names the service that is missing. The two sessions_written rows show that this
// command needs both the watch and the sign-ins. The print_app and save_app_file rows take nothing
// away, because a bare TestApp has no such service to begin with.
TEST_F(Bridged, AStateObjectNotManagedRefusesTheCallBeforeItsBody) {
	struct Case {
		const char *command;
		json args;
		// Takes one service the command names out of the handle; the field its refusal names.
		void (*without)(AppHandle &app);
		const char *field;
	};
	const Case cases[] = {
	    {"machine_locations", json::object(), [](AppHandle &app) { app.locations.reset(); }, "Locations"},
	    {"cancel_sign_in", json::object(), [](AppHandle &app) { app.sign_ins.reset(); }, "SignInInFlight"},
	    {"sessions_written", json::object(), [](AppHandle &app) { app.sessions_watch.reset(); }, "SessionIndexWatch"},
	    {"sessions_written", json::object(),
	     [](AppHandle &app) {
		     // A watch is put in first so that the missing sign-ins are what the refusal names.
		     app.sessions_watch = std::make_shared<session::session_index_watch::SessionIndexWatch>(
		         [] { return std::optional<session::session_index_file::IndexStamp>(); });
		     app.sign_ins.reset();
	     },
	     "SignInInFlight"},
	    {"record_app_log", {{"message", "x"}}, [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	    {"start_server", json::object(), [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	    {"cancel_start", json::object(), [](AppHandle &app) { app.server.reset(); }, "ServerState"},
	    {"sign_out", json::object(), [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	    {"switch_role", {{"roleId", 1}}, [](AppHandle &app) { app.server.reset(); }, "ServerState"},
	    {"list_profiles", json::object(), [](AppHandle &app) { app.gate.reset(); }, "LaunchGate"},
	    {"forget_profile", {{"name", "p"}}, [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	    {"list_projects", json::object(), [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	    {"update_install", json::object(), [](AppHandle &app) { app.updates.reset(); }, "AppUpdates"},
	    {"print_app", {{"url", "u"}, {"title", "t"}}, [](AppHandle &) {}, "AppPrinting"},
	    {"save_app_file", json::object(), [](AppHandle &) {}, "SaveDialog"},
	    {"search_log_files", {{"search", "x"}}, [](AppHandle &app) { app.log.reset(); }, "DesktopLog"},
	};
	for (const Case &each : cases) {
		// A new app for each row, so that a service taken away in one row is not missing in the
		// next, and those the fixture added are not there.
		TestApp bare;
		each.without(bare.app);
		testing::PageCalls bare_page {bare.app, desktop};
		EXPECT_EQ(bare_page.call(each.command, each.args), std::string("refused: state not managed for field `") +
		                                                       each.field + "` on command `" + each.command + "`")
		    << each.command;
		// The fake recorded nothing, so the call ended before any work was started.
		EXPECT_TRUE(bare.fake.records().empty()) << each.command;
	}
}

TEST_F(Bridged, UpdateCommandsOfABuildThatCannotUpdateItselfChangeNothing) {
	const std::string unavailable = R"({"state":"unavailable","reason":"dev_build"})";
	// A check succeeds and answers the unchanged state; download and install fail and quote its
	// diagnostic form instead.
	EXPECT_EQ(call("update_check"), R"({"ok":true,"value":)" + unavailable + "}");
	// The x in the raw string's delimiter is needed because the text itself contains )" and would
	// otherwise end there.
	EXPECT_EQ(call("update_download"),
	          R"x({"ok":false,"error":"no update is offered to download (Unavailable { reason: DevBuild })"})x");
	EXPECT_EQ(call("update_install"),
	          R"x({"ok":false,"error":"no update is ready to install (Unavailable { reason: DevBuild })"})x");
	EXPECT_EQ(call("update_state"), R"({"ok":true,"value":)" + unavailable + "}");
	EXPECT_TRUE(test.events->seen().empty());
	// An unavailable updater gives a failure from the command; a removed one gives a refusal
	// before it.
	test.app.updates.reset();
	EXPECT_EQ(call("update_install"), "refused: state not managed for field `AppUpdates` on command `update_install`");
}

// True needs a stamp that differs from the one last noted and no sign-in under way. The new stamp
// is hidden while the sign-in waits, shown once it finishes, and hidden again after
// note_sessions_seen.
TEST_F(Bridged, SessionsWrittenWaitsForTheSignInToEndAndTellsEachAnswer) {
	std::vector<bool> told;
	desktop.sessions_asked = [&told](bool written) {
		told.push_back(written);
	};
	// Shared with the watch's reader, so assigning through the pointer changes what the next read
	// sees. It is still empty when the watch is made, which makes the later stamp count as new.
	auto stamp = std::make_shared<std::optional<session::session_index_file::IndexStamp>>();
	test.app.sessions_watch =
	    std::make_shared<session::session_index_watch::SessionIndexWatch>([stamp] { return *stamp; });
	session::session_cli::CallCancel waiting;
	test.app.sign_ins->begin(waiting);
	*stamp = session::session_index_file::IndexStamp {1, 2, 3};
	EXPECT_EQ(call("sessions_written"), R"({"ok":true,"value":false})");
	test.app.sign_ins->finish(waiting);
	EXPECT_EQ(call("sessions_written"), R"({"ok":true,"value":true})");
	EXPECT_EQ(call("note_sessions_seen"), R"({"ok":true,"value":null})");
	EXPECT_EQ(call("sessions_written"), R"({"ok":true,"value":false})");
	EXPECT_EQ(told, (std::vector<bool> {false, true, false}));
}

TEST_F(Bridged, OpenSignInPageOpensTheWaitingApprovalLink) {
	session::session_cli::CallCancel waiting;
	test.app.sign_ins->begin(waiting);
	// The link is handed over with the same cancel flag that began the sign-in.
	test.app.sign_ins->show_link(waiting, "https://example.test/approve");
	EXPECT_EQ(call("open_sign_in_page"), R"({"ok":true,"value":null})");
	EXPECT_EQ(opened, (std::vector<std::string> {"https://example.test/approve"}));
	desktop.open_uri = [](const std::string &) -> Outcome<Done> {
		return Failure {"no browser"};
	};
	// The link is not used up by the first opening: the second call reaches the desktop again and
	// reports its failure.
	EXPECT_EQ(call("open_sign_in_page"), R"({"ok":false,"error":"could not open the approval page: no browser"})");
	EXPECT_EQ(call("cancel_sign_in"), R"({"ok":true,"value":null})");
	EXPECT_FALSE(test.app.sign_ins->is_waiting());
}

TEST_F(Bridged, DisconnectStopsTheRunningServerAndNotesItEachTime) {
	auto token = testing::hour_token("first");
	// Must succeed, or the disconnect below would have no running server to stop.
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), test.launched("work", token),
	                                     test.kept("work", token)));
	ASSERT_TRUE(test.app.server->connection().ok());
	EXPECT_EQ(call("disconnect"), R"({"ok":true,"value":null})");
	EXPECT_FALSE(test.app.server->connection().ok());
	// Nothing runs any more, yet the call still succeeds and writes its note again.
	EXPECT_EQ(call("disconnect"), R"({"ok":true,"value":null})");
	std::string log = app_log();
	size_t first = log.find("] disconnected: stopping the local server\n");
	ASSERT_NE(first, std::string::npos) << log;
	// Searching from one past the first match proves that there is a second entry.
	EXPECT_NE(log.find("] disconnected: stopping the local server\n", first + 1), std::string::npos) << log;
}

// Only the main window's close ends the server, a waiting sign-in and the session children.
TEST_F(Bridged, ClosingAnotherWindowStopsNothing) {
	auto token = testing::hour_token("first");
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), test.launched("work", token),
	                                     test.kept("work", token)));
	session::session_cli::CallCancel waiting;
	test.app.sign_ins->begin(waiting);

	// Any label other than "main" would do here; the server and the waiting sign-in must both
	// survive it.
	setup::window_closing(test.app, "print");
	EXPECT_TRUE(test.app.server->connection().ok());
	EXPECT_TRUE(test.app.sign_ins->is_waiting());

	setup::window_closing(test.app, "main");
	EXPECT_FALSE(test.app.server->connection().ok());
	EXPECT_FALSE(test.app.sign_ins->is_waiting());
	// The flag is seen through the test's own handle, so the code waiting on that call learns of
	// the close as well.
	EXPECT_TRUE(waiting.cancelled());
}

} // namespace
} // namespace tolvane::commands
