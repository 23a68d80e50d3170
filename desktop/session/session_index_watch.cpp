/*
 * Compares the file's current stamp with the last one seen, under a mutex.
 */
#include "session/session_index_watch.h"

namespace tolvane::session::session_index_watch {

bool SessionIndexWatch::written_since_seen() {
	std::optional<session_index_file::IndexStamp> stamp = reader_();
	std::lock_guard<std::mutex> lock(mutex_);
	// With nothing seen yet, an existing file counts as written; asking again without a change
	// gives false.
	if (!stamp || seen_ == stamp) {
		return false;
	}
	seen_ = stamp;
	return true;
}

void SessionIndexWatch::note_seen() {
	std::optional<session_index_file::IndexStamp> stamp = reader_();
	std::lock_guard<std::mutex> lock(mutex_);
	seen_ = stamp;
}

} // namespace tolvane::session::session_index_watch
