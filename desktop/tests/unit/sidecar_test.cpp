/*
 * Starts local servers through spawn_sidecar against a scripted fake and checks both outcomes of a
 * start. A test first scripts what the fake does on "app serve", then spawns it, then reads the
 * returned outcome, the collected notes and the records the fake left about its call and tokens.
 * Failed starts are judged by their failure text and, in several tests, by the process group
 * having ended. Successful ones go on to push tokens through the server's pipe and watch what its
 * events trigger. The last test covers the buffer of kept error lines by itself.
 */
#include "local_server_fixtures.h"
#include "loop_thread.h"
#include "supervision/sidecar.h"
#include "supervision/sidecar_stderr.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace tolvane::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::hour_token;

std::string numbered_lines(int from, int to) {
	std::string lines;
	for (int line = from; line <= to; ++line) {
		lines += "line " + std::to_string(line) + "\n";
	}
	return lines;
}

// The name becomes the suffix of the test's own name, so it has to be unique in the suite and keep
// to characters GoogleTest accepts there. The behaviour is placed under "app serve" in the fake's
// script.
struct NotReadyCase {
	const char *name;
	nlohmann::json behaviour;
	// A regular expression the whole failure text matches.
	std::string failure;
};

class LaunchFailures : public ::testing::TestWithParam<NotReadyCase> {};

// The process group comes from the fake's first record, so the fake must have got as far as
// recording its call even when it exits early. The check for an empty list guards the index that
// follows it.
TEST_P(LaunchFailures, SaySoInOneSentenceAndLeaveNoProcess) {
	testing::TestApp test;
	test.fake.script({{"calls", {{"app serve", GetParam().behaviour}}}});
	Outcome<server_state::Sidecar> started = spawn_sidecar({"work", hour_token("first"),
	                                                        [] {
	                                                        }},
	                                                       testing::reading_loop(), test.note_sink());
	ASSERT_FALSE(started);
	EXPECT_TRUE(std::regex_match(started.failure(), std::regex(GetParam().failure))) << started.failure();
	std::vector<nlohmann::json> records = test.fake.records();
	ASSERT_FALSE(records.empty());
	EXPECT_TRUE(testing::group_ends(records[0]["pgid"].get<int>()));
}

INSTANTIATE_TEST_SUITE_P(
    Sidecar, LaunchFailures,
    ::testing::Values(
        NotReadyCase {"AnErrorLineAndExitBeforeTheHandshake",
                      {{"exit_early", true}, {"stderr", "starting\nError: the catalog is locked\n"}, {"exit", 2}},
                      "the local server exited before announcing a port \\(exit status: 2\\): the catalog is locked"},
        NotReadyCase {"AnExitWithoutAWord",
                      {{"exit_early", true}, {"exit", 0}},
                      "the local server exited before announcing a port \\(exit status: 0\\) and said nothing"},
        NotReadyCase {
            "OnlyTheLastSixteenLinesEachCutToAThousandCharacters",
            {{"exit_early", true}, {"stderr", numbered_lines(1, 19) + std::string(5000, 'x') + "\n"}, {"exit", 1}},
            "the local server exited before announcing a port \\(exit status: 1\\): line 5\n(.|\n)*line 19\nx{1000}"},
        NotReadyCase {"ABannerInsteadOfTheHandshake",
                      {{"banner", "Tolvane is starting"}},
                      "unexpected handshake \"Tolvane is starting\": .*"},
        NotReadyCase {"AHandshakeWithoutItsControlToken",
                      {{"handshake", {{"control_token", nullptr}}}},
                      "unexpected handshake: missing key `control_token`"}),
    [](const auto &info) { return std::string(info.param.name); });

// The cut to 1000 characters applies to the failure text, not to the notes: all 5000 characters
// are looked for behind the prefix.
TEST(Sidecar, NotesEveryErrorLineInFull) {
	testing::TestApp test;
	const std::string long_line(5000, 'y');
	test.fake.script({{"calls", {{"app serve", {{"exit_early", true}, {"stderr", long_line + "\r\n"}, {"exit", 1}}}}}});
	ASSERT_FALSE(spawn_sidecar({"work", hour_token("first"),
	                            [] {
	                            }},
	                           testing::reading_loop(), test.note_sink()));
	EXPECT_TRUE(test.notes->contains("local server: " + long_line));
}

// The fake announces a port but does not listen on it, so the start gets past the handshake and
// fails in the port check. Three attempts at 100 ms keep that failure quick.
TEST(Sidecar, AServerThatNeverAnswersOnItsPortIsStoppedAsHung) {
	testing::TestApp test;
	test.fake.script({{"calls", {{"app serve", {{"no_listen", true}}}}}});
	Outcome<server_state::Sidecar> started =
	    spawn_sidecar({"work", hour_token("first"),
	                   [] {
	                   }},
	                  testing::reading_loop(), test.note_sink(), StartupAllowance {3, 100ms});
	ASSERT_FALSE(started);
	// The port differs from run to run, so the pattern takes any digits.
	EXPECT_TRUE(std::regex_match(started.failure(),
	                             std::regex("the local server hung before answering on port [0-9]+ and was stopped")))
	    << started.failure();
	EXPECT_TRUE(testing::group_ends(test.fake.records().at(0)["pgid"].get<int>()));
}

// The handshake arrives before the exit here, so the failure speaks of answering on a port, where
// an earlier exit speaks of announcing one.
TEST(Sidecar, AServerThatEndsBeforeItListensIsToldAsExitedWithoutWaitingOutTheAttempts) {
	testing::TestApp test;
	test.fake.script({{"calls",
	                   {{"app serve",
	                     {{"no_listen", true},
	                      {"exit_after_handshake", true},
	                      {"stderr", "Error: the port was taken\n"},
	                      {"exit", 1}}}}}});
	// Attempts enough for days: only the server's exit can end the port check.
	Outcome<server_state::Sidecar> started =
	    spawn_sidecar({"work", hour_token("first"),
	                   [] {
	                   }},
	                  testing::reading_loop(), test.note_sink(), StartupAllowance {1 << 30, 3s});
	ASSERT_FALSE(started);
	EXPECT_TRUE(std::regex_match(
	    started.failure(),
	    std::regex("the local server exited before answering on port [0-9]+ \\(exit status: 1\\): the port was taken")))
	    << started.failure();
}

TEST(Sidecar, StartsWithItsFirstTokenAndFollowsItsEvents) {
	testing::TestApp test;
	test.fake.script({{"calls", {{"app serve", {{"handshake", {{"profile", nullptr}}}, {"reject_tokens", {"bad"}}}}}}});
	// Both variables are set in the test's own environment, which a child would normally inherit.
	// The null checks on the recorded environment below show that the start strips them.
	g_setenv("TOLVANE_TOKEN", "leaked-token", TRUE);
	g_setenv("TOLVANE_PROFILE", "other", TRUE);
	// Atomic because the callback runs on the thread of the reading loop. It is declared before
	// the outcome, so it outlives the server whose callback refers to it.
	std::atomic<int> rejected {0};
	Outcome<server_state::Sidecar> started = spawn_sidecar({"work", hour_token("first", 3),
	                                                        [&] {
		                                                        ++rejected;
	                                                        }},
	                                                       testing::reading_loop(), test.note_sink());
	// Cleared before the first assertion that can leave the test, so a failed start does not pass
	// these values on to later tests.
	g_unsetenv("TOLVANE_TOKEN");
	g_unsetenv("TOLVANE_PROFILE");
	ASSERT_TRUE(started) << started.failure();
	server_state::Sidecar &server = started.value();
	EXPECT_EQ(server.handshake.profile, "work") << "a handshake without a profile names the asked one";
	EXPECT_EQ(server.handshake.base_url, "http://127.0.0.1:" + std::to_string(server.handshake.port));
	EXPECT_EQ(server.control_token, "fake-control-token");

	// Record 0 is the call itself and record 1 the first token the fake read from its input.
	nlohmann::json call = test.fake.records().at(0);
	EXPECT_EQ(call["argv"], (nlohmann::json {"app", "serve", "--exit-with-parent", std::to_string(::getpid()),
	                                         "--profile", "work", "--token-from-stdin"}));
	EXPECT_TRUE(call["env"]["TOLVANE_TOKEN"].is_null());
	EXPECT_TRUE(call["env"]["TOLVANE_PROFILE"].is_null());
	EXPECT_EQ(test.fake.records().at(1)["token"]["access_token"], "first") << "the token comes before the handshake";

	// The order matters: the rejection of "bad" has to be handled before the report of role 9.
	// Once the slot holds 9 the count can therefore be read without another wait.
	ASSERT_TRUE(server.token_pipe.push(hour_token("bad", 3)));
	ASSERT_TRUE(server.token_pipe.push(hour_token("in-nine", 9)));
	EXPECT_TRUE(server.token_pipe.role_slot()->holds_within(*session::role_id::RoleId::of(9), 5s));
	EXPECT_EQ(rejected.load(), 1);
}

// While the start blocks a thread of its own, as on the blocking pool, the server's output is read on the thread
// that iterates the loop, which runs its actions.
TEST(Sidecar, FollowsItsEventsOnTheLoopsThread) {
	testing::TestApp test;
	test.fake.script({{"calls", {{"app serve", {{"reject_tokens", {"bad"}}}}}}});
	// The reference from g_main_context_new is dropped right after the hold, yet own is iterated
	// further down, so it is the hold that keeps the context alive until the test ends.
	GMainContext *own = g_main_context_new();
	const runtime::Context loop = runtime::hold(own);
	g_main_context_unref(own);
	bool done = false;
	std::vector<std::thread::id> rejected_on;
	std::optional<Outcome<server_state::Sidecar>> started;
	// The start blocks until the server is ready, while its output is read by whoever iterates the
	// loop. On one thread the two would wait for each other.
	std::thread starting([&] {
		started = spawn_sidecar({"work", hour_token("first"),
		                         [&] {
			                         rejected_on.push_back(std::this_thread::get_id());
		                         }},
		                        loop, test.note_sink());
		runtime::invoke(loop, [&] { done = true; });
	});
	// Each iteration may sleep until the loop has work, so the action handed over after the start
	// is also what ends the last sleep.
	while (!done) {
		g_main_context_iteration(own, TRUE);
	}
	// Joining first makes the outcome written by the other thread safe to read here.
	starting.join();
	ASSERT_TRUE(*started) << started->failure();
	ASSERT_TRUE(started->value().token_pipe.push(hour_token("bad")));
	while (rejected_on.empty()) {
		g_main_context_iteration(own, TRUE);
	}
	EXPECT_EQ(rejected_on, std::vector<std::thread::id> {std::this_thread::get_id()});
}

TEST(Sidecar, PortCheckAnswersOnlyForAListeningPort) {
	testing::TestApp test;
	server_state::Sidecar server = test.launched("work", hour_token("first"));
	EXPECT_TRUE(answers_within_startup(server.handshake.port, server.child->child));
}

TEST(SidecarStderr, KeepsTheLastSixteenLinesCutByCharacters) {
	std::deque<std::string> lines;
	// Twenty lines, "0" to "19", leave the last sixteen, so the oldest one kept is "4".
	for (int line = 0; line < 20; ++line) {
		sidecar_stderr::keep(lines, std::to_string(line));
	}
	ASSERT_EQ(lines.size(), 16u);
	EXPECT_EQ(lines.front(), "4");
	// Each of the 1200 characters takes two bytes in UTF-8, 2400 in all. Cutting by characters
	// keeps 2000 bytes, while a cut at 1000 bytes would keep just 500 characters.
	std::string accented;
	for (int i = 0; i < 1200; ++i) {
		accented += "\u00e9";
	}
	sidecar_stderr::keep(lines, accented);
	EXPECT_EQ(lines.back(), accented.substr(0, 2000)) << "1000 characters of two bytes each";
}

} // namespace
} // namespace tolvane::sidecar
