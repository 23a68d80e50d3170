/*
 * Builds an application handle around the fake tool, records what it reports, and offers waits
 * that end on an event instead of a fixed sleep. A TestApp sends its events and notes into two
 * Recorded lists, which other threads may fill while a test reads them. Its sessions and started
 * servers are what a test passes to the server state's install. The free functions then wait for
 * processes to end, so that a test asserts on a settled state.
 */
#include "local_server_fixtures.h"

#include "common/unique_fd.h"
#include "loop_thread.h"
#include "process/process_tree.h"
#include "supervision/sidecar.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane::testing {

using namespace std::chrono_literals;

void Recorded::add(std::string text) {
	std::lock_guard<std::mutex> lock(mutex_);
	texts_.push_back(std::move(text));
	added_.notify_all();
}

std::vector<std::string> Recorded::seen() {
	std::lock_guard<std::mutex> lock(mutex_);
	return texts_;
}

// The predicate runs before the first sleep, so a text added earlier ends the wait at once. A
// time-out is not reported: the caller gets the texts as they stand and must look for its own.
std::vector<std::string> Recorded::await(const std::string &text, std::chrono::milliseconds within) {
	std::unique_lock<std::mutex> lock(mutex_);
	added_.wait_for(lock, within, [&] {
		for (const std::string &seen : texts_) {
			if (seen.rfind(text, 0) == 0) {
				return true;
			}
		}
		return false;
	});
	return texts_;
}

// Compares whole texts, unlike await, which takes a beginning. It searches a copy, so adding
// threads are not held up.
bool Recorded::contains(const std::string &text) {
	std::vector<std::string> texts = seen();
	return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TestApp::TestApp() {
	app.gate = launch_gate::LaunchGate::create();
	app.log = std::make_shared<logs::DesktopLog>(logs::files::LogFiles(folder.path() / "logs" / "apps-server.log"));
	app.server = std::make_shared<server_state::ServerState>(app.gate);
	app.session_deps = quick_deps(
	    std::make_shared<session::session_cli::TolvaneSessionCli>(test_calls()),
	    [] { return std::chrono::system_clock::now(); },
	    [] { return std::optional<session::session_index_file::IndexStamp>(); });
	app.sign_ins = std::make_shared<session::desktop_session::SignInInFlight>();
	app.loop = runtime::hold(g_main_context_default());
	app.blocking = std::make_shared<runtime::BlockingPool>(app.loop, 4);
	// The lambda holds its own reference to the list, so an event that arrives late from another
	// thread still has somewhere to go.
	app.emit = [events = events](const std::string &event, const std::string &payload) {
		events->add(event + " " + payload);
	};
}

logs::NoteSink TestApp::note_sink() {
	return [notes = notes](const std::string &text) {
		notes->add(text);
	};
}

session::kept_session::SessionHandle TestApp::kept(const std::string &profile, AccessToken token) {
	return session::kept_session::SessionHandle::kept_current(
	    {profile, std::move(token), app.session_deps}, std::nullopt, [](auto &, auto &) {}, [](auto &, auto) {},
	    [](auto &, auto) {});
}

server_state::Sidecar TestApp::launched(const std::string &profile, const AccessToken &token) {
	Outcome<server_state::Sidecar> started = sidecar::spawn_sidecar({profile, token,
	                                                                 [] {
	                                                                 }},
	                                                                reading_loop(), note_sink());
	if (!started) {
		// There is no server to return, and gtest's ASSERT macros need a void function, so the
		// reason is reported before the program aborts.
		ADD_FAILURE() << "the fake's server did not start: " << started.failure();
		std::abort();
	}
	return std::move(started.value());
}

AccessToken hour_token(const std::string &text, std::optional<uint32_t> role) {
	return token_of(text, std::chrono::system_clock::now() + 1h, role);
}

bool not_kept(const session::kept_session::SessionHandle &session) {
	return std::holds_alternative<session::kept_session::NotKept>(
	    session.renewed(session::kept_session::RenewalCause::Expiring));
}

void await_exit(server_state::ServerState &server) {
	if (std::optional<UniqueFd> watch = server.exit_watch()) {
		process_tree::exits_within(
		    *watch, [&server] { return server.observe_exit().has_value(); }, 5s);
	}
}

namespace {

// Descriptors that become readable when each process of the group that has not ended (a zombie has) exits.
std::vector<UniqueFd> exits_of_group(int pgid) {
	std::vector<UniqueFd> exits;
	for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos) {
			continue;
		}
		// The command name may itself hold spaces and parentheses, so fields are counted from the
		// last one. A process that vanished since the listing gives an empty line: rfind yields
		// npos, npos + 1 wraps to 0, and the extraction below fails, which skips it.
		std::ifstream stat(entry.path() / "stat");
		std::string line;
		std::getline(stat, line);
		// After the parenthesised command name: the state, the parent and the process group.
		std::istringstream fields(line.substr(line.rfind(')') + 1));
		char state = 0;
		int parent = 0;
		int group = 0;
		// A zombie's descriptor is readable at once, so counting one would keep group_ends
		// spinning until it is reaped.
		if (fields >> state >> parent >> group && group == pgid && state != 'Z') {
			UniqueFd exit(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(name), 0)));
			if (exit.valid()) {
				exits.push_back(std::move(exit));
			}
		}
	}
	return exits;
}

} // namespace

bool group_ends(int pgid) {
	const auto deadline = std::chrono::steady_clock::now() + 5s;
	// The group is scanned again after each wake, since a member may have forked before it exited.
	// All rounds share one deadline.
	for (std::vector<UniqueFd> exits = exits_of_group(pgid); !exits.empty(); exits = exits_of_group(pgid)) {
		std::vector<pollfd> watched;
		for (const UniqueFd &exit : exits) {
			watched.push_back({exit.get(), POLLIN, 0});
		}
		// Rounded up, so that a remaining 0.4 ms polls for 1 ms rather than counting as no time
		// left.
		const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0 || ::poll(watched.data(), watched.size(), static_cast<int>(left.count())) == 0) {
			return false;
		}
	}
	return true;
}

} // namespace tolvane::testing
