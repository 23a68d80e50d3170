/*
 * Tests the setup passes that run the tool for the user: one configures the coding agents found in
 * the home directory, the other puts the tool on PATH. A scripted fake tool stands in for the real
 * one, and each test compares the calls it received, the notes logged and the events for the page.
 * The `told` overloads turn the reports of a pass into those events, so the passes can be tested
 * directly on the test's thread. The last test starts both through `start_machine_setup` and needs
 * the main loop running to receive their answers.
 */
#include "local_server_fixtures.h"
#include "page_calls.h"
#include "startup/machine_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace tolvane::setup {
namespace {

using nlohmann::json;
using path_install_output::PathInstallOutput;
namespace fs = std::filesystem;

TEST(PathInstallOutputRead, TakesTheTextsOfBothArraysAndNothingElse) {
	struct Case {
		const char *printed;
		std::vector<std::string> notices;
		std::vector<std::string> warnings;
	};
	// Entries that are not strings are skipped one by one, while a value that is not an array
	// counts as empty. Output that is not a JSON object, including none at all, gives two empty
	// lists rather than a failure.
	const Case cases[] = {
	    {R"({"notices":["A","B"],"warnings":["W"],"other":1})", {"A", "B"}, {"W"}},
	    {R"({"notices":[1,"text",null]})", {"text"}, {}},
	    {R"({"notices":"A","warnings":{"0":"W"}})", {}, {}},
	    {R"(["A"])", {}, {}},
	    {"", {}, {}},
	    {"added tolvane to PATH", {}, {}},
	};
	for (const Case &each : cases) {
		PathInstallOutput read = PathInstallOutput::read(each.printed);
		EXPECT_EQ(read.notices, each.notices) << each.printed;
		EXPECT_EQ(read.warnings, each.warnings) << each.printed;
	}
}

// Agent reports write both lists even when one is empty; path reports leave out the member that
// has no value.
TEST(SetupReports, WriteTheirJsonForms) {
	EXPECT_EQ((AgentSetupReport {{}, {"codex"}}.json()), R"({"configured":[],"failed":["codex"]})");
	EXPECT_EQ((PathSetupReport {"no shell profile", std::nullopt}.json()), R"({"error":"no shell profile"})");
	EXPECT_EQ((PathSetupReport {std::nullopt, "open a new terminal"}.json()), R"({"notice":"open a new terminal"})");
}

// A home directory holding these entries: a name ending in "/" is a folder, any other a file.
fs::path home_with(const fs::path &folder, const std::vector<std::string> &entries) {
	// "home" is created even for an empty list. Entries must not be empty strings, since the last
	// character is looked at.
	fs::path home = folder / "home";
	fs::create_directories(home);
	for (const std::string &entry : entries) {
		if (entry.back() == '/') {
			fs::create_directories(home / entry);
		} else {
			std::ofstream(home / entry) << "not a folder";
		}
	}
	return home;
}

std::vector<json> tool_calls(const testing::FakeTool &fake) {
	std::vector<json> calls;
	for (const json &record : fake.records()) {
		// Records without "argv" are not tool calls and are passed over.
		if (record.contains("argv")) {
			calls.push_back(record["argv"]);
		}
	}
	return calls;
}

// The events the page hears of a pass's reports, as `start_machine_setup` tells them.
std::vector<std::string> told(const std::optional<AgentSetupReport> &report) {
	// No report means no event at all, which differs from a report whose agents failed: that one
	// is told.
	if (!report) {
		return {};
	}
	return {"agents-configured " + report->json()};
}

// One event for each report, in the order of the reports.
std::vector<std::string> told(const std::vector<PathSetupReport> &reports) {
	std::vector<std::string> events;
	for (const PathSetupReport &report : reports) {
		events.push_back("path-configured " + report.json());
	}
	return events;
}

TEST(AgentSetup, ConfiguresTheAgentsFoundAndTellsThePage) {
	struct Case {
		std::vector<std::string> home;
		json agent_setup;
		std::vector<json> calls;
		std::vector<std::string> notes;
		std::vector<std::string> events;
		bool gate_closed = false;
	};
	// Answers by position: the first "agent setup" call succeeds and the second exits with 1.
	// Since claude-code is set up before codex, it is codex that fails, and the first failure does
	// not matter to the other agent. The note carries "no config", without the "Error: " prefix
	// and the line feed.
	const json second_fails = {{"by_call", {nullptr, {{"stderr", "Error: no config\n"}, {"exit", 1}}}}};
	const json claude = {"agent", "setup", "claude-code", "--yes"};
	const json codex = {"agent", "setup", "codex", "--yes"};
	// An agent counts as found when its entry is a folder; a plain file named ".claude" or
	// ".codex" is ignored, and with none found there is no report. With the gate closed the agents
	// are still looked for, but the tool is not run and both are reported as failed.
	const Case cases[] = {
	    {{".claude/"},
	     json::object(),
	     {claude},
	     {"configured claude-code for tolvane"},
	     {R"(agents-configured {"configured":["claude-code"],"failed":[]})"}},
	    {{".codex/", ".claude"},
	     json::object(),
	     {codex},
	     {"configured codex for tolvane"},
	     {R"(agents-configured {"configured":["codex"],"failed":[]})"}},
	    {{".claude/", ".codex/"},
	     second_fails,
	     {claude, codex},
	     {"configured claude-code for tolvane", "could not configure codex: no config"},
	     {R"(agents-configured {"configured":["claude-code"],"failed":["codex"]})"}},
	    {{".claude", ".codex"}, json::object(), {}, {}, {}},
	    {{".claude/", ".codex/"},
	     json::object(),
	     {},
	     {"could not configure claude-code: Tolvane is installing an update",
	      "could not configure codex: Tolvane is installing an update"},
	     {R"(agents-configured {"configured":[],"failed":["claude-code","codex"]})"},
	     true},
	};
	for (const Case &each : cases) {
		testing::TestApp test;
		test.fake.script({{"calls", {{"agent setup", each.agent_setup}}}});
		// Closed before the pass starts, so the refusal meets the first agent already.
		if (each.gate_closed) {
			test.app.gate->close();
		}
		std::optional<AgentSetupReport> report =
		    set_up_agents(home_with(test.folder.path(), each.home), test.app.gate, test.note_sink());
		const std::string label = each.home.empty() ? "" : each.home.front();
		EXPECT_EQ(tool_calls(test.fake), each.calls) << label;
		EXPECT_EQ(test.notes->seen(), each.notes) << label;
		EXPECT_EQ(told(report), each.events) << label;
	}
}

// An unknown home gives no report and no note, the same as a home without agents.
TEST(AgentSetup, AnUnknownHomeRunsNothing) {
	testing::TestApp test;
	EXPECT_FALSE(set_up_agents(std::nullopt, test.app.gate, test.note_sink()));
	EXPECT_TRUE(tool_calls(test.fake).empty());
	EXPECT_TRUE(test.notes->seen().empty());
}

TEST(PathSetup, NotesTheInstallerAndTellsThePageEachNotice) {
	struct Case {
		json path_install;
		std::vector<std::string> notes;
		std::vector<std::string> events;
	};
	// Warnings go to the log alone and are noted before the notices, which are both logged and
	// told to the page one by one. Output that cannot be read as JSON is passed over in silence,
	// whereas a failed run gives one note and one error event.
	const Case cases[] = {
	    {{{"stdout", R"({"notices":["A","B"],"warnings":["W"]})"}},
	     {"tolvane on PATH: W", "tolvane on PATH, left to the user: A", "tolvane on PATH, left to the user: B"},
	     {R"(path-configured {"notice":"A"})", R"(path-configured {"notice":"B"})"}},
	    {json::object(), {}, {}},
	    {{{"stdout", "added to PATH"}}, {}, {}},
	    {{{"stderr", "Error: no shell profile\n"}, {"exit", 1}},
	     {"could not add tolvane to PATH: no shell profile"},
	     {R"(path-configured {"error":"no shell profile"})"}},
	};
	for (const Case &each : cases) {
		testing::TestApp test;
		test.fake.script({{"calls", {{"path install", each.path_install}}}});
		std::vector<PathSetupReport> reports = set_up_path(logs::recorder(test.app.log), test.app.gate);
		// The flag goes with the call in each case; the pass makes a single call and does not
		// retry after a failure.
		EXPECT_EQ(tool_calls(test.fake), std::vector<json> {json({"path", "install", "--unless-opted-out"})});
		std::string log = testing::file_text(test.app.log->log_files().app_log());
		// Each search begins where the previous note was found, so the notes must also appear in
		// the listed order.
		size_t at = 0;
		for (const std::string &note : each.notes) {
			at = log.find(note, at);
			EXPECT_NE(at, std::string::npos) << note;
		}
		if (each.notes.empty()) {
			// The expected notes of this test all contain "PATH", so its absence shows that the
			// pass logged nothing.
			EXPECT_EQ(log.find("PATH"), std::string::npos) << log;
		}
		EXPECT_EQ(told(reports), each.events) << each.path_install.dump();
	}
}

TEST(MachineSetup, RunsBothPassesOffTheMainThreadAndTellsThePageOnIt) {
	testing::TestApp test;
	test.fake.script(
	    {{"calls", {{"agent setup", json::object()}, {"path install", {{"stdout", R"({"notices":["N"]})"}}}}}});
	const std::thread::id main_thread = std::this_thread::get_id();
	// Shared with the sink, so the list lives as long as any copy of the sink that the passes
	// hold.
	auto told_on = std::make_shared<std::vector<std::pair<std::string, bool>>>();
	EventSink emit = [told_on, main_thread](const std::string &event, const std::string &payload) {
		// Keeps, with each event, whether it arrived on the test's own thread, which is the one
		// running the main loop.
		told_on->emplace_back(event + " " + payload, std::this_thread::get_id() == main_thread);
	};
	start_machine_setup(*test.app.blocking, test.app.gate, test.note_sink(), emit,
	                    home_with(test.folder.path(), {".claude/"}));
	// Nothing is told before the loop runs: the passes answer through it.
	EXPECT_TRUE(told_on->empty());
	ASSERT_TRUE(testing::run_loop_until([&] { return told_on->size() == 2; }));
	// The order in which the two passes answer is not fixed; sorting puts "agents-configured"
	// before "path-configured" for the comparison.
	std::sort(told_on->begin(), told_on->end());
	const std::vector<std::pair<std::string, bool>> expected = {
	    {R"(agents-configured {"configured":["claude-code"],"failed":[]})", true},
	    {R"(path-configured {"notice":"N"})", true},
	};
	EXPECT_EQ(*told_on, expected);
}

} // namespace
} // namespace tolvane::setup
