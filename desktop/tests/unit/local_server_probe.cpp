// Starts the fake tool's local server as the program does, prints its process group, then exits: with "stop" the
// way the program's exit handler does, with "abrupt" without any clean-up at all. With "killed" the server is
// started on a worker thread that ends at once, an `auth desktop-token` call is left running on another, and the
// probe waits to be killed.

#include "loop_thread.h"
#include "process/bundled.h"
#include "session/desktop_calls.h"
#include "session/session_cli.h"
#include "supervision/sidecar.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace tolvane;

int main(int argc, char **argv) {
	if (argc != 3) {
		return 2;
	}
	std::signal(SIGPIPE, SIG_IGN);
	tolvane_cli::TolvaneCli cli;
	cli.source = tolvane_cli::CliSource {tolvane_cli::File {argv[1]}};
	bundled::store(cli);
	auto gate = launch_gate::LaunchGate::create();
	server_state::ServerState server(gate);
	session::access_token::AccessToken token {"probe", std::nullopt, std::nullopt,
	                                          std::chrono::system_clock::now() + std::chrono::hours(1)};
	std::optional<Outcome<server_state::Sidecar>> launched;
	std::thread([&] {
		launched = sidecar::spawn_sidecar({"work", token,
		                                   [] {
		                                   }},
		                                  testing::reading_loop(), [](const std::string &) {});
	}).join();
	Outcome<server_state::Sidecar> &started = *launched;
	if (!started) {
		std::fprintf(stderr, "%s\n", started.failure().c_str());
		return 1;
	}
	std::printf("%d\n", static_cast<int>(started.value().child->child.pid()));
	std::fflush(stdout);
	if (std::strcmp(argv[2], "abrupt") == 0) {
		_exit(0);
	}
	if (std::strcmp(argv[2], "killed") == 0) {
		session::session_cli::TolvaneSessionCli cli(session::desktop_calls::DesktopCalls {
		    gate, [](const std::string &) {}, session::desktop_children::DesktopChildren::create(),
		    testing::reading_loop()});
		std::thread([&cli] { cli.token("work", false, std::nullopt); }).detach();
		for (;;) {
			::pause();
		}
	}
	server.stop();
	return 0;
}
