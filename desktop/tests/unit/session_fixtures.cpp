#include "session_fixtures.h"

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
	std::unique_lock<std::mutex> lock(mutex_);
	called_.wait_for(lock, within, [&] { return calls_.size() >= count; });
	return calls_;
}

SessionOutcome<AccessToken> ScriptedCli::next(const std::string &operation, bool renew) {
	std::lock_guard<std::mutex> lock(mutex_);
	record(operation, renew);
	return scripted_answer();
}

void ScriptedCli::record(const std::string &operation, bool renew) {
	calls_.push_back({operation, renew});
	called_.notify_all();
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
		++shared->reads;
		shared->read.notify_all();
		return shared->now;
	};
}

void TestTicks::advance(std::chrono::milliseconds by) {
	std::lock_guard<std::mutex> lock(shared_->mutex);
	shared_->now += by;
}

bool TestTicks::await_reads(size_t count, std::chrono::milliseconds within) {
	std::unique_lock<std::mutex> lock(shared_->mutex);
	const size_t until = shared_->reads + count;
	return shared_->read.wait_for(lock, within, [&] { return shared_->reads >= until; });
}

session::desktop_session::SessionDeps quick_deps(std::shared_ptr<session::session_cli::SessionCli> cli,
                                                 std::function<std::chrono::system_clock::time_point()> clock,
                                                 session::session_index_file::StampReader stamps) {
	return {std::move(cli), std::move(clock), std::move(stamps), {100ms, 200ms}, 400ms, 50ms, 300ms, [] {
		        return std::chrono::steady_clock::now();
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
	shared.added.notify_all();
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
	if (std::shared_ptr<void> held = shared_->holder.lock()) {
		return held;
	}
	std::shared_ptr<void> made(nullptr, [shared = shared_](void *) {
		std::lock_guard<std::mutex> lock(shared->mutex);
		shared->released = true;
		shared->added.notify_all();
	});
	shared_->holder = made;
	shared_->released = false;
	return made;
}

bool SessionEvents::await_released(std::chrono::milliseconds within) {
	std::unique_lock<std::mutex> lock(shared_->mutex);
	return shared_->added.wait_for(lock, within, [&] { return shared_->released; });
}

std::vector<std::string> SessionEvents::await(size_t count, std::chrono::milliseconds within) {
	std::unique_lock<std::mutex> lock(shared_->mutex);
	shared_->added.wait_for(lock, within, [&] { return shared_->events.size() >= count; });
	return shared_->events;
}

session::desktop_calls::DesktopCalls test_calls() {
	return {launch_gate::LaunchGate::create(), [](const std::string &) {},
	        session::desktop_children::DesktopChildren::create()};
}

} // namespace tolvane::testing
