/*
 * Covers the pipe that hands session tokens to a running local server, first against a plain pipe
 * and then against the scripted fake server. Tokens go out as lines on the server's input, and the
 * server's reports come back on its output and set the role slot. Handing over a token in a given
 * role joins the two directions: it writes the token, then waits for the slot to hold that role or
 * for the time to run out.
 */
#include "common/text.h"
#include "fake_tool.h"
#include "loop_thread.h"
#include "process/child.h"
#include "process/process_tree.h"
#include "session/token_lines.h"
#include "session_fixtures.h"
#include "supervision/sidecar_stdout.h"
#include "supervision/token_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace tolvane::token_pipe {
namespace {

using namespace std::chrono_literals;
using session::kept_session::SessionHandle;
using testing::token_of;

// The program ignores SIGPIPE, so that a write to an ended server fails instead of ending the program.
const bool BROKEN_PIPES_IGNORED = (::signal(SIGPIPE, SIG_IGN), true);

// A pipe standing in for a server's standard input, read back by the test.
struct FakeInput {
	// Close-on-exec keeps both ends out of programs started by the tests. A stray copy of the read
	// end would let writes succeed after the test closed its own. The check is an EXPECT because a
	// constructor cannot use the ASSERT macros, which return.
	FakeInput() {
		int ends[2];
		EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
		read_end.reset(ends[0]);
		write_end.reset(ends[1]);
	}
	// Drains the pipe, so each call returns just what was written since the last one. The read end
	// is made non-blocking because the write end is usually still open: a read of the empty pipe
	// then fails and ends the loop, where it would otherwise wait for more.
	std::string written() {
		::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
		std::string bytes;
		char buffer[4096];
		for (ssize_t count; (count = ::read(read_end.get(), buffer, sizeof(buffer))) > 0;) {
			bytes.append(buffer, static_cast<size_t>(count));
		}
		return bytes;
	}
	UniqueFd read_end;
	UniqueFd write_end;
};

// Wraps a token in a kept session whose answers come from the scripted CLI. The index reader
// reports no stamp and the three callbacks do nothing.
SessionHandle kept(std::shared_ptr<testing::ScriptedCli> cli, AccessToken token) {
	session::desktop_session::DesktopSession session {
	    "work", std::move(token),
	    testing::quick_deps(
	        std::move(cli), [] { return std::chrono::system_clock::now(); },
	        [] { return std::optional<session::session_index_file::IndexStamp>(); })};
	return SessionHandle::kept_current(
	    std::move(session), std::nullopt, [](auto &, auto &) {}, [](auto &, auto) {}, [](auto &, auto) {});
}

TEST(TokenPipe, WritesEachNewTokenOnceAndTakesTheRoleOfTheFirst) {
	ASSERT_TRUE(BROKEN_PIPES_IGNORED);
	FakeInput input;
	TokenPipe pipe(std::move(input.write_end));
	const auto expiry = std::chrono::system_clock::time_point(1250ms);
	ASSERT_TRUE(pipe.push(token_of("first", expiry, 3)));
	// The same token text with a later expiry and another role counts as already sent: nothing
	// more is written, and the slot stays at 3.
	ASSERT_TRUE(pipe.push(token_of("first", expiry + 10s, 8)));
	EXPECT_EQ(input.written(), "{\"access_token\":\"first\",\"expires_at\":1.25,\"role_id\":3}\n");
	EXPECT_TRUE(pipe.role_slot()->holds_within(*RoleId::of(3), 0s));

	ASSERT_TRUE(pipe.push(token_of("renewed", expiry, 8)));
	// The first line was drained by the earlier read, so this one stands alone.
	EXPECT_EQ(input.written(), "{\"access_token\":\"renewed\",\"expires_at\":1.25,\"role_id\":8}\n");
	EXPECT_FALSE(pipe.role_slot()->holds_within(*RoleId::of(8), 0s)) << "only the server's own report moves the slot";
}

TEST(TokenPipe, HandsTheSessionsCurrentTokenAndFailsOnAnEndedServer) {
	auto cli = std::make_shared<testing::ScriptedCli>();
	SessionHandle session = kept(cli, token_of("current", std::chrono::system_clock::now() + 3600s));
	FakeInput input;
	TokenPipe pipe(std::move(input.write_end));
	ASSERT_TRUE(pipe.hand_current(session));
	ASSERT_TRUE(pipe.hand_current(session));
	std::string written = input.written();
	// The first and last position agree when the token was written once, although it was handed
	// over twice.
	EXPECT_EQ(written.find("\"current\""), written.rfind("\"current\"")) << "one line: " << written;

	// With its reader gone, a pipe fails the next write with EPIPE, whose system text is "Broken
	// pipe". The failure must carry that reason and not the token.
	input.read_end.reset();
	Outcome<Done> refused = pipe.push(token_of("later", std::chrono::system_clock::now()));
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.failure(), "the local server took no token: Broken pipe");
	EXPECT_EQ(refused.failure().find("later"), std::string::npos);
	session.stop_keeping();
}

TEST(TokenPipe, NeverInterleavesTheLinesOfConcurrentWriters) {
	FakeInput input;
	::fcntl(input.write_end.get(), F_SETPIPE_SZ, 1 << 20);
	// Nothing reads until all the writers have joined, so the whole output has to fit in the pipe.
	// 200 lines of more than 500 bytes exceed 100,000 bytes, over the usual 64 KiB on Linux, and
	// without the larger size set above the writers would block for good.
	TokenPipe pipe(std::move(input.write_end));
	std::vector<std::thread> writers;
	for (int writer = 0; writer < 4; ++writer) {
		writers.emplace_back([&, writer] {
			for (int i = 0; i < 50; ++i) {
				// The counter at the end makes every token different, as a repeated one could be
				// skipped and upset the count.
				pipe.push(token_of(std::string(500, static_cast<char>('a' + writer)) + std::to_string(i),
				                   std::chrono::system_clock::now()));
			}
		});
	}
	for (std::thread &writer : writers) {
		writer.join();
	}
	size_t lines = 0;
	// Mixed lines would no longer parse, and the total of 4 times 50 shows that none was lost or
	// joined to another.
	for (const std::string &line : text::lines(input.written())) {
		EXPECT_TRUE(session::token_lines::parsed_token_line(line)) << line.substr(0, 40);
		++lines;
	}
	EXPECT_EQ(lines, 200u);
}

// The fake's local server, handed its first token through a token pipe, with its event lines followed.
class FollowingServer : public ::testing::Test {
protected:
	// The order follows the server's start: it reads its first token before it announces itself,
	// so the push has to come before the wait for the first line. That line is taken off the
	// output before following begins, which leaves the later lines to the callbacks. The role
	// callback captures the slot and not the fixture.
	void start(const nlohmann::json &behaviour, AccessToken first) {
		fake.script({{"calls", {{"app serve", behaviour}}}});
		process.emplace(testing::start_server("work"));
		pipe.emplace(process->take_input());
		ASSERT_TRUE(pipe->push(first));
		auto output = std::make_shared<sidecar_stdout::SidecarStdout>(process->take_output());
		ASSERT_EQ(output->first_line(10s).kind, sidecar_stdout::SidecarStdout::FirstLine::Kind::Line);
		std::move(*output).follow(
		    reading.context(), [] {}, [slot = pipe->role_slot()](RoleId role) { slot->set(role); });
	}
	// Runs before the members are destroyed, so the server is ended while its process object still
	// exists. The process is absent if the start did not get that far.
	~FollowingServer() override {
		if (process) {
			process_tree::kill_tree(*process);
		}
	}

	testing::FakeTool fake;
	std::optional<command::ChildProcess> process;
	std::optional<TokenPipe> pipe;
	testing::LoopThread reading;
};

TEST_F(FollowingServer, ARoleSwitchWaitsUntilTheServerFollows) {
	start(nlohmann::json::object(), token_of("first", std::chrono::system_clock::now() + 3600s, 3));
	auto session = SessionHandle::kept_current(
	    {"work", token_of("first", std::chrono::system_clock::now() + 3600s, 3),
	     testing::quick_deps(
	         std::make_shared<session::session_cli::TolvaneSessionCli>(testing::test_calls()),
	         [] { return std::chrono::system_clock::now(); },
	         [] { return std::optional<session::session_index_file::IndexStamp>(); })},
	    std::nullopt, [](auto &, auto &) {}, [](auto &, auto) {}, [](auto &, auto) {});
	// The slot took role 3 from the first token, so a wait of zero is enough.
	EXPECT_TRUE(pipe->hand_current_in_role(session, *RoleId::of(3), 0s)) << "it started in that role";

	auto switched = session.switch_role(*RoleId::of(9));
	ASSERT_TRUE(std::holds_alternative<session::kept_session::RoleSwitch>(switched));
	// A wait far beyond the server's answer: a handing that missed the server's word would return only there.
	const auto wait = 60s;
	const auto start = std::chrono::steady_clock::now();
	// The new token goes to the server, whose report reaches the slot on the reading thread and
	// wakes this call.
	Outcome<Done> followed = pipe->hand_current_in_role(session, *RoleId::of(9), wait);
	EXPECT_TRUE(followed) << followed.failure();
	EXPECT_LT(std::chrono::steady_clock::now() - start, wait) << "the handing waited out its wait, not the word";
	session.stop_keeping();
}

TEST_F(FollowingServer, ARoleSwitchTheServerDoesNotFollowSaysSoAfterTheWait) {
	start({{"ignore_roles", true}}, token_of("first", std::chrono::system_clock::now() + 3600s, 3));
	auto cli = std::make_shared<testing::ScriptedCli>();
	SessionHandle session = kept(cli, token_of("first", std::chrono::system_clock::now() + 3600s, 3));
	// Queued before the switch, which asks the CLI for a token in the new role.
	cli->then_answer(token_of("in-nine", std::chrono::system_clock::now() + 3600s, 9));
	ASSERT_TRUE(std::holds_alternative<session::kept_session::RoleSwitch>(session.switch_role(*RoleId::of(9))));
	const auto start = std::chrono::steady_clock::now();
	Outcome<Done> followed = pipe->hand_current_in_role(session, *RoleId::of(9), 2s);
	const auto took = std::chrono::steady_clock::now() - start;
	ASSERT_FALSE(followed);
	EXPECT_EQ(followed.failure(), "it said nothing within 2 s");
	// A failure that came early would mean the wait was cut short, so the time is checked as well
	// as the text.
	EXPECT_GE(took, 2s);
	std::vector<std::string> handed;
	// Three records are due: the call, which has no token, and the two tokens. They are awaited
	// because the fake writes them in its own time. The second token shows up even though the role
	// was not followed, so the failure concerns the missing report and not the delivery.
	for (const nlohmann::json &record : fake.await_records(3)) {
		if (record.contains("token")) {
			handed.push_back(record["token"]["access_token"]);
		}
	}
	EXPECT_EQ(handed, (std::vector<std::string> {"first", "in-nine"}));
	session.stop_keeping();
}

} // namespace
} // namespace tolvane::token_pipe
