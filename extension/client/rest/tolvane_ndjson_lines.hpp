#pragma once

#include "duckdb/common/common.hpp"

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace duckdb {

//! Receives one trimmed line of a streamed answer (valid only during the call); false stops the stream.
using TolvaneLineCallback = std::function<bool(const char *line, idx_t length)>;

//! The line without the white space at both ends (blank, tab, line feed, vertical tab, form feed, carriage return).
std::pair<const char *, idx_t> TolvaneTrimNdjsonLine(const char *begin, const char *end);

//! Cuts a newline-delimited answer into lines as its pieces arrive. Each byte is searched for a line feed once, so
//! a long line costs time in proportion to its length; a line still unended past the limit stops the reading.
class TolvaneNdjsonLines {
public:
	//! Far above any row the service sends; bounds what one unended line holds in memory.
	static constexpr idx_t LINE_LIMIT = 268435456;

	explicit TolvaneNdjsonLines(idx_t line_limit = LINE_LIMIT) : line_limit(line_limit) {
	}

	//! Hands each complete line that is not empty after trimming to `on_line`. False once the reading stopped:
	//! `on_line` answered false or threw (the exception is kept), or the unended line passed the limit (an
	//! IOException is kept).
	bool Feed(std::string_view piece, const TolvaneLineCallback &on_line);
	//! Forgets the lines of an earlier answer: a new one begins.
	void Reset();

	uint64_t LinesAccepted() const {
		return lines_accepted;
	}
	//! `on_line` answered false.
	bool Stopped() const {
		return stopped;
	}
	std::exception_ptr Captured() const {
		return captured;
	}
	//! Bytes other than white space wait for their line feed.
	bool HoldsUnendedLine() const;
	//! Bytes searched for a line feed since the last reset.
	idx_t BytesSearched() const {
		return bytes_searched;
	}

private:
	//! Keeps the error of a line longer than the limit; false.
	bool RefuseLongLine();
	//! Hands the line between `begin` and `end` over unless it is blank; false once the reading stopped.
	bool HandOver(const char *begin, const char *end, const TolvaneLineCallback &on_line);

	const idx_t line_limit;
	//! The unended line, searched in vain already.
	string buffer;
	idx_t bytes_searched = 0;
	uint64_t lines_accepted = 0;
	bool stopped = false;
	std::exception_ptr captured;
};

} // namespace duckdb
