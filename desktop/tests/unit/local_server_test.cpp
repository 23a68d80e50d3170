/*
 * Runs real processes of the fake tool through a local server's life: start, install, exit,
 * restart, refusal and the end of the program that owns it. The supervision tests kill the
 * server's process group, wait for the exit, let the supervisor look, and then judge by the
 * recorded events and by what the server state still holds. The server state tests drive install
 * and its generations directly, without a supervisor. The log tests write log files and read the
 * merged buffer back. The last tests start a separate probe program and check that its children
 * end with it.
 */
#include "local_server_fixtures.h"
#include "loop_thread.h"
#include "runtime/loop.h"
#include "supervision/session_connection.h"
#include "supervision/sidecar.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace tolvane::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::hour_token;

// The server leads a process group of its own, so its pid is also the group's id. Read it before
// the server is moved into an install.
int pgid_of(const server_state::Sidecar &server) {
	return server.child->child.pid();
}

// The negative id signals the whole group, so processes the server started die with it. The id
// must be that of a started server: 0 would signal the test's own group.
void kill_server(int pgid) {
	::kill(-pgid, SIGKILL);
}

// The group of the server the fake tool started last.
int last_served_group(const testing::FakeTool &fake) {
	// Later records overwrite earlier ones, so the newest server wins; 0 means that none was
	// started.
	int group = 0;
	for (const nlohmann::json &record : fake.records()) {
		if (record.value("call", "") == "app serve") {
			group = record["pgid"];
		}
	}
	return group;
}

// The test polls on its own thread: a restart's pipes are read on a loop of their own.
SupervisionServices polled_apart(SupervisionServices services) {
	// Only this copy of the services changes; the application handle keeps its own loop.
	services.loop = testing::reading_loop();
	return services;
}

// The server state with one server installed on a kept session, and a supervisor polled by the test on a clock
// that moves only when the test moves it.
class Supervised : public ::testing::Test {
protected:
	// Leaves each test with a running server, its group in pgid and the session it shares with the
	// server state.
	void SetUp() override {
		session.emplace(test.kept("work", hour_token("first")));
		server_state::Sidecar server = test.launched("work", hour_token("first"));
		pgid = pgid_of(server);
		ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), std::move(server), *session));
	}
	// Polls once the running server has exited.
	void poll_after_exit() {
		// A poll made while the killed process is still ending could find no exit to report, so
		// the wait comes first.
		testing::await_exit(*test.app.server);
		supervisor.poll();
	}
	// Kills the running server and polls: its restart's event is the last one.
	void restart_after_kill(int attempt) {
		// The restarted server belongs to the server state, so its group is read from the fake
		// tool's records, ready for the next kill.
		kill_server(pgid);
		poll_after_exit();
		std::vector<std::string> events = test.events->seen();
		ASSERT_EQ(events.back().rfind("sidecar-restarted", 0), 0u) << "attempt " << attempt << ": " << events.back();
		pgid = last_served_group(test.fake);
	}
	// Declared before the supervisor, which is built from this application's services and so must
	// also be destroyed before it.
	testing::TestApp test;
	std::optional<session::kept_session::SessionHandle> session;
	// The supervisor reads this through its clock lambda at each look, so adding to it is all a
	// test needs to do to let time pass.
	std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
	Supervisor supervisor {polled_apart(test.app.supervision()), [this] {
		                       return now;
	                       }};
	int pgid = 0;
};

TEST_F(Supervised, RestartsAKilledServerOnTheSameSessionAndTellsThePage) {
	const uint16_t old_port = test.app.server->live_handshake()->port;
	kill_server(pgid);
	poll_after_exit();
	EXPECT_TRUE(test.events->contains("sidecar-exited \"signal: 9 (SIGKILL)\""));
	std::vector<std::string> events = test.events->seen();
	// Exactly one exit and one restart: a single poll both reports the exit and brings up the new
	// server.
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[1].rfind("sidecar-restarted {\"base_url\"", 0), 0u) << events[1];
	std::optional<server_state::Handshake> live = test.app.server->live_handshake();
	ASSERT_TRUE(live);
	// A different port shows that the handshake is the new server's and not a leftover of the
	// killed one.
	EXPECT_NE(live->port, old_port);
	EXPECT_FALSE(testing::not_kept(*session)) << "the restarted server shares the kept session";
	EXPECT_TRUE(std::holds_alternative<session::kept_session::Renewed>(
	    session->renewed(session::kept_session::RenewalCause::Expiring)));
	EXPECT_EQ(test.app.server->session(), session);
}

// The clock stands still, so no failure is forgiven: three exits each bring a restart, and the
// fourth ends in sidecar-failed, with the server removed and its session no longer kept.
TEST_F(Supervised, GivesUpAfterThreeRestartsInARow) {
	for (int attempt = 1; attempt <= 3; ++attempt) {
		restart_after_kill(attempt);
	}
	kill_server(pgid);
	poll_after_exit();
	std::vector<std::string> events = test.events->seen();
	EXPECT_EQ(events.back(), "sidecar-failed \"the local server keeps stopping\"");
	EXPECT_FALSE(test.app.server->session()) << "the state holds no server";
	EXPECT_TRUE(testing::not_kept(*session));
}

// Counted from the start, the kills come at 0 s, 59 s and 118 s, each less than a minute after the
// one before, so the failures add up. The fourth comes at 178 s, a full 60 s after the third, and
// is restarted instead of given up on.
TEST_F(Supervised, AMinuteWithoutAnExitForgivesTheEarlierFailures) {
	for (int attempt = 1; attempt <= 3; ++attempt) {
		restart_after_kill(attempt);
		now += 59s;
	}
	now += 1s;
	restart_after_kill(4);
	std::ifstream log(test.app.log->log_files().app_log());
	// Each restart logs such a line, so the last match is the fourth one's. Its attempt number
	// shows that the count began again at 1, which the event alone would not tell.
	std::string last_restart;
	for (std::string line; std::getline(log, line);) {
		if (line.find("restarted the local server on port") != std::string::npos) {
			last_restart = line;
		}
	}
	EXPECT_NE(last_restart.find("(attempt 1)"), std::string::npos) << last_restart;
}

TEST_F(Supervised, ALateRestartAfterADisconnectIsDiscarded) {
	// The restarted server answers only once the user has disconnected during its start.
	const std::filesystem::path disconnected = test.folder.path() / "disconnected";
	test.fake.script(
	    {{"calls", {{"app serve", {{"after_text", {{"file", disconnected.string()}, {"text", "disconnected"}}}}}}}});
	kill_server(pgid);
	// The restart runs inside the poll on the test's thread and waits there for the server's
	// answer, so the disconnect needs a thread of its own.
	std::thread disconnect([&] {
		test.fake.await(
		    [](const std::vector<nlohmann::json> &records) {
			    // The server from SetUp is the first record of this call, so a second one means
			    // that the restart is under way.
			    return std::count_if(records.begin(), records.end(), [](const nlohmann::json &record) {
				           return record.value("call", "") == "app serve";
			           }) >= 2;
		    },
		    10s);
		// The stop must come before the file: written first, it would let the new server answer
		// and be installed before the disconnect.
		test.app.server->stop();
		std::ofstream(disconnected) << "disconnected";
	});
	poll_after_exit();
	disconnect.join();
	EXPECT_FALSE(test.app.server->session());
	std::vector<std::string> events = test.events->seen();
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events.back().rfind("sidecar-exited", 0), 0u) << "no sidecar-restarted after the user moved on";
	// Covers both the killed server and the one whose start was discarded.
	for (const nlohmann::json &record : test.fake.records()) {
		if (record.value("call", "") == "app serve") {
			EXPECT_TRUE(testing::group_ends(record["pgid"].get<int>()));
		}
	}
}

TEST_F(Supervised, AClosedGateLeavesTheExitedServerForTheUpdate) {
	test.app.gate->close();
	kill_server(pgid);
	poll_after_exit();
	// The server is still held, so a second look reports the same exit again: two polls give two
	// sidecar-exited events and no restart.
	supervisor.poll();
	std::vector<std::string> events = test.events->seen();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].rfind("sidecar-exited", 0), 0u);
	EXPECT_EQ(events[1].rfind("sidecar-exited", 0), 0u);
	EXPECT_TRUE(test.app.server->session()) << "the exited server stays for the update to remove";
	EXPECT_TRUE(test.app.server->stop_for_update());
	test.app.gate->reopen();
}

TEST_F(Supervised, AFailedRestartTellsThePageWhatWentWrong) {
	// The event's text joins the exit status and the error output: "Error: port in use" with its
	// line break becomes "port in use" after the status.
	test.fake.script(
	    {{"calls", {{"app serve", {{"exit_early", true}, {"stderr", "Error: port in use\n"}, {"exit", 2}}}}}});
	kill_server(pgid);
	poll_after_exit();
	EXPECT_EQ(test.events->seen().back(),
	          "sidecar-failed \"the local server exited before announcing a port (exit status: 2): port in use\"");
	EXPECT_FALSE(test.app.server->session());
}

// The supervisor's looks are the loop's, each woken by the exit of the server that runs.
TEST(Supervision, RestartsAServerThatExitsFromTheLoop) {
	testing::TestApp test;
	// The test iterates a context of its own. The handle's reference keeps it alive after the
	// unref below, and the pool is rebuilt because the first one was made for the default context.
	GMainContext *own = g_main_context_new();
	test.app.loop = runtime::hold(own);
	g_main_context_unref(own);
	test.app.blocking = std::make_shared<runtime::BlockingPool>(test.app.loop, 2);
	auto session = test.kept("work", hour_token("first"));
	// Comes before the install, whose hook is how the supervision learns of a server to watch.
	supervise_sidecar(test.app.supervision());
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), test.launched("work", hour_token("first")),
	                                     session));
	for (size_t restart = 1; restart <= 2; ++restart) {
		kill_server(last_served_group(test.fake));
		// Each restart adds two events, an exit and a restart: the first fills indexes 0 and 1,
		// the second 2 and 3. The iteration blocks until the loop has something to run.
		while (test.events->seen().size() < 2 * restart) {
			g_main_context_iteration(own, TRUE);
		}
		std::vector<std::string> events = test.events->seen();
		EXPECT_EQ(events[2 * restart - 2], "sidecar-exited \"signal: 9 (SIGKILL)\"");
		EXPECT_EQ(events[2 * restart - 1].rfind("sidecar-restarted", 0), 0u) << events[2 * restart - 1];
	}
	// The install hook holds the supervision, which holds the server state.
	test.app.server->on_install({});
	test.app.blocking->shutdown();
	test.app.server->stop();
}

TEST(ServerState, AStartOvertakenByAStopIsRefusedAndLeavesNoProcess) {
	testing::TestApp test;
	auto session = test.kept("work", hour_token("first"));
	// The stop below makes this generation stale, so the install that presents it later is
	// refused. The refusal must also end the late server and stop keeping the session, which no
	// other server uses.
	const uint64_t generation = test.app.server->bump_generation();
	server_state::Sidecar late = test.launched("work", hour_token("first"));
	const int late_group = pgid_of(late);
	test.app.server->stop();
	EXPECT_FALSE(test.app.server->install(generation, std::move(late), session));
	EXPECT_TRUE(testing::group_ends(late_group));
	EXPECT_TRUE(testing::not_kept(session));
	EXPECT_EQ(test.app.server->connection().failure(), "server not started");
}

TEST(ServerState, ARefusedInstallKeepsTheRunningServersSession) {
	testing::TestApp test;
	auto session = test.kept("work", hour_token("first"));
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), test.launched("work", hour_token("first")),
	                                     session));
	// Starting a server does not consult the gate, so the launch below succeeds and it is the
	// install that refuses. The session here is also the running server's, so the refusal may end
	// only the new process and must leave the session kept.
	test.app.gate->close();
	server_state::Sidecar refused = test.launched("work", hour_token("first"));
	const int refused_group = pgid_of(refused);
	EXPECT_FALSE(test.app.server->install(test.app.server->bump_generation(), std::move(refused), session));
	test.app.gate->reopen();
	EXPECT_TRUE(testing::group_ends(refused_group));
	EXPECT_FALSE(testing::not_kept(session));
	session.stop_keeping();
}

TEST(ServerState, AnExitedServerIsNotLiveButStaysForTheSupervisor) {
	testing::TestApp test;
	auto session = test.kept("work", hour_token("first"));
	server_state::Sidecar server = test.launched("work", hour_token("first"));
	const int group = pgid_of(server);
	const uint64_t generation = test.app.server->bump_generation();
	ASSERT_TRUE(test.app.server->install(generation, std::move(server), session));
	ASSERT_TRUE(test.app.server->connection());
	kill_server(group);
	testing::await_exit(*test.app.server);
	EXPECT_EQ(test.app.server->connection().failure(), "server not started");
	// await_exit has asked for the exit already; observing it does not use it up, and it is still
	// reported here with the generation it was installed under.
	std::optional<server_state::ObservedExit> exit = test.app.server->observe_exit();
	ASSERT_TRUE(exit);
	EXPECT_EQ(exit->generation, generation);
	EXPECT_EQ(exit->status.describe(), "signal: 9 (SIGKILL)");

	// Beginning a replacement moves the generation on by one. With 1 installed, a clear for 1 is
	// out of date and does nothing, while a clear for 2 removes the server and ends the keeping of
	// its session.
	ASSERT_TRUE(test.app.server->begin_replacing(session));
	EXPECT_FALSE(test.app.server->observe_exit()) << "nothing is reported while a replacement is under way";
	EXPECT_FALSE(test.app.server->clear_sidecar(generation)) << "the generation moved on";
	EXPECT_TRUE(test.app.server->clear_sidecar(generation + 1));
	EXPECT_TRUE(testing::not_kept(session));
}

TEST(DesktopLog, FollowsAnAnnouncedLogFolderOnlyWhenItIsAnotherOne) {
	testing::TestApp test;
	const std::filesystem::path current = test.app.log->log_files().server_log();
	// The same path spelled with a trailing slash, then with a "/./" inside it, must not count as
	// a move. A move writes a note to app.log, so the absence of that file shows that neither did.
	test.app.log->adopt_log_path(current.string() + "/");
	test.app.log->adopt_log_path(current.parent_path().string() + "/./" + current.filename().string());
	EXPECT_FALSE(std::filesystem::exists(test.app.log->log_files().app_log())) << "no note was written";

	const std::filesystem::path moved = test.folder.path() / "elsewhere" / "server.log";
	test.app.log->adopt_log_path(moved.string());
	EXPECT_EQ(test.app.log->log_directory(), moved.parent_path());
	// The note goes to the new folder's app.log, since the log has already moved when it is
	// written.
	std::ifstream note(moved.parent_path() / "app.log");
	std::string line;
	std::getline(note, line);
	EXPECT_NE(
	    line.find("the local server logs to " + moved.string() + " rather than " + current.string() + "; following it"),
	    std::string::npos)
	    << line;
}

TEST(LogTail, MergesWhatTheThreeLogsGainedIntoTheBuffer) {
	testing::TestApp test;
	const logs::files::LogFiles files = test.app.log->log_files();
	std::filesystem::create_directories(files.server_log().parent_path());
	// The indented line has no stamp and belongs to the entry above it. The last line has no line
	// break yet, so it is still being written when the first pass reads it.
	std::ofstream(files.server_log())
	    << "[2024-01-01T00:00:02] server two\n  its detail\n[2024-01-01T00:00:04] unfinished";
	std::ofstream(files.app_log()) << "[2024-01-01T00:00:01] shell one\n[2024-01-01T00:00:03] shell three\n";
	LogTail tail(test.app.log);
	tail.pass();
	std::ofstream(files.apps_log()) << "[2024-01-01T00:00:05] app five\n";
	// Completes the unfinished line, which must then show as one entry, "unfinished now", and not
	// as two pieces.
	std::ofstream(files.server_log(), std::ios::app) << " now\n";
	tail.pass();

	std::vector<std::string> shown;
	for (const logs::buffer::LogEntry &entry : test.app.log->log_buffer().query({}).entries) {
		shown.push_back(entry.source + " " + entry.stamp + " " + entry.message);
	}
	// Entries from the different files are interleaved by stamp. The source names differ from the
	// accessors: app_log's entries are "shell" and apps_log's are "app".
	EXPECT_EQ(shown, (std::vector<std::string> {
	                     "shell 2024-01-01T00:00:01 shell one", "server 2024-01-01T00:00:02 server two\n  its detail",
	                     "shell 2024-01-01T00:00:03 shell three", "server 2024-01-01T00:00:04 unfinished now",
	                     "app 2024-01-01T00:00:05 app five"}));
}

// The tail reads when a log changes, as its folder's monitor tells on the loop, with no timer that looks again;
// the reads run on the blocking pool. A server log moved to another folder is followed there.
TEST(LogTail, FollowsAGrowingLogAsItsMonitorTellsAndAMovedServerLog) {
	testing::TestApp test;
	GMainContext *own = g_main_context_new();
	test.app.loop = runtime::hold(own);
	g_main_context_unref(own);
	test.app.blocking = std::make_shared<runtime::BlockingPool>(test.app.loop, 1);
	const logs::files::LogFiles files = test.app.log->log_files();
	std::filesystem::create_directories(files.apps_log().parent_path());
	std::ofstream(files.apps_log()) << "[2024-01-01T00:00:01] app one\n";
	auto shown = [&] {
		return test.app.log->log_buffer().query({}).entries.size();
	};
	auto iterate_until_shown = [&](size_t count) {
		while (shown() < count) {
			g_main_context_iteration(own, TRUE);
		}
	};

	tail_logs(test.app.loop, test.app.blocking, test.app.log);
	EXPECT_EQ(shown(), 0u) << "nothing is read before the loop runs";
	iterate_until_shown(1);
	std::ofstream(files.apps_log(), std::ios::app) << "[2024-01-01T00:00:02] app two\n";
	iterate_until_shown(2);
	// Exactly two: the growth was read from where the last read ended, so the first line is not
	// shown again.
	EXPECT_EQ(shown(), 2u);

	const std::filesystem::path moved = test.folder.path() / "elsewhere" / "apps-server.log";
	test.app.log->adopt_log_path(moved.string());
	// The note of the move, in the new folder's app.log.
	iterate_until_shown(3);
	std::ofstream(moved) << "[2024-01-01T00:00:03] server three\n";
	iterate_until_shown(4);
	EXPECT_EQ(test.app.log->log_buffer().query({}).entries.back().message, "server three");
	test.app.blocking->shutdown();
}

} // namespace
} // namespace tolvane::sidecar

namespace tolvane::sidecar {
namespace {

// The program ends: the server's whole process group goes with it, whether the program stopped the server on
// its way out or vanished without a word (the server then follows --exit-with-parent).
class ProgramExit : public ::testing::TestWithParam<const char *> {};

// The probe prints the group of the server it started and exits in the way its argument names; the
// test then waits for that group to empty.
TEST_P(ProgramExit, LeavesNoChildBehind) {
	testing::FakeTool fake;
	command::Command probe;
	probe.program = TOLVANE_LOCAL_SERVER_PROBE;
	probe.arguments = {testing::FakeTool::executable().string(), GetParam()};
	probe.capture_output = true;
	auto started = command::start(probe);
	ASSERT_TRUE(std::holds_alternative<command::ChildProcess>(started));
	command::ChildProcess &program = std::get<command::ChildProcess>(started);
	UniqueFd output = program.take_output();
	std::string printed;
	char buffer[64];
	// Reads until the output ends, as one read may return only part of what was printed.
	for (ssize_t count; (count = ::read(output.get(), buffer, sizeof(buffer))) > 0;) {
		printed.append(buffer, static_cast<size_t>(count));
	}
	int error = 0;
	ASSERT_TRUE(program.wait(error));
	// std::stoi throws on an empty text, so a probe that printed no group must fail here. The line
	// break after the number does not disturb the conversion.
	ASSERT_FALSE(printed.empty());
	EXPECT_TRUE(testing::group_ends(std::stoi(printed))) << GetParam();
}

// "killed" is left out because that probe never exits by itself, and reading its output to the end
// would wait for it.
INSTANTIATE_TEST_SUITE_P(Sidecar, ProgramExit, ::testing::Values("stop", "abrupt"));

// Killed with SIGKILL, the program runs no exit path at all: its children end by their parent-death signal, the
// local server (started on a worker thread that has ended since) and an `auth` call in flight alike.
TEST(Sidecar, AKilledProgramLeavesNoChildBehind) {
	// Linux sends a parent-death signal when the thread that started the child ends, even if its
	// process lives on. The probe's server outlives its starting thread, so the test checks both
	// that it still runs then and that it ends with the program.
	testing::FakeTool fake;
	fake.script({{"calls", {{"auth desktop-token", {{"hang", true}}}}}});
	command::Command probe;
	probe.program = TOLVANE_LOCAL_SERVER_PROBE;
	probe.arguments = {testing::FakeTool::executable().string(), "killed"};
	probe.capture_output = true;
	auto started = command::start(probe);
	ASSERT_TRUE(std::holds_alternative<command::ChildProcess>(started));
	command::ChildProcess &program = std::get<command::ChildProcess>(started);
	std::vector<nlohmann::json> calls;
	const auto calls_of = [&calls](const std::vector<nlohmann::json> &records) {
		// The predicate runs again on each look at the records, so it refills the list from
		// scratch. After the wait, calls holds what the last look found, even on a time-out.
		calls.clear();
		std::copy_if(records.begin(), records.end(), std::back_inserter(calls),
		             [](const nlohmann::json &record) { return record.contains("call"); });
		return calls.size() >= 2;
	};
	fake.await(calls_of, 10s);
	ASSERT_EQ(calls.size(), 2u) << "the server and the auth call were started";
	// The server's thread ended before the auth call began: a signal it brought on shows now, pending or taken.
	for (const nlohmann::json &call : calls) {
		const int pid = call["pid"].get<int>();
		EXPECT_TRUE(testing::process_runs(pid) && !testing::signal_pending(pid))
		    << call["call"] << " runs while the program does";
	}
	::kill(program.pid(), SIGKILL);
	int ignored = 0;
	program.wait(ignored);
	for (const nlohmann::json &call : calls) {
		// This waits up to five seconds for the group to empty, so the check of the single process
		// after it needs no wait of its own.
		EXPECT_TRUE(testing::group_ends(call["pgid"].get<int>())) << call["call"];
		EXPECT_FALSE(testing::process_runs(call["pid"].get<int>())) << call["call"];
	}
}

} // namespace
} // namespace tolvane::sidecar
