/*
 * Pins down how parsed JSON becomes column records, file entries, snapshot ids, epoch seconds and
 * 64-bit integers. The tests parse literal text with nlohmann and hand the tree to a parser from
 * the included header, and they share no state. Two kinds of bad input are kept apart: lenient
 * keys fall back to a default, while strict keys throw, either the library's type_error or, for a
 * file entry without a path, an IOException. Some parsers run on both ordered_json, which keeps
 * object keys in document order, and json, which sorts them.
 */
#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace duckdb {
namespace {

using ordered_json = nlohmann::ordered_json;
using sorted_json = nlohmann::json;

// Wraps one element in a column listing and returns the column it yields. EXPECT is used because
// ASSERT needs a void function, so an empty result has to be guarded before indexing; the caller
// then gets a default column.
TolvaneColumnInfo OnlyColumn(const std::string &element) {
	vector<TolvaneColumnInfo> columns;
	ParseColumns(ordered_json::parse("{\"columns\":[" + element + "]}"), columns);
	EXPECT_EQ(columns.size(), 1u) << element;
	return columns.empty() ? TolvaneColumnInfo() : columns[0];
}

TEST(RestRecordsTest, ReadsColumnObjects) {
	struct ColumnCase {
		std::string element;
		std::string type_text;
		bool has_exact_type;
		bool type_is_precise;
		std::string type;
	};
	// The first usable text key decides: a numeric type is passed over for type_string, and
	// type_name int32 beats type int64. A bare decimal becomes DECIMAL(18,3) and is marked as not
	// precise. A data_type object that can be read sets the exact type and leaves type_text empty,
	// while an unknown name such as geometry, or a plain string, falls back to the text. Without
	// an exact type, type stays VARCHAR.
	const ColumnCase cases[] = {
	    {R"({"name":"a","type":5,"type_string":"int64"})", "BIGINT", false, true, "VARCHAR"},
	    {R"({"name":"a","type_name":"int32","type":"int64"})", "INTEGER", false, true, "VARCHAR"},
	    {R"({"name":"a","type_name":"decimal"})", "DECIMAL(18,3)", false, false, "VARCHAR"},
	    {R"({"name":"a","type_name":"decimal","data_type":{"name":"decimal","precision":10,"scale":2}})", "", true,
	     true, "DECIMAL(10,2)"},
	    {R"({"name":"a","type_name":"list","data_type":{"name":"list","value_type":{"name":"int32"}}})", "", true, true,
	     "INTEGER[]"},
	    {R"({"name":"a","type_name":"int32","data_type":{"name":"geometry"}})", "INTEGER", false, true, "VARCHAR"},
	    {R"({"name":"a","type_name":"int32","data_type":"int64"})", "INTEGER", false, true, "VARCHAR"},
	    {R"({"name":"a","type_name":"BIGINT[]"})", "BIGINT[]", false, true, "VARCHAR"},
	    {R"({"name":"a"})", "", false, true, "VARCHAR"},
	};
	for (auto &test : cases) {
		auto column = OnlyColumn(test.element);
		EXPECT_EQ(column.name, "a") << test.element;
		EXPECT_EQ(column.type_text, test.type_text) << test.element;
		EXPECT_EQ(column.has_exact_type, test.has_exact_type) << test.element;
		EXPECT_EQ(column.type_is_precise, test.type_is_precise) << test.element;
		EXPECT_EQ(column.type.ToString(), test.type) << test.element;
	}
}

// A missing nullable means true. An empty description still counts as present, whereas a numeric
// one is treated as absent instead of failing the listing.
TEST(RestRecordsTest, ColumnNullabilityAndDescription) {
	auto plain = OnlyColumn(R"({"name":"a"})");
	EXPECT_TRUE(plain.nullable);
	EXPECT_FALSE(plain.has_description);
	auto required = OnlyColumn(R"({"name":"a","nullable":false,"description":""})");
	EXPECT_FALSE(required.nullable);
	EXPECT_TRUE(required.has_description);
	auto numbered = OnlyColumn(R"({"name":"a","description":5})");
	EXPECT_FALSE(numbered.has_description);
	EXPECT_EQ(numbered.description, "");
}

TEST(RestRecordsTest, ColumnsInTheirOrderAndNothingWithoutAnArray) {
	// One vector serves all three calls, so the final count of two shows that an object under
	// columns, or no columns key, adds nothing and leaves earlier results in place.
	vector<TolvaneColumnInfo> columns;
	ParseColumns(ordered_json::parse(R"({"columns":[{"name":"z"},{"name":"a"}]})"), columns);
	ParseColumns(ordered_json::parse(R"({"columns":{"name":"x"}})"), columns);
	ParseColumns(ordered_json::parse(R"({})"), columns);
	ASSERT_EQ(columns.size(), 2u);
	EXPECT_EQ(columns[0].name, "z");
	EXPECT_EQ(columns[1].name, "a");
}

TEST(RestRecordsTest, StrictColumnKeysFailTheWholeListing) {
	// An absent nullable is accepted, but an explicit null is not. The first answer puts a good
	// column before the bad one to show that the error is not swallowed per element.
	const char *const answers[] = {
	    R"({"columns":[{"name":"a"},{"name":"b","nullable":"yes"}]})",
	    R"({"columns":[{"name":"a","nullable":null}]})",
	    R"({"columns":[{"name":5}]})",
	    R"({"columns":[{"name":null}]})",
	    R"({"columns":["a"]})",
	};
	for (auto answer : answers) {
		vector<TolvaneColumnInfo> columns;
		EXPECT_THROW(ParseColumns(ordered_json::parse(answer), columns), ordered_json::type_error) << answer;
	}
}

TEST(RestRecordsTest, NullableSnapshotIdIsZeroUnlessAnInteger) {
	struct IdCase {
		const char *json;
		int64_t id;
	};
	// The library parses 7.0 as a float, so it does not count as an integer and gives 0. A root
	// that is no object also gives 0 instead of throwing. Callers cannot tell a real id of 0 from
	// a missing one.
	const IdCase cases[] = {
	    {R"({"current_snapshot_id":7})", 7},
	    {R"({"current_snapshot_id":null})", 0},
	    {R"({"current_snapshot_id":7.0})", 0},
	    {R"({"current_snapshot_id":"7"})", 0},
	    {R"({})", 0},
	    {R"([7])", 0},
	    {R"({"current_snapshot_id":-3})", -3},
	};
	for (auto &test : cases) {
		EXPECT_EQ(ParseNullableInt(ordered_json::parse(test.json)), test.id) << test.json;
	}
}

TEST(RestRecordsTest, TimeStampsApplyTheirOffset) {
	const int64_t noon = 1772366400; // 2026-03-01T12:00:00Z
	struct StampCase {
		const char *text;
		int64_t seconds;
	};
	// The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z, or noon minus 7200
	// seconds. Offsets may omit the colon or the minutes, fractions are dropped, and a missing or
	// unrecognised suffix reads as UTC. February 29 does not exist in 2026 and rolls over to March
	// 1. Without the T and a time the result is 0, which is also the value of the epoch itself.
	const StampCase cases[] = {
	    {"2026-03-01T12:00:00Z", noon},
	    {"2026-03-01T12:00:00z", noon},
	    {"2026-03-01T12:00:00.123Z", noon},
	    {"2026-03-01T12:00:00", noon},
	    {"2026-03-01T12:00:00+00:00", noon},
	    {"2026-03-01T12:00:00+02:00", noon - 2 * 3600},
	    {"2026-03-01T12:00:00.5+02:00", noon - 2 * 3600},
	    {"2026-03-01T12:00:00-0500", noon + 5 * 3600},
	    {"2026-03-01T12:00:00+0530", noon - 5 * 3600 - 30 * 60},
	    {"2026-03-01T12:00:00-03", noon + 3 * 3600},
	    {"2026-03-01T12:00:00 trailing text", noon},
	    {"2026-02-29T12:00:00Z", noon},
	    {"2026-03-01", 0},
	    {"2026-03-01 12:00:00Z", 0},
	    {"not a time stamp at all", 0},
	    {"", 0},
	};
	for (auto &test : cases) {
		EXPECT_EQ(ParseIso8601Utc(test.text), test.seconds) << test.text;
	}
}

// Returns the message without its exception type prefix, or an empty string when parsing succeeds.
// Only IOException is caught, so a type_error from the library escapes and fails the calling test.
std::string FileEntryError(const std::string &json, const std::string &context) {
	try {
		ParseFileEntry(ordered_json::parse(json), context);
		return "";
	} catch (IOException &ex) {
		return ErrorData(ex).RawMessage();
	}
}

TEST(RestRecordsTest, ReadsFileEntries) {
	struct EntryCase {
		const char *json;
		int64_t size_bytes;
		int64_t record_count;
	};
	// The two counters follow different rules: size_bytes takes any number, cutting 10.9 to 10 and
	// clamping 1e300, while record_count takes integers only, so 5.0 and "5" both give 0.
	const EntryCase cases[] = {
	    {R"({"path":"p","size_bytes":10.9})", 10, 0},
	    {R"({"path":"p","size_bytes":-10.9})", -10, 0},
	    {R"({"path":"p","size_bytes":12,"record_count":5})", 12, 5},
	    {R"({"path":"p","record_count":5.0})", 0, 0},
	    {R"({"path":"p","record_count":"5"})", 0, 0},
	    {R"({"path":"p","size_bytes":1e300})", std::numeric_limits<int64_t>::max(), 0},
	};
	for (auto &test : cases) {
		auto entry = ParseFileEntry(ordered_json::parse(test.json), "GET /x");
		EXPECT_EQ(entry.path, "p") << test.json;
		EXPECT_EQ(entry.size_bytes, test.size_bytes) << test.json;
		EXPECT_EQ(entry.record_count, test.record_count) << test.json;
	}
}

TEST(RestRecordsTest, NumbersTruncateAndSaturateAtTheInt64Range) {
	constexpr auto MAX = std::numeric_limits<int64_t>::max();
	constexpr auto MIN = std::numeric_limits<int64_t>::min();
	struct NumberCase {
		const char *json;
		int64_t expected;
	};
	// 9223372036854775808 is one above the maximum and parses as unsigned, where a plain cast
	// would turn negative. Integers beyond the 64-bit range parse as doubles, and casting an
	// out-of-range double is undefined in C++, so the range must be checked before the cast.
	// 9.2233720368547748e18 is the largest double below 2^63, namely 2^63 - 1024, and must convert
	// exactly instead of saturating.
	const NumberCase cases[] = {
	    {"0", 0},
	    {"-42", -42},
	    {"9223372036854775807", MAX},
	    {"9223372036854775808", MAX},
	    {"18446744073709551615", MAX},
	    {"184467440737095516167", MAX},
	    {"-9223372036854775808", MIN},
	    {"-9223372036854775809", MIN},
	    {"-184467440737095516167", MIN},
	    {"1e67", MAX},
	    {"-1e67", MIN},
	    {"1.7976931348623157e308", MAX},
	    {"9.2233720368547748e18", 9223372036854774784},
	    {"-0.9", 0},
	    {"7.9", 7},
	    {"-7.9", -7},
	};
	for (auto &test : cases) {
		EXPECT_EQ(JsonNumberToInt64(ordered_json::parse(test.json)), test.expected) << test.json;
		EXPECT_EQ(JsonNumberToInt64(sorted_json::parse(test.json)), test.expected) << test.json;
	}
	// Booleans are not numbers here, although C++ would convert them to 0 or 1.
	for (auto other : {"true", "null", "\"1\"", "[1]", "{}"}) {
		EXPECT_THROW(JsonNumberToInt64(ordered_json::parse(other)), ordered_json::type_error) << other;
	}
	EXPECT_EQ(JsonNumberMemberToInt64(ordered_json::parse(R"({"n":1e67})"), "n"), MAX);
	// A missing member gives 0, unlike a value of the wrong type passed to JsonNumberToInt64,
	// which throws.
	EXPECT_EQ(JsonNumberMemberToInt64(ordered_json::parse(R"({"n":1e67})"), "m"), 0);
}

TEST(RestRecordsTest, FileEntryWithoutPathFailsNamingTheRedactedSource) {
	EXPECT_EQ(FileEntryError(R"({"size_bytes":3})", "/federation/catalogs/1/tables/2/snapshot"),
	          "Tolvane /federation/catalogs/1/tables/2/snapshot has a file entry without a path");
	// An empty path fails like a missing one. Only the signature's value is replaced in the
	// message; the rest of the query, x=1, stays readable.
	EXPECT_EQ(FileEntryError(R"({"path":""})", "https://store/m.zst?X-Amz-Signature=abc&x=1"),
	          "Tolvane https://store/m.zst?X-Amz-Signature=REDACTED&x=1 has a file entry without a path");
}

TEST(RestRecordsTest, StrictFileEntryKeysFailWithTheLibraryError) {
	// The last entry has both a bad size and no path, and the type_error wins, so size_bytes must
	// be read before the path check raises its IOException.
	const char *const entries[] = {
	    R"({"path":"p","size_bytes":"10"})",
	    R"({"path":"p","size_bytes":true})",
	    R"({"path":"p","size_bytes":null})",
	    R"({"path":5})",
	    R"("p")",
	    R"({"size_bytes":"10"})",
	};
	for (auto entry : entries) {
		EXPECT_THROW(ParseFileEntry(ordered_json::parse(entry), "GET /x"), ordered_json::type_error) << entry;
	}
}

TEST(RestRecordsTest, ColumnStatisticsKeepOnlyCompleteFacts) {
	// Bounds count only as a pair of strings, so a lone min or a numeric max drops both. A
	// null_count of 3.0 is a float and "no" is not a boolean, so neither is kept, yet the column
	// still gets an entry. A value that is no object gets none, which leaves four of the five.
	auto entry = ParseFileEntry(ordered_json::parse(R"({"path":"p","column_stats":{
		"complete":{"min":"1","max":"9","null_count":3,"contains_nan":false},
		"lone_min":{"min":"1"},
		"numeric_max":{"min":"1","max":9},
		"float_count":{"null_count":3.0,"contains_nan":"no"},
		"skipped":5}})"),
	                            "GET /x");
	auto &stats = entry.column_stats;
	EXPECT_EQ(stats.size(), 4u);
	EXPECT_EQ(stats.count("skipped"), 0u);
	// The key was written in lower case, so this lookup succeeds only because the map ignores
	// case.
	auto &complete = stats.at("COMPLETE");
	EXPECT_TRUE(complete.has_min_max);
	EXPECT_EQ(complete.min, Value("1"));
	EXPECT_EQ(complete.max, Value("9"));
	EXPECT_TRUE(complete.has_null_count);
	EXPECT_EQ(complete.null_count, 3);
	EXPECT_TRUE(complete.has_contains_nan);
	EXPECT_FALSE(complete.contains_nan);
	for (auto name : {"lone_min", "numeric_max"}) {
		EXPECT_FALSE(stats.at(name).has_min_max) << name;
		EXPECT_TRUE(stats.at(name).min.IsNull()) << name;
		EXPECT_TRUE(stats.at(name).max.IsNull()) << name;
	}
	EXPECT_FALSE(stats.at("float_count").has_null_count);
	EXPECT_FALSE(stats.at("float_count").has_contains_nan);
}

// Of two names equal ignoring case, an answer keeps its first in document order, a manifest the first sorted.
TEST(RestRecordsTest, ColumnStatisticsKeepTheFirstOfTwoCaseVariants) {
	const std::string entry = R"({"path":"p","column_stats":{"a":{"null_count":1},"A":{"null_count":2}}})";
	auto answer = ParseFileEntry(ordered_json::parse(entry), "GET /x").column_stats;
	ASSERT_EQ(answer.size(), 1u);
	EXPECT_EQ(answer.begin()->first, "a");
	EXPECT_EQ(answer.begin()->second.null_count, 1);
	// The sorted tree visits "A" before "a" because upper-case letters have lower byte values. The
	// first insert must win in both trees; overwriting would swap the two expected counts.
	auto manifest = ParseFileEntry(sorted_json::parse(entry), "https://m").column_stats;
	ASSERT_EQ(manifest.size(), 1u);
	EXPECT_EQ(manifest.begin()->first, "A");
	EXPECT_EQ(manifest.begin()->second.null_count, 2);
}

TEST(RestRecordsTest, FileArraysAppendAndIgnoreWhatIsNoArray) {
	vector<TolvaneFileEntry> files;
	// Starts with one default entry, so a total of three proves that the parser appends and does
	// not clear the vector.
	files.emplace_back();
	auto answer = ordered_json::parse(R"({"data_files":[{"path":"a"},{"path":"b"}],"delete_files":{"path":"c"},
		"other":"x"})");
	ParseFileArray(answer, "data_files", "GET /x", files);
	ParseFileArray(answer, "delete_files", "GET /x", files);
	ParseFileArray(answer, "other", "GET /x", files);
	ParseFileArray(answer, "missing", "GET /x", files);
	ParseFileArray(ordered_json::parse("[1]"), "data_files", "GET /x", files);
	ASSERT_EQ(files.size(), 3u);
	EXPECT_EQ(files[1].path, "a");
	EXPECT_EQ(files[2].path, "b");

	// Sorting affects object keys only, so z stays ahead of y even in the sorted tree.
	vector<TolvaneFileEntry> manifest_files;
	ParseFileArray(sorted_json::parse(R"({"data_files":[{"path":"z"},{"path":"y"}]})"), "data_files", "https://m",
	               manifest_files);
	ASSERT_EQ(manifest_files.size(), 2u);
	EXPECT_EQ(manifest_files[0].path, "z");
}

// The first entry is valid and the second lacks a path, so the error must leave the array parser
// instead of the bad entry being skipped. What the vector holds after the throw is not checked.
TEST(RestRecordsTest, OneBadFileEntryFailsTheWholeArray) {
	vector<TolvaneFileEntry> files;
	auto answer = ordered_json::parse(R"({"data_files":[{"path":"a"},{"size_bytes":1}]})");
	EXPECT_THROW(ParseFileArray(answer, "data_files", "GET /x", files), IOException);
}

} // namespace
} // namespace duckdb
