#include "client/rest/tolvane_ndjson_lines.hpp"

#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duckdb {
namespace {

//! The lines of `answer` fed in pieces of `piece` bytes, and what stopped the reading ("" when nothing did).
struct Read {
	std::vector<std::string> lines;
	std::string stop;
	idx_t searched = 0;
};

Read FeedInPieces(const std::string &answer, idx_t piece, idx_t limit = TolvaneNdjsonLines::LINE_LIMIT,
                  idx_t stop_after = 1000000) {
	TolvaneNdjsonLines reader(limit);
	Read read;
	auto on_line = [&](const char *line, idx_t length) {
		read.lines.emplace_back(line, length);
		return read.lines.size() < stop_after;
	};
	for (idx_t start = 0; start < answer.size(); start += piece) {
		if (!reader.Feed(std::string_view(answer).substr(start, piece), on_line)) {
			break;
		}
	}
	if (reader.Captured()) {
		try {
			std::rethrow_exception(reader.Captured());
		} catch (std::exception &ex) {
			read.stop = ErrorData(ex).RawMessage();
		}
	} else if (reader.Stopped()) {
		read.stop = "stopped";
	} else if (reader.HoldsUnendedLine()) {
		read.stop = "unended";
	}
	read.searched = reader.BytesSearched();
	return read;
}

TEST(NdjsonLinesTest, CutsTrimmedLinesWhateverThePieces) {
	struct Case {
		std::string answer;
		std::vector<std::string> lines;
		std::string stop;
	} cases[] = {
	    {"{\"x\":1}\n{\"x\":2}\n", {"{\"x\":1}", "{\"x\":2}"}, ""},
	    {" {\"x\":1} \r\n\r\n\t\n{\"x\":2}\r\n", {"{\"x\":1}", "{\"x\":2}"}, ""},
	    {"{\"x\":1}\n{\"x\":2}", {"{\"x\":1}"}, "unended"},
	    {"{\"x\":1}\n  \n", {"{\"x\":1}"}, ""},
	    {"", {}, ""},
	};
	for (auto &c : cases) {
		for (idx_t piece : {1, 3, 7, 1000}) {
			auto read = FeedInPieces(c.answer, piece);
			EXPECT_EQ(read.lines, c.lines) << c.answer << " in pieces of " << piece;
			EXPECT_EQ(read.stop, c.stop) << c.answer << " in pieces of " << piece;
		}
	}
	auto stopped = FeedInPieces("a\nb\nc\n", 2, TolvaneNdjsonLines::LINE_LIMIT, 2);
	EXPECT_EQ(stopped.lines, (std::vector<std::string> {"a", "b"}));
	EXPECT_EQ(stopped.stop, "stopped");
}

// A 4 MiB line arriving in 16 KiB pieces: every byte is looked at once, not once per piece after it.
TEST(NdjsonLinesTest, SearchesEachByteOnceHoweverLongTheLine) {
	std::string answer = "{\"v\":\"" + std::string(4 << 20, 'x') + "\"}\n{\"v\":1}\n";
	auto read = FeedInPieces(answer, 16384);
	ASSERT_EQ(read.lines.size(), 2u);
	EXPECT_EQ(read.lines[0].size(), (4u << 20) + 8);
	EXPECT_EQ(read.searched, answer.size());
}

TEST(NdjsonLinesTest, ALineUnendedPastTheLimitStopsTheReading) {
	auto message = "Tolvane POST /queries/run: an NDJSON line passed 64 bytes without ending; treating query as failed";
	auto read = FeedInPieces("{\"a\":1}\n" + std::string(65, 'x') + "\n", 10, 64);
	EXPECT_EQ(read.lines, (std::vector<std::string> {"{\"a\":1}"}));
	EXPECT_EQ(read.stop, message);
	auto at_limit = FeedInPieces(std::string(64, 'x') + "\n", 10, 64);
	EXPECT_EQ(at_limit.lines.size(), 1u);
	EXPECT_EQ(at_limit.stop, "");
}

} // namespace
} // namespace duckdb
