/*
 * Calls the local server's commands the way the page does and checks both ends: the text each call
 * settles with, and the HTTP requests a fake server wrote down. The fixture starts the fake tool's
 * server with a script that shapes its answers, and the tests read its records back afterwards. A
 * script can be replaced while the server runs, so one test can go through several answers. The
 * later fixture tests cover the paths around a request: a redirect, a proxy in the environment, no
 * server at all, a dropped connection and the update gate. Two plain tests at the end check the
 * answer reader and the query encoder without a server.
 */
#include "commands/server_request.h"
#include "local_server_fixtures.h"
#include "page_calls.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tolvane::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestApp;

// The page's calls of the commands the local server answers, against the fake tool's running server.
class ServerBacked : public ::testing::Test {
protected:
	// Installs a launched server under a freshly bumped generation, after the script is in place,
	// so that the first request already meets it. The kept session and the launched server are
	// given the same token. It returns void because ASSERT_TRUE can only be used in a function
	// that does.
	void start_server(const json &script = json::object()) {
		test.fake.script(script);
		auto session = test.kept("work", testing::hour_token("first", 1));
		ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(),
		                                     test.launched("work", testing::hour_token("first", 1)), session));
		// The port is read from the handshake of the installed server, so it stays 0 in a test
		// that does not call start_server. Tests use it to build the URLs they expect in error
		// texts.
		port = test.app.server->live_handshake()->port;
	}
	// What the fake server received, in order.
	std::vector<json> received() {
		// The fake also records things that are not requests, such as the "dropped" entry awaited
		// further down, so those are filtered out. The list is rebuilt from all records at each
		// call and therefore grows over a test; it does not start afresh after a command.
		std::vector<json> requests;
		for (const json &record : test.fake.records()) {
			if (record.contains("http")) {
				requests.push_back(record["http"]);
			}
		}
		return requests;
	}
	std::string app_log() {
		return testing::file_text(test.app.log->log_files().app_log());
	}

	// The order of these members matters: page is constructed from test.app and desktop, so both
	// must be declared before it, and they outlive it on destruction.
	TestApp test;
	Desktop desktop;
	testing::PageCalls page {test.app, desktop};
	uint16_t port = 0;
};

TEST_F(ServerBacked, EachCommandSendsItsOneRequestAndRelaysTheAnswerUnchanged) {
	start_server();
	// A row with an empty settled text only has its success checked, and a null body means that
	// the request must carry none. The app_url rows pin how an optional argument travels: a null
	// branch is left out of the query, while an empty one is sent as "branch=".
	struct Case {
		const char *command;
		json args;
		const char *method;
		const char *path;
		const char *query;
		// The body is what the server should get, which can differ from the arguments: basedOn
		// arrives as based_on, and a null execution is left out, which gives an empty object.
		json body;
		std::string settled;
	} cases[] = {
	    {"list_all_apps", json::object(), "GET", "/gallery", "", nullptr, R"({"ok":true,"value":{"apps":[]}})"},
	    {"launchpad", json::object(), "GET", "/launchpad", "", nullptr,
	     R"({"ok":true,"value":{"launchpad":{"revision":1,"root":{"kind":"folder","id":"root","name":"","children":[]}},)"
	     R"("limits":{"depth":3,"entries":200,"name":80},"owner":{"name":"Fake User"}}})"},
	    {"save_launchpad",
	     {{"basedOn", 1}, {"root", {{"name", "Mine"}, {"entries", {1, "two", nullptr}}}}},
	     "PUT",
	     "/launchpad",
	     "",
	     {{"based_on", 1}, {"root", {{"entries", {1, "two", nullptr}}, {"name", "Mine"}}}},
	     R"({"ok":true,"value":{"saved":true,"launchpad":{"revision":2,"root":{"entries":[1,"two",null],"name":"Mine"}},)"
	     R"("limits":{"depth":3,"entries":200,"name":80},"owner":{"name":"Fake User"}}})"},
	    {"app_url",
	     {{"project", "sales"}, {"name", "q&a board"}},
	     "GET",
	     "/app-url",
	     "project=sales&name=q%26a+board",
	     nullptr,
	     ""},
	    {"app_url",
	     {{"project", "sales"}, {"name", "board"}, {"branch", nullptr}},
	     "GET",
	     "/app-url",
	     "project=sales&name=board",
	     nullptr,
	     ""},
	    {"app_url",
	     {{"project", "sales"}, {"name", "board"}, {"branch", ""}},
	     "GET",
	     "/app-url",
	     "project=sales&name=board&branch=",
	     nullptr,
	     ""},
	    {"app_url",
	     {{"project", "sales"}, {"name", "board"}, {"branch", "fix/ä b"}},
	     "GET",
	     "/app-url",
	     "project=sales&name=board&branch=fix%2F%C3%A4+b",
	     nullptr,
	     ""},
	    {"app_branches",
	     {{"project", "sales"}},
	     "GET",
	     "/app-branches",
	     "project=sales",
	     nullptr,
	     R"({"ok":true,"value":{"branches":[{"name":"main","belongs_to":null}]}})"},
	    {"app_readme",
	     {{"project", "sales"}},
	     "GET",
	     "/app-readme",
	     "project=sales",
	     nullptr,
	     R"({"ok":true,"value":{"readme":null}})"},
	    {"app_thumbnail",
	     {{"project", "sales"}, {"name", "board"}},
	     "GET",
	     "/app-thumbnail",
	     "project=sales&name=board",
	     nullptr,
	     R"({"ok":true,"value":{"thumbnail":null}})"},
	    {"local_settings", json::object(), "GET", "/settings", "", nullptr,
	     R"({"ok":true,"value":{"cache":true,"execution":true,"allowed":{"cache":true,"execution":true},"policy_known":true}})"},
	    {"set_local_settings",
	     {{"cache", false}},
	     "PUT",
	     "/settings",
	     "",
	     {{"cache", false}},
	     R"({"ok":true,"value":{"cache":false,"execution":true,"allowed":{"cache":true,"execution":true},"policy_known":true}})"},
	    {"set_local_settings", {{"execution", nullptr}}, "PUT", "/settings", "", json::object(), ""},
	    {"current_user", json::object(), "GET", "/user", "", nullptr,
	     R"({"ok":true,"value":{"user":{"name":"Fake User","initials":"FU"}}})"},
	    {"list_roles", json::object(), "GET", "/roles", "", nullptr,
	     R"({"ok":true,"value":{"roles":[{"id":1,"name":"analyst"},{"id":2,"name":"admin"}],"current_role_id":1}})"},
	    {"create_project",
	     {{"name", "sales"}},
	     "POST",
	     "/projects",
	     "",
	     {{"name", "sales"}},
	     R"({"ok":true,"value":{"project":{"name":"sales"}}})"},
	    {"create_project",
	     {{"name", "sales"}, {"description", ""}},
	     "POST",
	     "/projects",
	     "",
	     {{"name", "sales"}, {"description", ""}},
	     ""},
	    {"list_projects", json::object(), "GET", "/projects", "", nullptr, R"({"ok":true,"value":{"projects":[]}})"},
	};
	// Counts the requests already checked, since the fake's records add up over the loop.
	size_t seen = 0;
	for (const Case &c : cases) {
		std::string settled = page.call(c.command, c.args);
		if (!c.settled.empty()) {
			// The comparison is on text, not on parsed JSON, because the order of keys is part of
			// the promise. In save_launchpad's answer "saved" stands before "launchpad"; parsing
			// into json and dumping again would sort them the other way round.
			EXPECT_EQ(settled, c.settled) << c.command << " " << c.args.dump();
		} else {
			// Searching backwards from position 0 can only match at the very start, so this is a
			// starts-with test.
			EXPECT_EQ(settled.rfind(R"({"ok":true,)", 0), 0u) << settled;
		}
		std::vector<json> requests = received();
		// One command must add exactly one request. For the third row seen is 2, so three requests
		// are expected and the new one is at index 2. The assertion stops the test before a
		// missing request could be indexed.
		ASSERT_EQ(requests.size(), seen + 1) << c.command;
		const json &request = requests[seen++];
		EXPECT_EQ(request["method"], c.method) << c.command;
		EXPECT_EQ(request["path"], c.path) << c.command;
		// The query is compared as it was sent, still encoded, so the escapes and the order of the
		// parameters count: "fix/ä b" must arrive as fix%2F%C3%A4+b, where %C3%A4 are the two
		// UTF-8 bytes of ä.
		EXPECT_EQ(request["raw_query"], c.query) << c.command;
		EXPECT_EQ(request["authorization"], "Bearer fake-control-token") << c.command;
		if (c.body.is_null()) {
			EXPECT_TRUE(request["body"].is_null()) << c.command;
		} else {
			EXPECT_EQ(request["content_type"], "application/json") << c.command;
			// Here both sides are parsed, so the order of keys in the sent body does not matter,
			// unlike in the relayed answer.
			EXPECT_EQ(json::parse(request["body"].get<std::string>()), c.body) << c.command;
		}
	}
}

// The server runs during this test, so a refusal can only come from the arguments. A required key
// that is null counts as missing, just as an absent one does, whereas -1 and 1.5 are present but
// rejected for their value.
TEST_F(ServerBacked, BadArgumentsAreRefusedAndSendNothing) {
	start_server();
	struct Case {
		const char *command;
		json args;
		std::string refusal;
	} cases[] = {
	    {"save_launchpad",
	     {{"root", json::object()}},
	     "invalid args `basedOn` for command `save_launchpad`: missing required key"},
	    {"save_launchpad",
	     {{"basedOn", nullptr}, {"root", json::object()}},
	     "invalid args `basedOn` for command `save_launchpad`: missing required key"},
	    {"save_launchpad",
	     {{"basedOn", -1}, {"root", json::object()}},
	     "invalid args `basedOn` for command `save_launchpad`: expected a whole number that is not negative"},
	    {"save_launchpad",
	     {{"basedOn", 1.5}, {"root", json::object()}},
	     "invalid args `basedOn` for command `save_launchpad`: expected a whole number that is not negative"},
	    {"save_launchpad", {{"basedOn", 1}}, "invalid args `root` for command `save_launchpad`: missing required key"},
	    {"app_url", {{"name", "board"}}, "invalid args `project` for command `app_url`: missing required key"},
	    {"app_url",
	     {{"project", "p"}, {"name", "n"}, {"branch", 3}},
	     "invalid args `branch` for command `app_url`: expected a string"},
	    {"set_local_settings",
	     {{"cache", "yes"}},
	     "invalid args `cache` for command `set_local_settings`: expected a boolean"},
	    {"create_project",
	     {{"description", "d"}},
	     "invalid args `name` for command `create_project`: missing required key"},
	};
	for (const Case &c : cases) {
		// A refused call settles with its own "refused: " text instead of an object with
		// "ok":false, so a page can tell a bad call from a failed one.
		EXPECT_EQ(page.call(c.command, c.args), "refused: " + c.refusal) << c.command << " " << c.args.dump();
	}
	// One check after the loop is enough: records add up, so a request sent by any row would still
	// be listed here.
	EXPECT_TRUE(received().empty());
}

// The rows fix the order in which an answer is judged. A body that is not JSON gives the decoding
// error whatever the status, even 502 or 204. With readable JSON, a failure status gives the
// body's "error" if that is a string, and "request failed" if it is a number or the body is an
// array. With status 200 an "error" key is plain data and is relayed, and a JSON null is a valid
// value.
TEST_F(ServerBacked, TheServersFailuresBecomeTheirTexts) {
	struct Case {
		json knobs;
		std::string settled;
	} cases[] = {
	    {{{"status", 500}, {"body", {{"error", "the catalog is gone"}}}},
	     R"({"ok":false,"error":"the catalog is gone"})"},
	    {{{"status", 404}, {"body", {{"error", 3}}}}, R"({"ok":false,"error":"request failed"})"},
	    {{{"status", 500}, {"body", json::array()}}, R"({"ok":false,"error":"request failed"})"},
	    {{{"status", 502}, {"raw", "<html>bad gateway</html>"}},
	     R"({"ok":false,"error":"error decoding response body"})"},
	    {{{"status", 204}, {"raw", ""}}, R"({"ok":false,"error":"error decoding response body"})"},
	    {{{"status", 200}, {"raw", "{\"user\": "}}, R"({"ok":false,"error":"error decoding response body"})"},
	    {{{"status", 200}, {"body", nullptr}}, R"({"ok":true,"value":null})"},
	    {{{"status", 200}, {"body", {{"error", "kept"}, {"user", nullptr}}}},
	     R"({"ok":true,"value":{"error":"kept","user":null}})"},
	    {{{"status", 301}, {"body", {{"error", "moved away"}}}}, R"({"ok":false,"error":"moved away"})"},
	};
	start_server();
	for (const Case &c : cases) {
		// Only the script changes between rows; the same server keeps running and answers the next
		// request by the new knobs.
		test.fake.script({{"http", {{"GET /user", c.knobs}}}});
		EXPECT_EQ(page.call("current_user"), c.settled) << c.knobs.dump();
	}
	// An answer with a failure status still reached the server, so none of these rows may leave
	// the note kept for broken connections.
	EXPECT_EQ(app_log().find("did not reach the server"), std::string::npos) << app_log();
}

TEST_F(ServerBacked, ARedirectIsAFailedAnswerAndIsNotFollowed) {
	start_server();
	// The target is a path on the same fake server, so a client that followed the redirect would
	// show up as a second recorded request. The port is known only once the server runs, which is
	// why the script is set after the start.
	const std::string elsewhere = "http://127.0.0.1:" + std::to_string(port) + "/roles";
	test.fake.script({{"http", {{"GET /user", {{"redirect", elsewhere}}}}}});
	EXPECT_EQ(page.call("current_user"), R"({"ok":false,"error":"request failed"})");
	std::vector<json> requests = received();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0]["path"], "/user");
}

// A listener that takes connections and never answers, standing for a proxy the environment names.
class SilentListener {
public:
	SilentListener() {
		// The socket is non-blocking so that accept in was_reached returns at once when nobody has
		// connected, where it would otherwise hang the test.
		fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		// The zeroed address leaves the port at 0, which lets the kernel pick a free one.
		// getsockname then reads the chosen port back.
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
		::listen(fd_, 4);
		socklen_t size = sizeof address;
		::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
		port_ = ntohs(address.sin_port);
	}
	~SilentListener() {
		::close(fd_);
	}
	uint16_t port() const {
		return port_;
	}
	// The kernel completes connections into the listen queue without any accept, so one made
	// earlier is still found here. Ask after the call under test; a true answer takes one
	// connection off the queue.
	bool was_reached() const {
		int connection = ::accept(fd_, nullptr, nullptr);
		if (connection < 0) {
			return false;
		}
		::close(connection);
		return true;
	}

private:
	int fd_ = -1;
	uint16_t port_ = 0;
};

TEST_F(ServerBacked, TheControlTokenNeverGoesThroughAProxy) {
	start_server();
	SilentListener proxy;
	const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
	// The variables are set after the server has started and stay set just for the one call. Both
	// spellings are covered because HTTP clients differ in which one they read.
	g_setenv("http_proxy", address.c_str(), TRUE);
	g_setenv("HTTP_PROXY", address.c_str(), TRUE);
	g_setenv("no_proxy", "", TRUE);
	std::string settled = page.call("current_user", json::object(), 5s);
	// The environment belongs to the whole process, so the variables are removed before the
	// checks, and tests that run later do not see them.
	g_unsetenv("http_proxy");
	g_unsetenv("HTTP_PROXY");
	g_unsetenv("no_proxy");
	EXPECT_EQ(settled, R"({"ok":true,"value":{"user":{"name":"Fake User","initials":"FU"}}})");
	EXPECT_FALSE(proxy.was_reached());
	EXPECT_EQ(received().size(), 1u);
}

// start_server is left out on purpose: each command must settle with an error of its own instead
// of waiting or trying a connection.
TEST_F(ServerBacked, WithoutARunningServerNothingIsSent) {
	for (const char *command :
	     {"list_all_apps", "launchpad", "local_settings", "current_user", "list_roles", "list_projects"}) {
		EXPECT_EQ(page.call(command), R"({"ok":false,"error":"server not started"})") << command;
	}
	// The fragment is shorter than the logged wording, so any note about reaching the server would
	// be caught.
	EXPECT_EQ(app_log().find("reach"), std::string::npos) << app_log();
}

TEST_F(ServerBacked, ABrokenConnectionIsNotedWithItsPath) {
	start_server({{"http", {{"GET /gallery", {{"drop", true}}}}}});
	// The page's error and the log's note share this text with the full URL, while the note itself
	// starts with the path alone.
	const std::string text = "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/gallery)";
	EXPECT_EQ(page.call("list_all_apps"), R"({"ok":false,"error":")" + text + R"("})");
	EXPECT_NE(app_log().find("] /gallery did not reach the server: " + text + "\n"), std::string::npos) << app_log();
}

TEST_F(ServerBacked, WhileAnUpdateInstallsRequestsWaitForTheGateToReopen) {
	start_server();
	test.app.gate->close();
	testing::PageCalls::Pending pending = page.begin("list_roles");
	// A waiting count of 1 shows that the request is parked at the gate. Without this wait the
	// next two checks could pass merely because the loop had not run yet.
	ASSERT_TRUE(testing::run_loop_until([&] { return test.app.gate->waiting() == 1; }));
	// Dereferencing pending gives the optional answer, so this checks that the call has not
	// settled yet.
	EXPECT_FALSE(*pending);
	EXPECT_TRUE(received().empty());
	test.app.gate->reopen();
	ASSERT_TRUE(testing::run_loop_until([&] { return pending->has_value(); }));
	EXPECT_EQ(received().size(), 1u);
}

TEST_F(ServerBacked, ARefusalDuringAnUpdateIsGivenBackOnceTheGateReopens) {
	// This file is the signal to the fake server: it holds the request and drops the connection
	// once the file contains "closed".
	const std::filesystem::path closed = test.folder.path() / "gate";
	start_server(
	    {{"http",
	      {{"GET /gallery", {{"drop", true}, {"after_text", {{"file", closed.string()}, {"text", "closed"}}}}}}}});
	// The steps below must keep their order. Closing the gate before the request is recorded would
	// park it unsent, as in the test above; writing the file before the gate closes could let the
	// failure settle as an ordinary one.
	testing::PageCalls::Pending pending = page.begin("list_all_apps");
	// The gate closes once the request has left and before the server drops it: its failure is held for the update.
	ASSERT_TRUE(testing::run_loop_until([&] { return received().size() == 1; }, 10s, test.fake.folder()));
	test.app.gate->close();
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file, so the text is there for the server to read.
	std::ofstream(closed) << "closed";
	ASSERT_TRUE(testing::run_loop_until(
	    [&] {
		    // The records are read once into a local so that both iterators below belong to the
		    // same vector.
		    const std::vector<json> records = test.fake.records();
		    return std::any_of(records.begin(), records.end(),
		                       [](const json &record) { return record.contains("dropped"); });
	    },
	    10s, test.fake.folder()));
	// The dropped request's answer comes back on the loop, which then waits for the gate with it.
	ASSERT_TRUE(testing::run_loop_until([&] { return test.app.gate->waiting() == 1; }));
	EXPECT_FALSE(*pending);
	test.app.gate->reopen();
	ASSERT_TRUE(testing::run_loop_until([&] { return pending->has_value(); }));
	// The note differs from the usual "did not reach the server" because the failure fell into an
	// update.
	EXPECT_NE(app_log().find("] /gallery was cut off by an update that did not install: error sending request"),
	          std::string::npos)
	    << app_log();
}

TEST(ServerRequest, AResultIsRelayedAsItsTextWithoutTheBlanksBetweenTokens) {
	struct Case {
		unsigned status;
		std::string body;
		std::optional<std::string> value;
		const char *failure;
	} cases[] = {
	    {200, "{\"apps\": [ {\"name\" : \"a b\"},\n\t{\"name\": \"say \\\"hi\\\" \\\\\"} ] }\r\n",
	     R"({"apps":[{"name":"a b"},{"name":"say \"hi\" \\"}]})", ""},
	    {200, "\xEF\xBB\xBF[1, 2.50, \"\\u00e4 \\/\"]", R"([1,2.50,"\u00e4 \/"])", ""},
	    {204, " null ", "null", ""},
	    {200, "{\"apps\": [", std::nullopt, "error decoding response body"},
	    {200, "\"\xC3\x28\"", std::nullopt, "error decoding response body"},
	    {500, "{\"error\": \"no such app\"}", std::nullopt, "no such app"},
	};
	for (const Case &c : cases) {
		server_request::Forwarded forwarded = server_request::read_answer(c.status, c.body);
		EXPECT_EQ(forwarded.value, c.value) << c.body;
		// A result leaves the failure text empty, and a failure leaves the value unset, so both
		// sides are checked in each row.
		EXPECT_EQ(forwarded.failure, c.failure) << c.body;
	}
}

TEST(ServerRequest, QueriesAreFormEncodedInOrder) {
	struct Case {
		// A query is a list of pairs, not a map, so the order given is kept and a key may appear
		// twice, as b does in the third row. In form encoding a space becomes "+", and of the
		// marks in the last row "*", "-", "." and "_" stay, while "~" and "!" are escaped.
		server_request::Query query;
		const char *encoded;
	} cases[] = {
	    {{}, ""},
	    {{{"project", "a b&c=d"}}, "project=a+b%26c%3Dd"},
	    {{{"b", "2"}, {"a", "1"}, {"b", ""}}, "b=2&a=1&b="},
	    {{{"k~y", "*-._!"}}, "k%7Ey=*-._%21"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(server_request::encoded_query(c.query), c.encoded);
	}
}

} // namespace
} // namespace tolvane::commands
