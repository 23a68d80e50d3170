#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::logs::buffer {

// One parsed entry of the merged logs.
struct LogEntry {
	uint64_t sequence = 0;
	std::string source;
	std::string stamp;
	std::string message;
};

void to_json(nlohmann::ordered_json &json, const LogEntry &entry);

// The column a log query sorts by.
enum class LogSort { Stamp, Source, Message };
std::optional<LogSort> sort_named(std::string_view name);

// One page of a log query.
struct LogPage {
	std::vector<LogEntry> entries;
	uint64_t matching = 0;
	uint64_t total = 0;
	bool more_before = false;
	bool anchor_lost = false;
	// The stamp of the oldest entry held, and whether the buffer holds every line the log files ever had.
	std::string held_from;
	bool holds_all = true;
};

struct LogQuery {
	std::optional<std::string> search;
	LogSort sort = LogSort::Stamp;
	bool descending = false;
	std::optional<uint64_t> before;
	std::optional<uint64_t> after;
	size_t limit = 300;
	// Without an anchor: the first page in the order instead of the last.
	bool first = false;
};

// The bytes of source, stamp and message the buffer holds at most.
constexpr uint64_t BUDGET_BYTES = 5242880;
// The most text a message grows to through continuation lines, before its truncation marker.
constexpr size_t LONGEST_MESSAGE = 0x40000;
extern const std::string_view TRUNCATION_MARKER;

// The guarded contents of the buffer.
struct BufferedLines {
	std::deque<LogEntry> entries;
	uint64_t total = 0;
	uint64_t next_sequence = 0;
	// Lines of the logs went: evicted, or never read from a file longer than one read takes.
	bool lines_gone = false;

	// Drops the oldest entries while over the budget and more than `keep` remain.
	void evict_to_fit(size_t keep);
};

// The merged log entries the log view pages through, oldest first; every call locks it for that call alone.
class LogBuffer {
public:
	// One merged line: its source name, two spaces, then a stamped first line or a continuation of the source's
	// newest entry. It is kept with its secrets redacted.
	void push_line(std::string_view line);
	void push(std::string source, std::string stamp, std::string message);
	// Older lines of a log file were passed over and never pushed.
	void older_lines_not_read();
	// The stamp of the newest entry of the source, or empty.
	std::string last_stamp(std::string_view source) const;
	// The oldest stamp held of the source, or none: the lines of its files before that one are on disk only. An
	// entry without a stamp of its own (lines read after a cut, before the first stamped one) says nothing of it.
	std::optional<std::string> oldest_stamp(std::string_view source) const;
	LogPage query(const LogQuery &query) const;

private:
	// Whether the line continued the newest entry, which must be of the same source.
	bool continued(const std::string &source, std::string_view rest);

	mutable std::mutex mutex_;
	BufferedLines lines_;
};

} // namespace tolvane::logs::buffer
