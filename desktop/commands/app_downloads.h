#pragma once

#include "commands/app_handle.h"
#include "common/outcome.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::app_downloads {

using std::filesystem::path;

// One finished download waiting for its destination; it owns the staging folder that holds the file.
class Staged {
public:
	explicit Staged(path file) : file_(std::move(file)) {
	}

	const path &file() const {
		return file_;
	}
	// The staged file's name; empty when the path has none.
	std::string name() const;
	// Moves the file to `destination` (none only cleans up) and removes the staging folder in every case: the
	// destination, none, or "{destination}: {reason}". A move across file systems copies the file whole.
	Outcome<std::optional<path>> deliver(const std::optional<path> &destination) const;

private:
	path file_;
};

// Where downloads from app frames are staged until the user says where they go. The staging root is a folder of
// this user's alone, made fresh on the first download under `base` (the user's runtime directory).
class AppDownloads {
public:
	explicit AppDownloads(path base) : base_(std::move(base)) {
	}

	// The path the web view writes the download into, or why it is refused.
	Outcome<path> stage(const std::string &url, const std::string &proposed_destination);
	// The oldest staged download of that url, in the order they were requested.
	std::optional<Staged> finish(const std::string &url);

private:
	Outcome<path> root();

	path base_;
	std::atomic<uint64_t> next_ {0};
	std::mutex mutex_;
	std::optional<path> root_;
	std::map<std::string, std::deque<path>> staged_;
};

// Asks where a finished download goes and delivers it there on the pool, noting the outcome.
void ask_where(const commands::AskSaveLocation &ask, std::shared_ptr<logs::DesktopLog> log,
               std::shared_ptr<runtime::BlockingPool> blocking, Staged staged);

} // namespace tolvane::app_downloads
