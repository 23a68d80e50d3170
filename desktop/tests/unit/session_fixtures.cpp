#include "session_fixtures.h"

#include "loop_thread.h"
#include "page_calls.h"

#include <algorithm>

namespace tolvane::testing {

using namespace std::chrono_literals;
using Reason = SessionFailure::Reason;

void ScriptedCli::answer_by_default(AccessToken token) {
	std::lock_guard<std::mutex> lock(mutex_);
	default_ = std::move(token);
}

void ScriptedCli::then_answer(SessionOutcome<AccessToken> answer) {
	std::lock_guard<std::mutex> lock(mutex_);
	answers_.push_back(std::move(answer));
}

void ScriptedCli::block_token_calls(bool block) {
	std::lock_guard<std::mutex> lock(mutex_);
	block_ = block;
	released_.notify_all();
}

size_t ScriptedCli::cancelled_calls() {
	std::lock_guard<std::mutex> lock(mutex_);
	return cancelled_;
}

std::vector<ScriptedCli::Call> ScriptedCli::calls() {
	std::lock_guard<std::mutex> lock(mutex_);
	return calls_;
}

std::vector<ScriptedCli::Call> ScriptedCli::await_calls(size_t count, std::chrono::milliseconds within) {
	run_loop_until([&] { return calls().size() >= count; }, within);
	return calls();
}

SessionOutcome<AccessToken> ScriptedCli::next(const std::string &operation, bool renew) {
	std::lock_guard<std::mutex> lock(mutex_);
	record(operation, renew);
	return scripted_answer();
}

void ScriptedCli::record(const std::string &operation, bool renew) {
	calls_.push_back({operation, renew});
	// Made on the pool: the loop a test runs wakes to see it.
	g_main_context_wakeup(nullptr);
}

SessionOutcome<AccessToken> ScriptedCli::scripted_answer() {
	if (!answers_.empty()) {
		SessionOutcome<AccessToken> answer = std::move(answers_.front());
		answers_.pop_front();
		return answer;
	}
	if (default_) {
		return *default_;
	}
	return SessionFailure(Reason::Unreachable);
}

SessionOutcome<AccessToken> ScriptedCli::sign_in(const std::string &, const std::string &,
                                                 const session::session_cli::CallCancel &,
                                                 const session::session_cli::NoticeHandler &) {
	return next("sign_in", false);
}

SessionOutcome<AccessToken> ScriptedCli::token(const std::string &, bool renew,
                                               const std::optional<session::session_cli::CallCancel> &cancel) {
	std::unique_lock<std::mutex> lock(mutex_);
	record("token", renew);
	const auto deadline = std::chrono::steady_clock::now() + 5s;
	// The cancel flag signals no one, so a blocked call looks at it between wake-ups.
	while (block_ && !(cancel && cancel->cancelled()) && std::chrono::steady_clock::now() < deadline) {
		released_.wait_for(lock, 10ms);
	}
	if (!block_) {
		return scripted_answer();
	}
	cancelled_ += cancel && cancel->cancelled();
	return SessionFailure(Reason::Cancelled);
}

SessionOutcome<AccessToken> ScriptedCli::switch_role(const std::string &, session::role_id::RoleId role) {
	return next("switch_role " + role.display(), false);
}

SessionOutcome<bool> ScriptedCli::sign_out(const std::string &) {
	next("sign_out", false);
	return true;
}

std::function<std::chrono::steady_clock::time_point()> TestTicks::reader() const {
	return [shared = shared_] {
		std::lock_guard<std::mutex> lock(shared->mutex);
		return shared->now;
	};
}

std::function<runtime::Cancel(std::chrono::milliseconds, std::function<void()>)> TestTicks::timer() const {
	return [shared = shared_](std::chrono::milliseconds delay, std::function<void()> function) -> runtime::Cancel {
		std::lock_guard<std::mutex> lock(shared->mutex);
		const size_t id = shared->armings++;
		shared->waits.emplace(id, Wait {shared->now + delay, std::move(function)});
		return [shared, id] {
			std::lock_guard<std::mutex> lock(shared->mutex);
			shared->waits.erase(id);
		};
	};
}

void TestTicks::advance(std::chrono::milliseconds by) {
	std::unique_lock<std::mutex> lock(shared_->mutex);
	const auto until = shared_->now + by;
	for (;;) {
		auto earliest = std::min_element(shared_->waits.begin(), shared_->waits.end(),
		                                 [](const auto &a, const auto &b) { return a.second.due < b.second.due; });
		if (earliest == shared_->waits.end() || earliest->second.due > until) {
			break;
		}
		shared_->now = std::max(shared_->now, earliest->second.due);
		std::function<void()> function = std::move(earliest->second.function);
		shared_->waits.erase(earliest);
		lock.unlock();
		function();
		lock.lock();
	}
	shared_->now = until;
}

size_t TestTicks::armed() const {
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->waits.size();
}

size_t TestTicks::armings() const {
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->armings;
}

session::desktop_session::SessionDeps quick_deps(std::shared_ptr<session::session_cli::SessionCli> cli,
                                                 std::function<std::chrono::system_clock::time_point()> clock,
                                                 session::session_index_file::StampReader stamps) {
	runtime::Context loop = runtime::hold(g_main_context_default());
	// Never destroyed before the tests end: a session's last handle may go on one of its threads.
	static const auto pool = std::make_shared<runtime::BlockingPool>(loop, 4);
	return {std::move(cli),
	        std::move(clock),
	        std::move(stamps),
	        {100ms, 200ms},
	        400ms,
	        QUICK_POLL,
	        300ms,
	        [] { return std::chrono::steady_clock::now(); },
	        loop,
	        pool,
	        [loop](std::chrono::milliseconds delay, std::function<void()> function) {
		        return runtime::after(loop, delay, std::move(function));
	        }};
}

AccessToken token_of(const std::string &text, std::chrono::system_clock::time_point expires_at,
                     std::optional<uint32_t> role, std::optional<std::string> sign_in) {
	AccessToken token;
	token.access_token = text;
	token.expires_at = expires_at;
	token.sign_in_id = std::move(sign_in);
	if (role) {
		token.role_id = session::role_id::RoleId::of(*role);
	}
	return token;
}

void SessionEvents::add(Shared &shared, std::string event) {
	std::lock_guard<std::mutex> lock(shared.mutex);
	shared.events.push_back(std::move(event));
	g_main_context_wakeup(nullptr);
}

session::kept_session::OnToken SessionEvents::on_token() {
	return [shared = shared_, held = holder()](const session::kept_session::SessionHandle &, const AccessToken &token) {
		add(*shared, "token " + token.access_token);
	};
}

session::kept_session::OnRole SessionEvents::on_role() {
	return [shared = shared_, held = holder()](const session::kept_session::SessionHandle &,
	                                           session::role_id::RoleId role) {
		add(*shared, "role " + role.display());
	};
}

session::kept_session::OnEnd SessionEvents::on_end() {
	return [shared = shared_, held = holder()](const session::kept_session::SessionHandle &,
	                                           session::desktop_session::SessionEnd end) {
		add(*shared, "end " + std::string(session::desktop_session::name_of(end)));
	};
}

std::vector<std::string> SessionEvents::seen() {
	std::lock_guard<std::mutex> lock(shared_->mutex);
	return shared_->events;
}

std::shared_ptr<void> SessionEvents::holder() {
	std::lock_guard<std::mutex> lock(shared_->mutex);
	// The holder owns no object, so it tests false even while held: only its count tells.
	if (std::shared_ptr<void> held = shared_->holder.lock(); held.use_count() > 0) {
		return held;
	}
	std::shared_ptr<void> made(nullptr, [shared = shared_](void *) {
		std::lock_guard<std::mutex> lock(shared->mutex);
		shared->released = true;
		g_main_context_wakeup(nullptr);
	});
	shared_->holder = made;
	shared_->released = false;
	return made;
}

bool SessionEvents::await_released(std::chrono::milliseconds within) {
	return run_loop_until(
	    [&] {
		    std::lock_guard<std::mutex> lock(shared_->mutex);
		    return shared_->released;
	    },
	    within);
}

std::vector<std::string> SessionEvents::await(size_t count, std::chrono::milliseconds within) {
	run_loop_until([&] { return seen().size() >= count; }, within);
	return seen();
}

session::desktop_calls::DesktopCalls test_calls() {
	return {launch_gate::LaunchGate::create(), [](const std::string &) {},
	        session::desktop_children::DesktopChildren::create(), reading_loop()};
}

} // namespace tolvane::testing
