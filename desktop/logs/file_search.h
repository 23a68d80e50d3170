#pragma once

#include "logs/files.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::logs::file_search {

// One line of a log file that matches a search, redacted as the buffer keeps its lines.
struct FileMatch {
	std::string source;
	// The file's name within the logs folder.
	std::string file;
	// Counted from 1.
	uint64_t line = 0;
	std::string stamp;
	std::string text;
};

// How far one file was read.
struct SearchedFile {
	std::string source;
	std::string file;
	uint64_t lines = 0;
	// Every line before the ones the buffer holds was read; false when the bounds or a cancel ended the read.
	bool complete = true;
};

struct FileSearchResult {
	// The oldest matches, in stamp order.
	std::vector<FileMatch> matches;
	// Every match found, also those past the ones kept.
	uint64_t matching = 0;
	std::vector<SearchedFile> files;
	bool cancelled = false;

	std::string json() const;
};

// The stamp of the oldest entry the buffer holds of a source, none when it holds none: from there on the buffer
// has the source's lines, and its own search reaches them.
using HeldFrom = std::function<std::optional<std::string>(const std::string &source)>;

struct Bounds {
	uint64_t bytes = 536870912;
	size_t matches = 300;
};

// Searches the lines of the kept files, each up to the first one whose stamp the buffer holds, for the text in any
// letter case, as the buffer's search does: in the source's name or in the redacted line. `cancelled` is looked at
// between lines; once set, the search answers what it found so far.
FileSearchResult search_log_files(const std::vector<files::LogSource> &kept, const std::string &search,
                                  const HeldFrom &held_from, const Bounds &bounds, const std::atomic<bool> &cancelled);

// The one file search that counts: each search begun cancels the one before it.
class LatestSearch {
public:
	std::shared_ptr<const std::atomic<bool>> begin();

private:
	std::mutex mutex_;
	std::shared_ptr<std::atomic<bool>> current_;
};

} // namespace tolvane::logs::file_search
