#pragma once

#include "session/desktop_calls.h"
#include "session/desktop_session.h"
#include "session/kept_session.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

using session::access_token::AccessToken;
using session::session_cli::SessionFailure;
using session::session_cli::SessionOutcome;

// A session CLI that answers from a script instead of starting the tool, and records every call.
class ScriptedCli : public session::session_cli::SessionCli {
public:
	struct Call {
		std::string operation;
		bool renew = false;
	};

	// The token every call answers once its scripted answers are used up.
	void answer_by_default(AccessToken token);
	void then_answer(SessionOutcome<AccessToken> answer);
	// Token calls wait for their cancel flag (at most 5 s) instead of answering; unblocking lets the waiting ones
	// answer as any other call does.
	void block_token_calls(bool block);
	// How many blocked token calls ended with their cancel flag set.
	size_t cancelled_calls();

	std::vector<Call> calls();
	// The calls once at least `count` were made, running the main loop at most `within`.
	std::vector<Call> await_calls(size_t count, std::chrono::milliseconds within = std::chrono::milliseconds(3000));

	SessionOutcome<AccessToken> sign_in(const std::string &, const std::string &,
	                                    const session::session_cli::CallCancel &,
	                                    const session::session_cli::NoticeHandler &) override;
	SessionOutcome<AccessToken> token(const std::string &profile, bool renew,
	                                  const std::optional<session::session_cli::CallCancel> &cancel) override;
	SessionOutcome<AccessToken> switch_role(const std::string &profile, session::role_id::RoleId role) override;
	SessionOutcome<bool> sign_out(const std::string &profile) override;

private:
	SessionOutcome<AccessToken> next(const std::string &operation, bool renew);
	// With `mutex_` held.
	void record(const std::string &operation, bool renew);
	SessionOutcome<AccessToken> scripted_answer();

	std::mutex mutex_;
	std::condition_variable released_;
	std::vector<Call> calls_;
	std::deque<SessionOutcome<AccessToken>> answers_;
	std::optional<AccessToken> default_;
	bool block_ = false;
	size_t cancelled_ = 0;
};

// A wall clock that only moves when the test moves it.
class TestClock {
public:
	std::chrono::system_clock::time_point now() const {
		return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_->load()));
	}
	std::function<std::chrono::system_clock::time_point()> reader() const {
		return [now = now_] {
			return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now->load()));
		};
	}

private:
	std::shared_ptr<std::atomic<std::chrono::system_clock::rep>> now_ =
	    std::make_shared<std::atomic<std::chrono::system_clock::rep>>(
	        std::chrono::system_clock::now().time_since_epoch().count());
};

// A monotonic clock that only moves when the test moves it, and the waits a kept session arms on it.
class TestTicks {
public:
	std::function<std::chrono::steady_clock::time_point()> reader() const;
	// A session's `after` on this clock: the function runs once the clock was moved past its delay.
	std::function<runtime::Cancel(std::chrono::milliseconds, std::function<void()>)> timer() const;
	// Moves the clock on, running on this thread each wait it passes, earliest first, with the clock at its time.
	void advance(std::chrono::milliseconds by);
	// The waits armed and neither run nor taken back.
	size_t armed() const;
	// The waits armed so far.
	size_t armings() const;

private:
	struct Wait {
		std::chrono::steady_clock::time_point due;
		std::function<void()> function;
	};
	struct Shared {
		std::mutex mutex;
		std::chrono::steady_clock::time_point now {std::chrono::hours(1)};
		std::map<size_t, Wait> waits;
		size_t armings = 0;
	};
	std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Session dependencies with timings short enough for tests: retries after 100 and 200 ms, then every 400 ms, a
// poll every 50 ms and renewals asked at most every 300 ms; renewals are decided on the default main context and
// run on one pool that every test's sessions share.
constexpr std::chrono::milliseconds QUICK_POLL {50};
session::desktop_session::SessionDeps quick_deps(std::shared_ptr<session::session_cli::SessionCli> cli,
                                                 std::function<std::chrono::system_clock::time_point()> clock,
                                                 session::session_index_file::StampReader stamps);

// A token of the fake's default sign-in.
AccessToken token_of(const std::string &text, std::chrono::system_clock::time_point expires_at,
                     std::optional<uint32_t> role = std::nullopt, std::optional<std::string> sign_in = "fake-sign-in");

// What a kept session's callbacks reported, in order: "token <text>", "role <id>", "end <reason>".
class SessionEvents {
public:
	session::kept_session::OnToken on_token();
	session::kept_session::OnRole on_role();
	session::kept_session::OnEnd on_end();
	std::vector<std::string> seen();
	// The events once at least `count` were reported, running the main loop at most `within`.
	std::vector<std::string> await(size_t count, std::chrono::milliseconds within = std::chrono::milliseconds(3000));
	// Runs the main loop until every callback handed out is gone, at most `within`: the session's renewals have
	// ended and it no longer holds its on_end, so nothing more can be reported.
	bool await_released(std::chrono::milliseconds within = std::chrono::milliseconds(3000));

private:
	struct Shared;
	static void add(Shared &shared, std::string event);
	// Shared by every callback handed out; its end marks them all released.
	std::shared_ptr<void> holder();
	struct Shared {
		std::mutex mutex;
		std::vector<std::string> events;
		std::weak_ptr<void> holder;
		bool released = false;
	};
	std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The shell's side of the tool's `auth` calls: an open gate, notes kept in memory, a children registry.
session::desktop_calls::DesktopCalls test_calls();

} // namespace tolvane::testing
