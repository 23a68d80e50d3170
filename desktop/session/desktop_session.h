#pragma once

#include "logs/note_sink.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "session/access_token.h"
#include "session/desktop_children.h"
#include "session/session_cli.h"
#include "session/session_index_file.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::session::desktop_session {

using session_cli::CallCancel;
using session_cli::SessionFailure;

// The services and timings every kept session and session connection is built from; a copy shares the services.
struct SessionDeps {
	std::shared_ptr<session_cli::SessionCli> cli;
	std::function<std::chrono::system_clock::time_point()> clock;
	session_index_file::StampReader index_stamp;
	std::vector<std::chrono::milliseconds> retry_delays;
	std::chrono::milliseconds late_retry_delay;
	std::chrono::milliseconds poll_interval;
	std::chrono::milliseconds renew_spacing;
	// The monotonic clock the retry delays and the renew spacing are counted on.
	std::function<std::chrono::steady_clock::time_point()> steady_now;
	// The main loop a kept session's renewals are decided on and its local server's pipes are read on, and the pool
	// the renewals' tool calls and callbacks run on.
	runtime::Context loop;
	std::shared_ptr<runtime::BlockingPool> blocking;
	// Runs a function on that loop after a delay counted on `steady_now` (`runtime::after`); tests pass their own.
	std::function<runtime::Cancel(std::chrono::milliseconds delay, std::function<void()> function)> after;

	static SessionDeps of_this_shell(std::shared_ptr<launch_gate::LaunchGate> gate, logs::NoteSink note,
	                                 std::shared_ptr<desktop_children::DesktopChildren> children,
	                                 std::optional<std::filesystem::path> sessions_file, runtime::Context loop,
	                                 std::shared_ptr<runtime::BlockingPool> blocking);
};

// What a kept session starts from.
struct DesktopSession {
	std::string profile;
	access_token::AccessToken token;
	SessionDeps deps;
};

// The browser sign-in waiting for the user's approval; told apart from others by its cancel flag.
struct WaitingSignIn {
	std::optional<std::string> link;
	CallCancel cancel;
};

// At most one browser sign-in waits at a time.
class SignInInFlight {
public:
	bool is_waiting();
	std::optional<std::string> approval_link();
	// Takes the waiting sign-in out and cancels its call; nothing happens when none waits.
	void cancel();

	// Records a new sign-in, cancelling the one it replaces.
	void begin(const CallCancel &cancel);
	// Whether this sign-in is the recorded one; when it is, its approval link is kept.
	bool show_link(const CallCancel &cancel, const std::string &link);
	bool is_current(const CallCancel &cancel);
	// Takes this sign-in out unless a newer one replaced it.
	void finish(const CallCancel &cancel);

private:
	std::mutex mutex_;
	std::optional<WaitingSignIn> waiting_;
};

// Why a resume or a sign-in gave no running local server.
struct NeedsSignIn {};
class StartFailure {
public:
	StartFailure(NeedsSignIn) : failure_(NeedsSignIn {}) {
	}
	StartFailure(SessionFailure failure) : failure_(std::move(failure)) {
	}
	// The failure as a command's error value.
	nlohmann::json to_json() const;
	std::string display() const;
	bool needs_sign_in() const {
		return std::holds_alternative<NeedsSignIn>(failure_);
	}

private:
	std::variant<NeedsSignIn, SessionFailure> failure_;
};

enum class SessionEnd { EndedByServer, NotSaved, NeedsSignIn };
std::string_view name_of(SessionEnd end);

// The payload of `session-ended`.
struct SessionEnded {
	std::string profile;
	SessionEnd reason;

	std::string json() const;
};

} // namespace tolvane::session::desktop_session
