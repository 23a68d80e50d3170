#include "local_server_fixtures.h"

#include "process/process_tree.h"
#include "supervision/sidecar.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <thread>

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
	                                                                note_sink());
	if (!started) {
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

bool group_ends(int pgid) {
	const auto deadline = std::chrono::steady_clock::now() + 5s;
	while (std::chrono::steady_clock::now() < deadline) {
		if (::kill(-pgid, 0) != 0 && errno == ESRCH) {
			return true;
		}
		std::this_thread::sleep_for(20ms);
	}
	return false;
}

} // namespace tolvane::testing
