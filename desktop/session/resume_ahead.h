#pragma once

#include "common/outcome.h"
#include "session/desktop_session.h"
#include "session/profiles.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tolvane::session::resume_ahead {

// The profile's current token as the tool answered it, and the sessions file's stamp read before it was asked.
struct AskedToken {
	std::optional<session_index_file::IndexStamp> stamp;
	session_cli::SessionOutcome<access_token::AccessToken> token;
};

// What a resume of the default profile asks the tool before the server starts: whom to resume, and, for a browser
// session, its token.
struct Answers {
	Outcome<profiles::ResumeTarget> target;
	std::optional<AskedToken> token;
};

// The tool's answers for resuming the default profile, asked once at start-up while the window and its page load,
// so that the page's first start finds them instead of waiting on the tool. Only that first start takes them:
// every later start, and a first one that names a profile, asks the tool itself.
class ResumeAhead {
public:
	// Blocks while the tool answers; runs once, off the main thread.
	void ask(const profiles::Gate &gate, const desktop_session::SessionDeps &deps);
	// The answers, waited for, the first time it is asked for the default profile; none after that, and none, at
	// once, for a named profile, whose start then drops them.
	std::optional<Answers> take(bool for_default);

private:
	std::mutex mutex_;
	std::condition_variable answered_;
	bool taken_ = false;
	bool dropped_ = false;
	std::optional<Answers> answers_;
};

} // namespace tolvane::session::resume_ahead
