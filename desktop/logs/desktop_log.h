#pragma once

#include "logs/buffer.h"
#include "logs/file_search.h"
#include "logs/files.h"
#include "logs/note_sink.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::logs {

// The program's log: where its files are, the buffer of their merged lines and the searches of the kept files.
// It is the program's note sink; every call may come from any thread.
class DesktopLog {
public:
	explicit DesktopLog(files::LogFiles log_files) : log_files_(std::move(log_files)) {
	}

	void note(const std::string &message) const;
	files::LogFiles log_files() const;
	std::filesystem::path log_directory() const;
	// Follows the server log the local server announced, when it is another file than the one followed.
	void adopt_log_path(const std::optional<std::string> &announced);
	// Runs `moved` (on the adopting thread) each time the server log moves to another file.
	void on_moved(std::function<void()> moved);
	buffer::LogBuffer &log_buffer() {
		return log_buffer_;
	}
	file_search::LatestSearch &file_searches() {
		return file_searches_;
	}

private:
	mutable std::mutex log_files_mutex_;
	files::LogFiles log_files_;
	std::function<void()> moved_;
	buffer::LogBuffer log_buffer_;
	file_search::LatestSearch file_searches_;
};

// A note sink that writes through the program's log, as `DesktopLog::note` does.
NoteSink recorder(std::shared_ptr<DesktopLog> log);

} // namespace tolvane::logs
