#pragma once

#include "session/session_index_file.h"

#include <mutex>
#include <optional>

namespace tolvane::session::session_index_watch {

// Remembers the stamp of sessions.json that the page last took notice of, so that it hears of each write once.
class SessionIndexWatch {
public:
	explicit SessionIndexWatch(session_index_file::StampReader reader) : reader_(std::move(reader)) {
	}

	// Whether the file was written since the stamp last seen; a missing or unreadable file answers false and
	// keeps what was seen.
	bool written_since_seen();
	// The current stamp, or none, becomes the one seen.
	void note_seen();

private:
	const session_index_file::StampReader reader_;
	std::mutex mutex_;
	std::optional<session_index_file::IndexStamp> seen_;
};

} // namespace tolvane::session::session_index_watch
