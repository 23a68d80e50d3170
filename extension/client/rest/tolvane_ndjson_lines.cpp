/*
 * Cuts the pieces of a streamed answer into trimmed lines for a callback, carrying an unended tail
 * from one Feed to the next in the buffer. A refusal by the callback, an exception from it or a
 * line over the limit ends the reading, and later Feed calls return false at once.
 */
#include "client/rest/tolvane_ndjson_lines.hpp"

#include "duckdb/common/exception.hpp"

#include <algorithm>

namespace duckdb {

namespace {

bool IsNdjsonSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::pair<const char *, idx_t> TolvaneTrimNdjsonLine(const char *begin, const char *end) {
	while (begin < end && IsNdjsonSpace(*begin)) {
		begin++;
	}
	while (end > begin && IsNdjsonSpace(end[-1])) {
		end--;
	}
	return {begin, static_cast<idx_t>(end - begin)};
}

bool TolvaneNdjsonLines::Feed(std::string_view piece, const TolvaneLineCallback &on_line) {
	if (stopped || captured) {
		return false;
	}
	// A line begun in an earlier piece is completed in the buffer; every line wholly inside this piece is handed
	// over where it stands, and only the piece's unended tail is kept.
	if (!buffer.empty()) {
		auto line_feed = piece.find('\n');
		bytes_searched += line_feed == std::string_view::npos ? piece.size() : line_feed + 1;
		if (line_feed == std::string_view::npos) {
			buffer.append(piece.data(), piece.size());
			return buffer.size() <= line_limit || RefuseLongLine();
		}
		// Checked before copying, and without the line feed: with a limit of 8 and 5 bytes
		// buffered, a line feed at place 3 passes and one at 4 is refused.
		if (buffer.size() + line_feed > line_limit) {
			return RefuseLongLine();
		}
		buffer.append(piece.data(), line_feed);
		auto go_on = HandOver(buffer.data(), buffer.data() + buffer.size(), on_line);
		buffer.clear();
		piece.remove_prefix(line_feed + 1);
		if (!go_on) {
			// The unread rest is kept, so HoldsUnendedLine also tells of bytes after the line that
			// stopped the reading.
			buffer.assign(piece.data(), piece.size());
			return false;
		}
	}
	while (true) {
		auto line_feed = piece.find('\n');
		bytes_searched += line_feed == std::string_view::npos ? piece.size() : line_feed + 1;
		if (line_feed == std::string_view::npos) {
			buffer.assign(piece.data(), piece.size());
			return buffer.size() <= line_limit || RefuseLongLine();
		}
		if (line_feed > line_limit) {
			return RefuseLongLine();
		}
		auto go_on = HandOver(piece.data(), piece.data() + line_feed, on_line);
		piece.remove_prefix(line_feed + 1);
		if (!go_on) {
			buffer.assign(piece.data(), piece.size());
			return false;
		}
	}
}

bool TolvaneNdjsonLines::HandOver(const char *begin, const char *end, const TolvaneLineCallback &on_line) {
	auto line = TolvaneTrimNdjsonLine(begin, end);
	if (line.second == 0) {
		return true;
	}
	bool go_on;
	try {
		go_on = on_line(line.first, line.second);
	} catch (...) {
		// Kept for Captured instead of leaving through Feed; `stopped` stays false, which tells a
		// throw from a refusal.
		captured = std::current_exception();
		return false;
	}
	stopped = !go_on;
	lines_accepted += go_on ? 1 : 0;
	return go_on;
}

bool TolvaneNdjsonLines::RefuseLongLine() {
	captured = std::make_exception_ptr(IOException(
	    "Tolvane POST /queries/run: an NDJSON line passed %llu bytes without ending; treating query as failed",
	    static_cast<unsigned long long>(line_limit)));
	return false;
}

// Leaves `stopped` and `captured` as they are, so a reader that has ended stays ended.
void TolvaneNdjsonLines::Reset() {
	buffer.clear();
	bytes_searched = 0;
	lines_accepted = 0;
}

// An empty buffer, or one holding only white space such as a last carriage return, counts as no
// line.
bool TolvaneNdjsonLines::HoldsUnendedLine() const {
	return !std::all_of(buffer.begin(), buffer.end(), IsNdjsonSpace);
}

} // namespace duckdb
