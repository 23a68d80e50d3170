/*
 * Checks the path from a server's first output line to what the page is told of it. The line is
 * parsed into a RawHandshake, or refused with a fixed sentence, and Handshake::of then reduces it
 * to the page's JSON, without the control token. The first tests feed literal lines to these
 * parsers and to the reader of followed roles. The last two start the fake server through
 * StartedServer and read its first line within a bound; the very last then follows the later
 * output on a GLib context.
 */
#include "common/text.h"
#include "fake_tool.h"
#include "process/child.h"
#include "process/process_tree.h"
#include "runtime/loop.h"
#include "supervision/server_state.h"
#include "supervision/sidecar_stdout.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tolvane::server_state {
namespace {

using namespace std::chrono_literals;
using sidecar_stdout::SidecarStdout;

// The page test below expects these exact values. They differ from key to key, so a mix-up of two
// keys shows.
const std::string ALL_KEYS =
    R"({"knowledge":"/k","extension":"/e","spill":"/s","cache":"/c","log":"/l","profile":"p","catalog":"cat",)"
    R"("endpoint":"https://svc","control_token":"ct","port":8080,"other":{"x":[1,2]},"more":null})";

// Refusals are compared whole, so their wording is fixed here. `{"port":1}` lacks two required
// keys and must name `control_token`, which settles the one reported first. A line whose first
// character after white space is a brace is not quoted, as it may carry the control token.
TEST(RawHandshake, AcceptsValidLinesAndRefusesMalformedOnes) {
	struct Case {
		const char *name;
		std::string line;
		std::string refusal; // empty when accepted
	};
	// 1 << 20 is 1048576 bytes. This banner stays out of the table because just the start of its
	// message is fixed.
	const std::string huge_banner(1 << 20, 'B');
	const Case cases[] = {
	    {"all ten keys in any order, others ignored", ALL_KEYS, ""},
	    {"only the required keys", R"({"port":0,"control_token":"ct","endpoint":"e"})", ""},
	    {"nulls for the optional keys", R"({"port":1,"control_token":"ct","endpoint":"e","log":null,"cache":null})",
	     ""},
	    {"an unknown key may repeat", R"({"port":1,"control_token":"ct","endpoint":"e","x":1,"x":2})", ""},
	    {"port 65536", R"({"port":65536,"control_token":"ct","endpoint":"e"})",
	     "unexpected handshake: `port` is not a whole number from 0 to 65535"},
	    {"port -1", R"({"port":-1,"control_token":"ct","endpoint":"e"})",
	     "unexpected handshake: `port` is not a whole number from 0 to 65535"},
	    {"port 8080.5", R"({"port":8080.5,"control_token":"ct","endpoint":"e"})",
	     "unexpected handshake: `port` is not a whole number from 0 to 65535"},
	    {"port as text", R"({"port":"8080","control_token":"ct","endpoint":"e"})",
	     "unexpected handshake: `port` is not a whole number from 0 to 65535"},
	    {"port repeated", R"({"port":1,"port":2,"control_token":"ct","endpoint":"e"})",
	     "unexpected handshake: the key `port` occurs twice"},
	    {"cache repeated", R"({"port":1,"control_token":"ct","endpoint":"e","cache":"a","cache":"b"})",
	     "unexpected handshake: the key `cache` occurs twice"},
	    {"no port", R"({"control_token":"ct","endpoint":"e"})", "unexpected handshake: missing key `port`"},
	    {"no control token", R"({"port":1,"endpoint":"e"})", "unexpected handshake: missing key `control_token`"},
	    {"no endpoint", R"({"port":1,"control_token":"ct"})", "unexpected handshake: missing key `endpoint`"},
	    {"endpoint null", R"({"port":1,"control_token":"ct","endpoint":null})",
	     "unexpected handshake: `endpoint` is null, expected a string"},
	    {"catalog a number", R"({"port":1,"control_token":"ct","endpoint":"e","catalog":3})",
	     "unexpected handshake: `catalog` is number, expected a string or null"},
	    {"knowledge a list", R"({"port":1,"control_token":"ct","endpoint":"e","knowledge":[]})",
	     "unexpected handshake: `knowledge` is array, expected a string or null"},
	    {"an array is quoted: it does not begin with a brace", R"([1])",
	     "unexpected handshake \"[1]\": expected an object, found array"},
	    {"leading white space keeps the object form", "  \t{\"port\":1}",
	     "unexpected handshake: missing key `control_token`"},
	    {"a banner is quoted", "Starting Tolvane \"app\"...",
	     "unexpected handshake \"Starting Tolvane \\\"app\\\"...\": parse error at line 1, column 1: syntax error "
	     "while parsing value - invalid literal"},
	    {"a number is no object", "42", "unexpected handshake \"42\": expected an object, found number"},
	};
	for (const Case &c : cases) {
		Outcome<RawHandshake> parsed = RawHandshake::parse(c.line);
		if (c.refusal.empty()) {
			EXPECT_TRUE(parsed) << c.name << ": " << (parsed ? "" : parsed.failure());
		} else {
			ASSERT_FALSE(parsed) << c.name;
			EXPECT_EQ(parsed.failure(), c.refusal) << c.name;
		}
	}
	Outcome<RawHandshake> banner = RawHandshake::parse(huge_banner);
	ASSERT_FALSE(banner);
	// rfind from position 0 can match nowhere but at the start, so this asks whether the message
	// begins with the text.
	EXPECT_EQ(banner.failure().rfind("unexpected handshake \"BBBB", 0), 0u);
}

TEST(RawHandshake, NeverQuotesTheControlTokenOfAMalformedLine) {
	// The token's line is broken in three ways: a raw control character inside the string, an end
	// in the middle of it, and text after the closing brace. A message repeating the input near
	// the error could show the token.
	for (const char *line : {"{\"port\":1,\"control_token\":\"very-secret\x01\",\"endpoint\":\"e\"}",
	                         "{\"port\":1,\"control_token\":\"very-secret",
	                         "{\"port\":1,\"control_token\":\"very-secret\",\"endpoint\":\"e\"} trailing"}) {
		Outcome<RawHandshake> parsed = RawHandshake::parse(line);
		ASSERT_FALSE(parsed);
		// The colon straight after `handshake` marks the form without a quote; the quoted form has
		// a space and a quotation mark there.
		EXPECT_EQ(parsed.failure().rfind("unexpected handshake: ", 0), 0u) << parsed.failure();
		EXPECT_EQ(parsed.failure().find("very-secret"), std::string::npos) << parsed.failure();
	}
	Outcome<RawHandshake> banner = RawHandshake::parse("Error: bad token=very-secret");
	ASSERT_FALSE(banner);
	EXPECT_EQ(banner.failure().find("very-secret"), std::string::npos) << banner.failure();
}

// The JSON is compared as text, so the order of its keys counts too. Of the locations just `log`
// goes through; the knowledge, extension, spill and cache paths are left out.
TEST(Handshake, KeepsTheControlTokenAndLocationsFromThePage) {
	Outcome<RawHandshake> raw = RawHandshake::parse(ALL_KEYS);
	ASSERT_TRUE(raw);
	EXPECT_EQ(raw.value().control_token, "ct");
	EXPECT_EQ(raw.value().locations.cache, "/c");
	EXPECT_EQ(raw.value().locations.knowledge, "/k");
	EXPECT_EQ(Handshake::of(raw.value()).json(),
	          R"({"base_url":"http://127.0.0.1:8080","port":8080,"catalog":"cat","log":"/l","endpoint":"https://svc",)"
	          R"("profile":"p"})");

	struct Case {
		const char *line;
		const char *json;
	};
	// Optional keys that are absent, or given as null like `profile` in the second line, must come
	// out as null rather than be dropped.
	const Case cases[] = {
	    {R"({"port":8,"control_token":"ct","endpoint":"e"})",
	     R"({"base_url":"http://127.0.0.1:8","port":8,"catalog":null,"log":null,"endpoint":"e","profile":null})"},
	    {R"({"port":0,"control_token":"ct","endpoint":"e","profile":null})",
	     R"({"base_url":"http://127.0.0.1:0","port":0,"catalog":null,"log":null,"endpoint":"e","profile":null})"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Handshake::of(RawHandshake::parse(c.line).value()).json(), c.json);
	}
}

TEST(FollowedRole, ReadsOnlyThePlainDecimalRoleLine) {
	struct Case {
		const char *line;
		std::optional<uint32_t> role;
	};
	// Roles run from 1 to 2147483647, which is 2^31 - 1; 99999999999 does not fit 32 bits and must
	// not wrap round into that range. The match is on exact text: a space after the colon or the
	// other key order is refused, though both are valid JSON.
	const Case cases[] = {
	    {R"({"event":"role_followed","role_id":12})", 12u},
	    {R"({"event":"role_followed","role_id":2147483647})", 2147483647u},
	    {R"({"event":"role_followed","role_id":0})", std::nullopt},
	    {R"({"event":"role_followed","role_id":007})", std::nullopt},
	    {R"({"event":"role_followed","role_id":+12})", std::nullopt},
	    {R"({"event":"role_followed","role_id":-3})", std::nullopt},
	    {R"({"event":"role_followed","role_id":2147483648})", std::nullopt},
	    {R"({"event":"role_followed","role_id":99999999999})", std::nullopt},
	    {R"({"event":"role_followed","role_id":12.0})", std::nullopt},
	    {R"({"event":"role_followed","role_id": 12})", std::nullopt},
	    {R"({"event":"role_followed","role_id":})", std::nullopt},
	    {R"({"role_id":12,"event":"role_followed"})", std::nullopt},
	};
	for (const Case &c : cases) {
		std::optional<session::role_id::RoleId> role = SidecarStdout::followed_role(c.line);
		EXPECT_EQ(role ? std::optional<uint32_t>(role->value()) : std::nullopt, c.role) << c.line;
	}
}

// The fake's local server, started with its standard streams as pipes and handed a first token.
struct StartedServer {
	explicit StartedServer(const nlohmann::json &behaviour, const testing::FakeTool &fake) {
		// The script has to be in place before the process starts, or the fake could start without
		// this behaviour.
		fake.script({{"calls", {{"app serve", behaviour}}}});
		process.emplace(testing::start_server("work"));
		input = process->take_input();
		std::string first = R"({"access_token":"first","expires_at":1e10})"
		                    "\n";
		EXPECT_EQ(::write(input.get(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
		UniqueFd taken = process->take_output();
		// The move below gives the descriptor to SidecarStdout. The number kept here owns nothing
		// and is good for polling just as long as `output` holds the descriptor.
		output_fd = taken.get();
		output.emplace(std::move(taken));
	}
	~StartedServer() {
		// Also runs when a failed ASSERT leaves the test early, so no server stays behind. In the
		// last test it is a second call on the same process.
		process_tree::kill_tree(*process);
	}
	// Whether the server wrote something or closed its output, waiting at most ten seconds.
	bool wrote_or_ended() const {
		// poll reports a hang-up even when POLLIN alone is asked for, so a silent exit counts too.
		// A timeout gives 0 and an error -1, both false. Nothing is read here, so first_line still
		// gets the bytes.
		pollfd watched {output_fd, POLLIN, 0};
		return ::poll(&watched, 1, 10000) > 0;
	}
	int output_fd = -1;
	std::optional<command::ChildProcess> process;
	UniqueFd input;
	std::optional<SidecarStdout> output;
};

TEST(HandshakeWait, EndsWithAClearSentenceWhenTheLineDoesNotComeInTime) {
	testing::FakeTool fake;
	struct Case {
		const char *name;
		nlohmann::json behaviour;
		SidecarStdout::FirstLine::Kind kind;
		const char *text;
		// Whether the server writes or ends by itself; the bound then runs only once it did, since a loaded
		// machine may take longer than the bound to start it.
		bool acts = true;
	};
	// The NUL case states its length, 10, because a plain literal would be cut at the NUL. The
	// banner keeps its newline: first_line neither parses nor trims. For the silent server `acts`
	// is false, since wrote_or_ended would wait ten seconds and fail.
	const Case cases[] = {
	    {"a silent server",
	     {{"silent", true}},
	     SidecarStdout::FirstLine::Kind::Failed,
	     "the local server printed no handshake within 1 seconds",
	     false},
	    {"half a line",
	     {{"half_handshake", true}},
	     SidecarStdout::FirstLine::Kind::Failed,
	     "the local server printed only part of its handshake within 1 seconds"},
	    {"a banner line", {{"banner", "Tolvane 1.0"}}, SidecarStdout::FirstLine::Kind::Line, "Tolvane 1.0\n"},
	    {"a NUL in the line",
	     {{"banner", std::string("{\"port\":\0}", 10)}},
	     SidecarStdout::FirstLine::Kind::Failed,
	     "reading handshake: the line contains a NUL byte"},
	    {"an early exit", {{"exit_early", true}, {"exit", 1}}, SidecarStdout::FirstLine::Kind::Ended, ""},
	};
	for (const Case &c : cases) {
		StartedServer server(c.behaviour, fake);
		if (c.acts) {
			ASSERT_TRUE(server.wrote_or_ended()) << c.name;
		}
		// Ends the server should the wait go on 10 s past its bound: then its output ends instead of the wait.
		std::promise<void> answered;
		// No ASSERT may stand between here and the join: it would return with the thread still
		// joinable, which terminates the test program.
		std::thread overdue([pid = server.process->pid(), done = answered.get_future()] {
			if (done.wait_for(11s) == std::future_status::timeout) {
				kill(pid, SIGKILL);
			}
		});
		SidecarStdout::FirstLine first = server.output->first_line(1s);
		answered.set_value();
		// Joined while `server` is in scope, so the thread cannot signal the pid after the server
		// is gone and the number perhaps reused.
		overdue.join();
		EXPECT_EQ(first.kind, c.kind) << c.name;
		EXPECT_EQ(first.text, c.text) << c.name;
	}
}

TEST(HandshakeWait, ReadsAnAnnouncedServersLineAndThenItsEvents) {
	testing::FakeTool fake;
	StartedServer server({{"reject_tokens", {"bad"}}}, fake);
	SidecarStdout::FirstLine first = server.output->first_line(10s);
	ASSERT_EQ(first.kind, SidecarStdout::FirstLine::Kind::Line) << first.text;
	Outcome<RawHandshake> raw = RawHandshake::parse(text::trim(first.text));
	ASSERT_TRUE(raw) << raw.failure();
	EXPECT_EQ(raw.value().profile, "work");

	// `bad` is on the fake's reject list and gives the one rejection; `second` carries role_id 9
	// and gives the role event.
	std::string more = R"({"access_token":"bad","expires_at":1e10})"
	                   "\n"
	                   R"({"access_token":"second","expires_at":1e10,"role_id":9})"
	                   "\n";
	ASSERT_EQ(::write(server.input.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
	server.input.reset();
	int rejected = 0;
	std::vector<uint32_t> roles;
	// A separate context keeps sources of the default one out of this test. The unref gives up the
	// reference from g_main_context_new; `loop` keeps the context alive while `own` is iterated.
	GMainContext *own = g_main_context_new();
	const runtime::Context loop = runtime::hold(own);
	g_main_context_unref(own);
	// follow takes the reader over as an rvalue, so `server.output` is not to be read after this.
	// The callbacks refer to `rejected`, `roles` and `server`, which must outlive the following.
	std::move(*server.output)
	    .follow(
	        loop, [&] { ++rejected; },
	        [&](session::role_id::RoleId role) {
		        roles.push_back(role.value());
		        process_tree::kill_tree(*server.process);
	        });
	// The rejection comes first, the followed role last.
	while (roles.empty()) {
		g_main_context_iteration(own, TRUE);
	}
	// Exactly one, so neither `first` nor `second` may count as rejected.
	EXPECT_EQ(rejected, 1);
	EXPECT_EQ(roles, std::vector<uint32_t> {9});
}

} // namespace
} // namespace tolvane::server_state
