// A token the program holds never reaches the desktop log, a failure text or an event, whatever the tool repeats
// it in: its standard error, a banner instead of the handshake, an "Error: " line, a short call's refusal.

#include "local_server_fixtures.h"
#include "loop_thread.h"
#include "process/child.h"
#include "session/session_cli.h"
#include "supervision/sidecar.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tolvane {
namespace {

using testing::hour_token;

// The access token the tool hands the program and the program hands the local server.
const std::string HELD = "held-token-7f3a9c";

std::string token_line_of(const std::string &text) {
	return nlohmann::json {{"access_token", text}, {"expires_at", 4e9}}.dump();
}

enum class Call { Serve, Token, Short };

struct LeakCase {
	const char *name;
	Call call;
	nlohmann::json behaviour;
};

void PrintTo(const LeakCase &c, std::ostream *out) {
	*out << c.name;
}

class ToolOutput : public ::testing::TestWithParam<LeakCase> {
protected:
	// Notes go to app.log through the program's log, as its recorder writes them.
	logs::NoteSink logged() {
		return logs::recorder(test.app.log);
	}
	session::session_cli::TolvaneSessionCli cli() {
		return session::session_cli::TolvaneSessionCli(
		    {test.app.gate, logged(), session::desktop_children::DesktopChildren::create(), testing::reading_loop()});
	}
	std::string app_log() {
		std::ifstream file(test.app.log->log_files().app_log());
		std::stringstream text;
		text << file.rdbuf();
		return text.str();
	}
	// The failure text of the call, empty when it succeeded.
	std::string run(Call call) {
		switch (call) {
		case Call::Serve: {
			Outcome<server_state::Sidecar> started = sidecar::spawn_sidecar({"work", hour_token(HELD),
			                                                                 [] {
			                                                                 }},
			                                                                testing::reading_loop(), logged());
			return started ? std::string() : started.failure();
		}
		case Call::Token: {
			auto answer = cli().token("work", false, std::nullopt);
			const auto *failure = std::get_if<session::session_cli::SessionFailure>(&answer);
			return failure ? failure->to_json().dump() : std::string();
		}
		case Call::Short: {
			Outcome<child::Output> output =
			    child::succeeded(test.app.gate, {"auth", "rename", "a", "b"}, "tolvane auth rename");
			return output ? std::string() : output.failure();
		}
		}
		return std::string();
	}
	testing::TestApp test;
};

TEST_P(ToolOutput, NeverShowsTheHeldToken) {
	// The program holds the token once the tool has answered it, as a kept session does.
	test.fake.script({{"calls", {{"auth desktop-token", {{"lines", nlohmann::json::array({token_line_of(HELD)})}}}}}});
	const std::string first = run(Call::Token);
	ASSERT_TRUE(first.empty()) << first;

	test.fake.script({{"calls",
	                   {{GetParam().call == Call::Serve   ? "app serve"
	                     : GetParam().call == Call::Token ? "auth desktop-token"
	                                                      : "auth rename",
	                     GetParam().behaviour}}}});
	const std::string failure = run(GetParam().call);
	// A running server's standard error reaches the log from its reader thread, possibly after the call returned.
	std::string log;
	testing::await_written(
	    test.app.log->log_directory(),
	    [&] {
		    log = app_log();
		    return (failure + log).find("REDACTED") != std::string::npos;
	    },
	    std::chrono::seconds(10));
	EXPECT_EQ(failure.find(HELD), std::string::npos) << failure;
	EXPECT_EQ(log.find(HELD), std::string::npos) << log;
	EXPECT_NE((failure + log).find("REDACTED"), std::string::npos) << "the tool's words were shown, without the token";
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, ToolOutput,
    ::testing::Values(
        LeakCase {"ServerStandardErrorBeforeItExits",
                  Call::Serve,
                  {{"exit_early", true}, {"stderr", "Error: could not use " + HELD + "\n"}, {"exit", 1}}},
        LeakCase {"ServerStandardErrorWhileItRuns", Call::Serve, {{"stderr", "took " + HELD + "\n"}}},
        LeakCase {"ServerBannerInsteadOfTheHandshake", Call::Serve, {{"banner", "starting with " + HELD}}},
        LeakCase {"ServerBannerWithTheTokenAsJson",
                  Call::Serve,
                  {{"banner", "warning {\"access_token\": \"" + HELD + "\"}"}}},
        LeakCase {"TokenCallStandardErrorBesideItsAnswer",
                  Call::Token,
                  {{"lines", nlohmann::json::array({token_line_of(HELD)})}, {"stderr", "issued " + HELD + "\n"}}},
        LeakCase {"TokenCallErrorLineOnStandardError",
                  Call::Token,
                  {{"lines", nlohmann::json::array()}, {"stderr", "Error: " + HELD + " was revoked\n"}, {"exit", 1}}},
        LeakCase {"TokenCallAnswerThatIsNoTokenLine",
                  Call::Token,
                  {{"lines", nlohmann::json::array({"{\"access_token\": \"" + HELD + "\"}"})},
                   {"stderr", "Error: Bearer " + HELD + "\n"}}},
        LeakCase {
            "ShortCallRefusal", Call::Short, {{"stderr", "Error: token: " + HELD + " is not valid\n"}, {"exit", 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Secrets, AFailedRestartTellsThePageWithoutTheToken) {
	testing::TestApp test;
	auto session = test.kept("work", hour_token(HELD));
	server_state::Sidecar server = test.launched("work", hour_token(HELD));
	const int pgid = server.child->child.pid();
	ASSERT_TRUE(test.app.server->install(test.app.server->bump_generation(), std::move(server), session));
	test.fake.script({{"calls", {{"app serve", {{"banner", "refusing " + HELD}}}}}});
	::kill(-pgid, SIGKILL);
	sidecar::Supervisor supervisor(test.app.supervision());
	testing::await_exit(*test.app.server);
	supervisor.poll();
	const std::string failed = test.events->seen().back();
	EXPECT_EQ(failed.rfind("sidecar-failed \"unexpected handshake", 0), 0u) << failed;
	EXPECT_EQ(failed.find(HELD), std::string::npos) << failed;
}

} // namespace
} // namespace tolvane
