#include "logs/file_search.h"

#include "common/text.h"
#include "common/unique_fd.h"
#include "logs/redaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

namespace tolvane::logs::file_search {

namespace {

constexpr size_t READ_SIZE = 1048576;
// A cancel is seen within this many lines.
constexpr uint64_t LINES_BETWEEN_LOOKS = 4096;

bool is_ascii(std::string_view bytes) {
	return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The line as the tail would have kept it: decoded as UTF-8, then redacted.
std::string as_held(std::string_view line) {
	return redact_secrets(is_ascii(line) ? std::string(line) : text::lossy_utf8(line));
}

// The text between the leading "[" and the first "]", when the line starts an entry.
std::optional<std::string_view> stamp_of(std::string_view line) {
	if (line.empty() || line.front() != '[') {
		return std::nullopt;
	}
	size_t close = line.find(']', 1);
	if (close == std::string_view::npos) {
		return std::nullopt;
	}
	return line.substr(1, close - 1);
}

// One file's read: line by line, until the lines the buffer holds, the bounds or a cancel.
class FileScan {
public:
	FileScan(const files::LogSource &source, const std::string &wanted, std::optional<std::string> held_from,
	         const Bounds &bounds, const std::atomic<bool> &cancelled, uint64_t &bytes_left)
	    : source_(source), wanted_(wanted), held_from_(std::move(held_from)), bounds_(bounds), cancelled_(cancelled),
	      bytes_left_(bytes_left), source_matches_(text::lower_case(source.name).find(wanted) != std::string::npos) {
		searched_.source = source.name;
		searched_.file = text::lossy_utf8(source.file.filename().string());
	}

	// False when the search as a whole is to end: the bounds were reached or it was cancelled.
	bool run(FileSearchResult &result) {
		UniqueFd fd(::open(source_.file.c_str(), O_RDONLY | O_CLOEXEC));
		if (fd.valid()) {
			read_lines(fd.get(), result);
		}
		result.files.push_back(searched_);
		return !ended_;
	}

	std::vector<FileMatch> kept;

private:
	void read_lines(int fd, FileSearchResult &result) {
		std::string pending;
		std::vector<char> chunk(READ_SIZE);
		for (;;) {
			ssize_t count = ::read(fd, chunk.data(), chunk.size());
			if (count < 0 && errno == EINTR) {
				continue;
			}
			if (count <= 0) {
				break;
			}
			pending.append(chunk.data(), static_cast<size_t>(count));
			size_t from = 0;
			for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
				std::string_view line(pending.data() + from, end - from);
				if (!line.empty() && line.back() == '\r') {
					line.remove_suffix(1);
				}
				if (!take(line, end - from + 1, result)) {
					return;
				}
				from = end + 1;
			}
			pending.erase(0, from);
		}
		// A last line without its line feed is still being written; the tail reads it once it is whole.
	}

	// False once the read of this file ends.
	bool take(std::string_view line, size_t bytes, FileSearchResult &result) {
		std::optional<std::string_view> stamp = stamp_of(line);
		if (stamp && held_from_ && *stamp >= *held_from_) {
			return false;
		}
		if (stamp) {
			stamp_ = *stamp;
		}
		if (searched_.lines % LINES_BETWEEN_LOOKS == 0 && cancelled_.load(std::memory_order_relaxed)) {
			result.cancelled = true;
			return end_early();
		}
		if (bytes > bytes_left_) {
			return end_early();
		}
		bytes_left_ -= bytes;
		++searched_.lines;
		std::string held = as_held(line);
		if (source_matches_ || text::lower_case(held).find(wanted_) != std::string::npos) {
			++result.matching;
			if (kept.size() < bounds_.matches) {
				kept.push_back(FileMatch {source_.name, searched_.file, searched_.lines, stamp_, std::move(held)});
			}
		}
		return true;
	}

	bool end_early() {
		searched_.complete = false;
		ended_ = true;
		return false;
	}

	const files::LogSource &source_;
	const std::string &wanted_;
	const std::optional<std::string> held_from_;
	const Bounds &bounds_;
	const std::atomic<bool> &cancelled_;
	uint64_t &bytes_left_;
	const bool source_matches_;
	SearchedFile searched_;
	std::string stamp_;
	bool ended_ = false;
};

} // namespace

FileSearchResult search_log_files(const std::vector<files::LogSource> &kept, const std::string &search,
                                  const HeldFrom &held_from, const Bounds &bounds, const std::atomic<bool> &cancelled) {
	FileSearchResult result;
	const std::string wanted = text::lower_case(search);
	uint64_t bytes_left = bounds.bytes;
	bool going = true;
	for (const files::LogSource &source : kept) {
		if (!going) {
			result.files.push_back(
			    SearchedFile {source.name, text::lossy_utf8(source.file.filename().string()), 0, false});
			continue;
		}
		FileScan scan(source, wanted, held_from(source.name), bounds, cancelled, bytes_left);
		going = scan.run(result);
		result.matches.insert(result.matches.end(), std::make_move_iterator(scan.kept.begin()),
		                      std::make_move_iterator(scan.kept.end()));
	}
	// Each file is in stamp order already; stable, so a file's lines and the files' order hold among equal stamps.
	std::stable_sort(result.matches.begin(), result.matches.end(),
	                 [](const FileMatch &a, const FileMatch &b) { return a.stamp < b.stamp; });
	if (result.matches.size() > bounds.matches) {
		result.matches.resize(bounds.matches);
	}
	return result;
}

std::string FileSearchResult::json() const {
	nlohmann::ordered_json found = nlohmann::ordered_json::array();
	for (const FileMatch &match : matches) {
		found.push_back({{"source", match.source},
		                 {"file", match.file},
		                 {"line", match.line},
		                 {"stamp", match.stamp},
		                 {"text", match.text}});
	}
	nlohmann::ordered_json searched = nlohmann::ordered_json::array();
	for (const SearchedFile &file : files) {
		searched.push_back(
		    {{"source", file.source}, {"file", file.file}, {"lines", file.lines}, {"complete", file.complete}});
	}
	nlohmann::ordered_json answer {
	    {"matches", found}, {"matching", matching}, {"files", searched}, {"cancelled", cancelled}};
	return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<const std::atomic<bool>> LatestSearch::begin() {
	auto fresh = std::make_shared<std::atomic<bool>>(false);
	std::lock_guard<std::mutex> lock(mutex_);
	if (current_) {
		current_->store(true);
	}
	current_ = fresh;
	return fresh;
}

} // namespace tolvane::logs::file_search
