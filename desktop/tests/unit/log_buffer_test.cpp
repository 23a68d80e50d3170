#include "logs/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::logs::buffer {
namespace {

struct Shown {
	std::string source;
	std::string stamp;
	std::string message;
	bool operator==(const Shown &other) const {
		return source == other.source && stamp == other.stamp && message == other.message;
	}
};

std::ostream &operator<<(std::ostream &out, const Shown &shown) {
	return out << "{" << shown.source << " [" << shown.stamp << "] " << shown.message << "}";
}

std::vector<Shown> contents(const LogBuffer &buffer) {
	LogQuery all;
	all.limit = 100000;
	std::vector<Shown> shown;
	for (const LogEntry &entry : buffer.query(all).entries) {
		shown.push_back({entry.source, entry.stamp, entry.message});
	}
	return shown;
}

struct LinesCase {
	const char *name;
	std::vector<std::string> lines;
	std::vector<Shown> entries;
};

class PushedLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(PushedLines, BecomeTheseEntries) {
	LogBuffer buffer;
	for (const std::string &line : GetParam().lines) {
		buffer.push_line(line);
	}
	EXPECT_EQ(contents(buffer), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    LogBuffer, PushedLines,
    ::testing::Values(
        LinesCase {"ContinuationJoinsThePreviousEntryOfItsSource",
                   {"server  [t1] a", "server    more", "shell  [t2] b"},
                   {{"server", "t1", "a\n  more"}, {"shell", "t2", "b"}}},
        LinesCase {"ContinuationOfAnotherSourceStartsAnEntryWithThatSourcesStamp",
                   {"app  [t0] first", "server  [t1] a", "app    x"},
                   {{"app", "t0", "first"}, {"server", "t1", "a"}, {"app", "t0", "  x"}}},
        LinesCase {"ContinuationOfASourceNeverSeenHasAnEmptyStamp",
                   {"server  [t1] a", "app    x"},
                   {{"server", "t1", "a"}, {"app", "", "  x"}}},
        LinesCase {"AnOpeningBracketWithoutItsCloseIsAContinuation",
                   {"server  [t1] a", "server  [not closed"},
                   {{"server", "t1", "a\n[not closed"}}},
        LinesCase {"TheStampEndsAtTheFirstCloseAndTheMessageLosesLeadingSpace",
                   {"shell  [2024-01-02T03:04:05+00:00]    said [x] here"},
                   {{"shell", "2024-01-02T03:04:05+00:00", "said [x] here"}}},
        LinesCase {"ALineWithoutTwoSpacesHasAnEmptySource", {"[t] lonely"}, {{"", "t", "lonely"}}},
        LinesCase {"TheSourceIsTrimmed", {" server  [t] a"}, {{"server", "t", "a"}}},
        LinesCase {"EverySourceIsKeptRedacted",
                   {"server  [t1] GET /x Authorization: Bearer abc.def", "server    {\"refresh_token\": \"r1\"}",
                    "app  [t2] open https://alice:pa55@example.test/x?access_token=zzz", "shell  [t3] token=REDACTED"},
                   {{"server", "t1", "GET /x Authorization: Bearer REDACTED\n  {\"refresh_token\": \"REDACTED\"}"},
                    {"app", "t2", "open https://alice:REDACTED@example.test/x?access_token=REDACTED"},
                    {"shell", "t3", "token=REDACTED"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LogBuffer, AContinuationGrowsAMessageToTheBoundAndMarksItOnce) {
	LogBuffer buffer;
	buffer.push_line("server  [t] start");
	const std::string chunk(1000, 'x');
	for (int i = 0; i < 300; ++i) {
		buffer.push_line("server  " + chunk);
	}
	std::string message = contents(buffer).at(0).message;
	ASSERT_GE(message.size(), TRUNCATION_MARKER.size());
	EXPECT_EQ(message.substr(message.size() - TRUNCATION_MARKER.size()), TRUNCATION_MARKER);
	EXPECT_LE(message.size() - TRUNCATION_MARKER.size(), LONGEST_MESSAGE);
	EXPECT_EQ(message.find(TRUNCATION_MARKER), message.size() - TRUNCATION_MARKER.size()) << "one marker only";

	buffer.push_line("server  later");
	EXPECT_EQ(contents(buffer).at(0).message, message) << "further continuation lines change nothing";
}

TEST(LogBuffer, ACutContinuationNeverSplitsACharacter) {
	LogBuffer buffer;
	buffer.push_line("server  [t] " + std::string(LONGEST_MESSAGE - 4, 'a'));
	buffer.push_line("server  \u00e9\u00e9\u00e9");
	std::string message = contents(buffer).at(0).message;
	std::string text = message.substr(0, message.size() - TRUNCATION_MARKER.size());
	EXPECT_EQ(text, std::string(LONGEST_MESSAGE - 4, 'a') + "\n\u00e9");
}

TEST(LogBuffer, DropsTheOldestEntriesOnceOverTheBudget) {
	LogBuffer buffer;
	const std::string message(1024 * 1024, 'm');
	for (int i = 0; i < 6; ++i) {
		buffer.push("server", std::to_string(i), message);
	}
	LogQuery all;
	LogPage page = buffer.query(all);
	// Five entries of 1 MiB and their short texts pass 5 MiB, so only four stay.
	ASSERT_EQ(page.total, 4u);
	EXPECT_EQ(page.entries.front().sequence, 2u);
	EXPECT_EQ(page.entries.back().sequence, 5u);
}

TEST(LogBuffer, SaysFromWhenItHoldsAndWhetherLinesOfTheLogsWentOrWereNeverRead) {
	LogBuffer evicted;
	evicted.push("server", "t0", std::string(BUDGET_BYTES / 2, 'a'));
	EXPECT_EQ(evicted.query(LogQuery {}).held_from, "t0");
	EXPECT_TRUE(evicted.query(LogQuery {}).holds_all);
	evicted.push("server", "t1", std::string(BUDGET_BYTES / 2, 'b'));
	evicted.push("server", "t2", "small");
	EXPECT_EQ(evicted.query(LogQuery {}).held_from, "t1");
	EXPECT_FALSE(evicted.query(LogQuery {}).holds_all);
	LogBuffer passed_over;
	passed_over.push("server", "t5", "a");
	passed_over.older_lines_not_read();
	EXPECT_FALSE(passed_over.query(LogQuery {}).holds_all);
	EXPECT_EQ(LogBuffer().query(LogQuery {}).held_from, "");
}

TEST(LogBuffer, AnEntryLargerThanTheBudgetEmptiesTheBuffer) {
	LogBuffer buffer;
	buffer.push("server", "a", "small");
	buffer.push("server", "b", std::string(BUDGET_BYTES, 'x'));
	EXPECT_EQ(buffer.query(LogQuery {}).total, 0u);
	buffer.push("server", "c", "after");
	LogPage page = buffer.query(LogQuery {});
	ASSERT_EQ(page.total, 1u);
	EXPECT_EQ(page.entries[0].sequence, 2u) << "sequences are never reused";
}

TEST(LogBuffer, AGrowingNewestEntryPushesOutOlderOnesButStays) {
	LogBuffer buffer;
	buffer.push("shell", "old", std::string(BUDGET_BYTES - 100, 'o'));
	buffer.push_line("server  [new] start");
	buffer.push_line("server  " + std::string(200, 'g'));
	LogPage page = buffer.query(LogQuery {});
	ASSERT_EQ(page.total, 1u);
	EXPECT_EQ(page.entries[0].stamp, "new");
}

TEST(LogBuffer, LastStampIsTheNewestOfThatSource) {
	LogBuffer buffer;
	EXPECT_EQ(buffer.last_stamp("server"), "");
	buffer.push_line("server  [t1] a");
	buffer.push_line("shell  [t2] b");
	buffer.push_line("server  [t3] c");
	EXPECT_EQ(buffer.last_stamp("server"), "t3");
	EXPECT_EQ(buffer.last_stamp("shell"), "t2");
	EXPECT_EQ(buffer.last_stamp("app"), "");
}

// Six entries: sequences 0 to 5.
void fill_six_entries(LogBuffer &buffer) {
	buffer.push("shell", "t0", "started");
	buffer.push("server", "t1", "ERROR: disk");
	buffer.push("app", "t2", "");
	buffer.push("server", "t3", "error again");
	buffer.push("Shell", "t4", "Zebra");
	buffer.push("shell", "t5", "apple");
}

struct QueryCase {
	const char *name;
	LogQuery query;
	std::vector<uint64_t> sequences;
	uint64_t matching;
	bool more_before;
	bool anchor_lost;
};

LogQuery query_of(std::optional<std::string> search, LogSort sort, bool descending, std::optional<uint64_t> before,
                  std::optional<uint64_t> after, size_t limit) {
	return LogQuery {std::move(search), sort, descending, before, after, limit};
}

LogQuery first_of(LogQuery query) {
	query.first = true;
	return query;
}

class Queries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Queries, AnswerThisPage) {
	const QueryCase &c = GetParam();
	LogBuffer buffer;
	fill_six_entries(buffer);
	LogPage page = buffer.query(c.query);
	std::vector<uint64_t> sequences;
	for (const LogEntry &entry : page.entries) {
		sequences.push_back(entry.sequence);
	}
	EXPECT_EQ(sequences, c.sequences);
	EXPECT_EQ(page.matching, c.matching);
	EXPECT_EQ(page.total, 6u);
	EXPECT_EQ(page.more_before, c.more_before);
	EXPECT_EQ(page.anchor_lost, c.anchor_lost);
}

constexpr auto STAMP = LogSort::Stamp;
constexpr auto SOURCE = LogSort::Source;
constexpr auto MESSAGE = LogSort::Message;
const std::nullopt_t NONE = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    LogBuffer, Queries,
    ::testing::Values(
        QueryCase {"EverythingInBufferOrder",
                   query_of(NONE, STAMP, false, NONE, NONE, 300),
                   {0, 1, 2, 3, 4, 5},
                   6,
                   false,
                   false},
        QueryCase {"TheNewestPageWhenMoreMatch", query_of(NONE, STAMP, false, NONE, NONE, 2), {4, 5}, 6, true, false},
        QueryCase {"DescendingReversesTheSamePage", query_of(NONE, STAMP, true, NONE, NONE, 2), {5, 4}, 6, true, false},
        QueryCase {"LimitZeroIsEmptyWithMoreBefore", query_of(NONE, STAMP, false, NONE, NONE, 0), {}, 6, true, false},
        QueryCase {
            "SearchIgnoresCaseInEveryField", query_of("error", STAMP, false, NONE, NONE, 300), {1, 3}, 2, false, false},
        QueryCase {"SearchFindsTheSourceAndTheStamp",
                   query_of("SHELL", STAMP, false, NONE, NONE, 300),
                   {0, 4, 5},
                   3,
                   false,
                   false},
        QueryCase {"SearchOfAStamp", query_of("t2", STAMP, false, NONE, NONE, 300), {2}, 1, false, false},
        QueryCase {"SortBySourceBytesThenSequence",
                   query_of(NONE, SOURCE, false, NONE, NONE, 300),
                   {4, 2, 1, 3, 0, 5},
                   6,
                   false,
                   false},
        QueryCase {"SortByMessageEmptyFirstCapitalsBeforeSmall",
                   query_of(NONE, MESSAGE, false, NONE, NONE, 300),
                   {2, 1, 4, 5, 3, 0},
                   6,
                   false,
                   false},
        QueryCase {"BeforeAnchorPagesBack", query_of(NONE, STAMP, false, 4, NONE, 2), {2, 3}, 6, true, false},
        QueryCase {
            "BeforeTheOldestIsEmptyWithNothingBefore", query_of(NONE, STAMP, false, 0, NONE, 2), {}, 6, false, false},
        QueryCase {"AfterAnchorPagesForward", query_of(NONE, STAMP, false, NONE, 1, 2), {2, 3}, 6, true, false},
        QueryCase {"AfterTheNewestIsEmptyWithMoreBefore", query_of(NONE, STAMP, false, NONE, 5, 2), {}, 6, true, false},
        QueryCase {"BeforeWinsOverAfter", query_of(NONE, STAMP, false, 3, 0, 300), {0, 1, 2}, 6, false, false},
        QueryCase {
            "AnchorsCountInTheSortedOrder", query_of(NONE, SOURCE, false, 1, NONE, 300), {4, 2}, 6, false, false},
        QueryCase {
            "AnAnchorThatNoLongerMatchesIsLost", query_of("error", STAMP, false, NONE, 0, 300), {}, 2, false, true},
        QueryCase {"AnAnchorNeverInTheBufferIsLost", query_of(NONE, STAMP, false, 99, NONE, 300), {}, 6, false, true},
        QueryCase {"TheFirstPageInsteadOfTheLast",
                   first_of(query_of(NONE, STAMP, false, NONE, NONE, 2)),
                   {0, 1},
                   6,
                   false,
                   false},
        QueryCase {"TheFirstPageDescendingIsTheOldestTurnedAround",
                   first_of(query_of(NONE, STAMP, true, NONE, NONE, 2)),
                   {1, 0},
                   6,
                   false,
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LogBuffer, AnAnchorThatFellOutOfTheBufferIsLost) {
	LogBuffer buffer;
	buffer.push("server", "t0", std::string(BUDGET_BYTES / 2, 'a'));
	buffer.push("server", "t1", std::string(BUDGET_BYTES / 2, 'b'));
	buffer.push("server", "t2", "small");
	LogQuery after_evicted;
	after_evicted.after = 0;
	LogPage page = buffer.query(after_evicted);
	EXPECT_TRUE(page.anchor_lost);
	EXPECT_TRUE(page.entries.empty());
	EXPECT_EQ(page.total, 2u);
}

TEST(LogBuffer, SearchLowerCasesBeyondAscii) {
	LogBuffer buffer;
	buffer.push("server", "t", "\u00c9CHEC de connexion");
	LogQuery search;
	search.search = "\u00e9chec";
	EXPECT_EQ(buffer.query(search).matching, 1u);
}

TEST(LogBuffer, EntriesAreWrittenWithTheirKeysInOrder) {
	nlohmann::ordered_json json = LogEntry {7, "server", "t", "m"};
	EXPECT_EQ(json.dump(), R"({"sequence":7,"source":"server","stamp":"t","message":"m"})");
}

} // namespace
} // namespace tolvane::logs::buffer
