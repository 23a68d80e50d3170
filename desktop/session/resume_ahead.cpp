/*
 * Fetches the default profile's resume answers on one thread and hands them to at most one caller
 * on another, with the mutex guarding the flags and the stored answers.
 */
#include "session/resume_ahead.h"

namespace tolvane::session::resume_ahead {

void ResumeAhead::ask(const profiles::Gate &gate, const desktop_session::SessionDeps &deps) {
	Answers answers {profiles::resume_target(gate, std::nullopt), std::nullopt};
	if (answers.target && answers.target.value().kind == profiles::ResumeTarget::Kind::BrowserSession) {
		// As a start reads it: before the token call, so that a file the call rewrites counts as changed.
		std::optional<session_index_file::IndexStamp> stamp = deps.index_stamp();
		answers.token =
		    AskedToken {stamp, deps.cli->token(answers.target.value().name, false, session_cli::CallCancel())};
	}
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A named start that came first has set dropped_, so late answers are discarded here.
		if (!dropped_) {
			answers_ = std::move(answers);
		}
	}
	answered_.notify_all();
}

std::optional<Answers> ResumeAhead::take(bool for_default) {
	std::unique_lock<std::mutex> lock(mutex_);
	if (taken_) {
		return std::nullopt;
	}
	taken_ = true;
	if (!for_default) {
		dropped_ = true;
		answers_.reset();
		return std::nullopt;
	}
	// Returns only once ask has stored its answers, so ask must run for this wait to end.
	answered_.wait(lock, [this] { return answers_.has_value(); });
	return std::exchange(answers_, std::nullopt);
}

} // namespace tolvane::session::resume_ahead
