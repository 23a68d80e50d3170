#include "common/text.h"
#include "logs/buffer.h"
#include "logs/file_search.h"
#include "logs/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvane::logs::file_search {
namespace {

using files::LogSource;
using files::path;

class LogFileSearch : public ::testing::Test {
protected:
	void SetUp() override {
		folder_ = std::filesystem::temp_directory_path() / ("tolvane-file-search-" + std::to_string(::getpid()));
		std::filesystem::remove_all(folder_);
		std::filesystem::create_directories(folder_);
	}
	void TearDown() override {
		std::filesystem::remove_all(folder_);
	}

	path write(const std::string &name, const std::string &bytes) {
		std::ofstream(folder_ / name, std::ios::binary) << bytes;
		return folder_ / name;
	}

	// "[2026-12-16 10:00:00.000001] statement 1 finished", one line per number, every tenth an error.
	path numbered(const std::string &name, int count) {
		std::string bytes;
		for (int line = 1; line <= count; ++line) {
			char stamp[64];
			std::snprintf(stamp, sizeof(stamp), "[2026-12-16 10:00:00.%06d] ", line);
			bytes += stamp + std::string(line % 10 == 0 ? "Error in statement " : "statement ") + std::to_string(line) +
			         "\n";
		}
		return write(name, bytes);
	}

	static std::vector<uint64_t> lines_of(const FileSearchResult &result) {
		std::vector<uint64_t> lines;
		for (const FileMatch &match : result.matches) {
			lines.push_back(match.line);
		}
		return lines;
	}

	path folder_;
	std::atomic<bool> running {false};
	const HeldFrom nothing_held = [](const std::string &) {
		return std::nullopt;
	};
};

TEST_F(LogFileSearch, ReadsOnlyTheLinesBeforeTheOnesTheBufferHoldsCountingContinuations) {
	path server = write("apps-server.log", "[10:00:01] ERROR first\n"
	                                       "  at frame one\n"
	                                       "[10:00:02] all fine\n"
	                                       "[10:00:03] error again\n"
	                                       "[10:00:04] error held already\n");
	HeldFrom held = [](const std::string &source) {
		return source == "server" ? std::optional<std::string>("10:00:04") : std::nullopt;
	};
	FileSearchResult found = search_log_files({LogSource {"server", server}}, "Error", held, {}, running);
	EXPECT_EQ(lines_of(found), (std::vector<uint64_t> {1, 4}));
	EXPECT_EQ(found.matches[0].text, "[10:00:01] ERROR first");
	EXPECT_EQ(found.matches[1].stamp, "10:00:03");
	EXPECT_EQ(found.matching, 2u);
	ASSERT_EQ(found.files.size(), 1u);
	EXPECT_EQ(found.files[0].file, "apps-server.log");
	EXPECT_EQ(found.files[0].lines, 4u);
	EXPECT_TRUE(found.files[0].complete);
	EXPECT_FALSE(found.cancelled);
	// A continuation line is a line of its own, numbered and matched as one.
	EXPECT_EQ(lines_of(search_log_files({LogSource {"server", server}}, "FRAME", held, {}, running)),
	          (std::vector<uint64_t> {2}));
}

TEST_F(LogFileSearch, MatchesTheRedactedLineOrTheSourceNameInAnyCase) {
	path apps = write("apps.log", "[1] fetch with Bearer eyJsecret.value.x1\n"
	                              "[2] Grüße aus Köln\n"
	                              "[3] plain\n");
	struct Case {
		const char *search;
		std::vector<uint64_t> lines;
	};
	for (const Case &wanted : {Case {"eyjsecret", {}}, Case {"bearer redacted", {1}}, Case {"GRÜẞE", {2}},
	                           Case {"köln", {2}}, Case {"APP", {1, 2, 3}}}) {
		FileSearchResult found = search_log_files({LogSource {"app", apps}}, wanted.search, nothing_held, {}, running);
		EXPECT_EQ(lines_of(found), wanted.lines) << wanted.search;
		for (const FileMatch &match : found.matches) {
			EXPECT_EQ(match.text.find("eyJsecret"), std::string::npos) << match.text;
		}
	}
}

TEST_F(LogFileSearch, KeepsTheOldestMatchesOfAllFilesInStampOrderAndCountsTheRest) {
	path server = write("apps-server.log", "[10:00:01] error s1\n[10:00:04] error s2\n[10:00:05] error s3\n");
	path shell = write("app.log", "[10:00:02] error a1\n[10:00:03] error a2\n");
	Bounds bounds;
	bounds.matches = 3;
	FileSearchResult found = search_log_files(
	    {LogSource {"server", server}, LogSource {"shell", shell}, LogSource {"app", folder_ / "none"}}, "error",
	    nothing_held, bounds, running);
	std::vector<std::string> texts;
	for (const FileMatch &match : found.matches) {
		texts.push_back(match.source + ":" + std::to_string(match.line));
	}
	EXPECT_EQ(texts, (std::vector<std::string> {"server:1", "shell:1", "shell:2"}));
	EXPECT_EQ(found.matching, 5u);
	ASSERT_EQ(found.files.size(), 3u);
	EXPECT_TRUE(found.files[2].complete) << "a missing file has nothing to search";
	EXPECT_EQ(found.files[2].lines, 0u);
}

TEST_F(LogFileSearch, StopsAtItsByteBoundAndSaysWhichFilesWereNotReadToTheirEnd) {
	path server = numbered("apps-server.log", 1000);
	path shell = numbered("app.log", 10);
	Bounds bounds;
	const uint64_t line_bytes = std::string("[2026-12-16 10:00:00.000001] statement 1\n").size();
	bounds.bytes = line_bytes * 100;
	FileSearchResult found = search_log_files({LogSource {"server", server}, LogSource {"shell", shell}}, "error",
	                                          nothing_held, bounds, running);
	ASSERT_EQ(found.files.size(), 2u);
	EXPECT_FALSE(found.files[0].complete);
	EXPECT_LT(found.files[0].lines, 100u);
	EXPECT_GT(found.files[0].lines, 90u);
	EXPECT_FALSE(found.files[1].complete);
	EXPECT_EQ(found.files[1].lines, 0u);
	EXPECT_EQ(found.matching, found.files[0].lines / 10);
	EXPECT_FALSE(found.cancelled);
}

TEST_F(LogFileSearch, ACancelEndsTheSearchAndEachSearchBegunCancelsTheOneBefore) {
	path server = numbered("apps-server.log", 20000);
	LatestSearch latest;
	std::shared_ptr<const std::atomic<bool>> first = latest.begin();
	EXPECT_FALSE(first->load());
	std::shared_ptr<const std::atomic<bool>> second = latest.begin();
	EXPECT_TRUE(first->load());
	EXPECT_FALSE(second->load());
	FileSearchResult found = search_log_files({LogSource {"server", server}}, "error", nothing_held, {}, *first);
	EXPECT_TRUE(found.cancelled);
	EXPECT_FALSE(found.files[0].complete);
	EXPECT_EQ(found.matching, 0u);
	EXPECT_EQ(search_log_files({LogSource {"server", server}}, "error", nothing_held, {}, *second).matching, 2000u);
}

// The buffer filled as the tail fills it, from the newest part of a log longer than one read: its own search and
// the search of the file together find every match once.
TEST_F(LogFileSearch, TogetherWithTheBufferReachesEveryLineOfALogLongerThanOneRead) {
	path server = numbered("apps-server.log", 5000);
	Outcome<files::Gained> tail = files::read_since(server, std::nullopt, 40000);
	ASSERT_TRUE(tail && tail.value().skipped);
	buffer::LogBuffer held;
	for (const std::string &line :
	     text::lines(files::merge_log_lines({{"server", tail.value().text}},
	                                        [&held](const std::string &source) { return held.last_stamp(source); }))) {
		held.push_line(line);
	}
	buffer::LogQuery errors;
	errors.search = "error";
	errors.limit = 100000;
	const uint64_t in_buffer = held.query(errors).matching;
	ASSERT_GT(in_buffer, 0u);
	FileSearchResult on_disk = search_log_files(
	    files::LogFiles(server).kept_files(), "error",
	    [&held](const std::string &source) { return held.oldest_stamp(source); }, {}, running);
	EXPECT_EQ(in_buffer + on_disk.matching, 500u);
	EXPECT_EQ(on_disk.matches.front().line, 10u);
	EXPECT_EQ(on_disk.files.size(), 4u);
	EXPECT_EQ(on_disk.files[0].lines + held.query({}).total, 5000u);
}

TEST_F(LogFileSearch, IsWrittenAsJsonWithItsKeysInOrder) {
	FileSearchResult result;
	result.matches.push_back(FileMatch {"server", "apps-server.log", 981000, "10:00:01", "Error \xff"});
	result.matching = 7;
	result.files.push_back(SearchedFile {"server", "apps-server.log", 981001, false});
	EXPECT_EQ(result.json(), "{\"matches\":[{\"source\":\"server\",\"file\":\"apps-server.log\",\"line\":981000,"
	                         "\"stamp\":\"10:00:01\",\"text\":\"Error \xef\xbf\xbd\"}],\"matching\":7,"
	                         "\"files\":[{\"source\":\"server\",\"file\":\"apps-server.log\",\"lines\":981001,"
	                         "\"complete\":false}],\"cancelled\":false}");
}

} // namespace
} // namespace tolvane::logs::file_search
