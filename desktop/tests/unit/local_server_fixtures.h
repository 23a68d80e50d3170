#pragma once

#include "commands/app_handle.h"
#include "fake_tool.h"
#include "session_fixtures.h"
#include "supervision/server_state.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing {

// Texts handed to a sink, in order, from any thread.
class Recorded {
public:
	void add(std::string text);
	std::vector<std::string> seen();
	// The texts once one equals `text` or begins with it, waiting at most `within`.
	std::vector<std::string> await(const std::string &text,
	                               std::chrono::milliseconds within = std::chrono::seconds(10));
	bool contains(const std::string &text);

private:
	std::mutex mutex_;
	std::condition_variable added_;
	std::vector<std::string> texts_;
};

// An application handle on the fake tool: its own log folder, an open gate, notes and events recorded
// ("<event> <payload>").
struct TestApp {
	TestApp();

	logs::NoteSink note_sink();
	// A session kept on the fake tool's `auth` calls, as the session connection keeps one.
	session::kept_session::SessionHandle kept(const std::string &profile, AccessToken token);
	// A local server started for the profile with this token.
	server_state::Sidecar launched(const std::string &profile, const AccessToken &token);

	FakeTool fake;
	TemporaryFolder folder;
	commands::AppHandle app;
	std::shared_ptr<Recorded> notes = std::make_shared<Recorded>();
	std::shared_ptr<Recorded> events = std::make_shared<Recorded>();
};

// A token of the fake's default sign-in that lasts an hour.
AccessToken hour_token(const std::string &text, std::optional<uint32_t> role = std::nullopt);

// Whether the session is no longer kept (an expiring renewal of a token with time left answers without the tool
// only while it is).
bool not_kept(const session::kept_session::SessionHandle &session);

// Waits, at most five seconds, until the server the state holds has exited.
void await_exit(server_state::ServerState &server);

// Whether the process group is empty within five seconds.
bool group_ends(int pgid);

} // namespace tolvane::testing
