/*
 * Wires up the services and timings that kept sessions run on, tracks the browser sign-in awaiting
 * approval, and renders start failures and session ends as JSON or text. A sign-in passes through
 * `begin`, `show_link` and `finish`; the last two act only while their cancel flag matches the
 * recorded one, so a late call from a replaced sign-in changes nothing.
 */
#include "session/desktop_session.h"

#include "session/desktop_calls.h"

namespace tolvane::session::desktop_session {

using namespace std::chrono_literals;

SessionDeps SessionDeps::of_this_shell(std::shared_ptr<launch_gate::LaunchGate> gate, logs::NoteSink note,
                                       std::shared_ptr<desktop_children::DesktopChildren> children,
                                       std::optional<std::filesystem::path> sessions_file, runtime::Context loop,
                                       std::shared_ptr<runtime::BlockingPool> blocking) {
	// `loop` is copied here and into `after`, because the returned value takes the original by
	// move.
	desktop_calls::DesktopCalls calls {std::move(gate), std::move(note), std::move(children), loop};
	auto after = [loop](std::chrono::milliseconds delay, std::function<void()> function) {
		return runtime::after(loop, delay, std::move(function));
	};
	return SessionDeps {std::make_shared<session_cli::TolvaneSessionCli>(std::move(calls)),
	                    [] { return std::chrono::system_clock::now(); },
	                    session_index_file::SessionIndexFile::reader(std::move(sessions_file)),
	                    {5s, 10s},
	                    60s,
	                    5s,
	                    10s,
	                    [] { return std::chrono::steady_clock::now(); },
	                    std::move(loop),
	                    std::move(blocking),
	                    std::move(after)};
}

bool SignInInFlight::is_waiting() {
	std::lock_guard<std::mutex> lock(mutex_);
	return waiting_.has_value();
}

// Empty both when no sign-in waits and when the waiting one has no link yet.
std::optional<std::string> SignInInFlight::approval_link() {
	std::lock_guard<std::mutex> lock(mutex_);
	return waiting_ ? waiting_->link : std::nullopt;
}

void SignInInFlight::cancel() {
	std::lock_guard<std::mutex> lock(mutex_);
	if (waiting_) {
		waiting_->cancel.cancel();
		waiting_.reset();
	}
}

void SignInInFlight::begin(const CallCancel &cancel) {
	std::lock_guard<std::mutex> lock(mutex_);
	if (waiting_) {
		waiting_->cancel.cancel();
	}
	waiting_ = WaitingSignIn {std::nullopt, cancel};
}

// False means this sign-in was replaced, cancelled or finished, and the link is dropped.
bool SignInInFlight::show_link(const CallCancel &cancel, const std::string &link) {
	std::lock_guard<std::mutex> lock(mutex_);
	if (!waiting_ || !waiting_->cancel.same_as(cancel)) {
		return false;
	}
	waiting_->link = link;
	return true;
}

bool SignInInFlight::is_current(const CallCancel &cancel) {
	std::lock_guard<std::mutex> lock(mutex_);
	return waiting_ && waiting_->cancel.same_as(cancel);
}

// If B replaced A, A's call still ends up here; its flag differs from B's, so B stays recorded.
void SignInInFlight::finish(const CallCancel &cancel) {
	std::lock_guard<std::mutex> lock(mutex_);
	if (waiting_ && waiting_->cancel.same_as(cancel)) {
		waiting_.reset();
	}
}

nlohmann::json StartFailure::to_json() const {
	if (const auto *failure = std::get_if<SessionFailure>(&failure_)) {
		return failure->to_json();
	}
	return {{"reason", "needs_sign_in"}};
}

std::string StartFailure::display() const {
	if (const auto *failure = std::get_if<SessionFailure>(&failure_)) {
		return failure->display();
	}
	return "this profile has no sign-in to resume on this computer";
}

std::string_view name_of(SessionEnd end) {
	switch (end) {
	case SessionEnd::EndedByServer:
		return "ended_by_server";
	case SessionEnd::NotSaved:
		return "not_saved";
	case SessionEnd::NeedsSignIn:
		return "needs_sign_in";
	}
	// Reached only by a value outside the enumerators, since each of them returns above.
	return "ended_by_server";
}

// The ordered type keeps `profile` before `reason`, and the `replace` handler substitutes invalid
// UTF-8 in the profile, where the default handler would throw.
std::string SessionEnded::json() const {
	return nlohmann::ordered_json {{"profile", profile}, {"reason", std::string(name_of(reason))}}.dump(
	    -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvane::session::desktop_session
