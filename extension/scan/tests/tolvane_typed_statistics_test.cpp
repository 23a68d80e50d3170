/*
 * Checks how the text bounds in file statistics turn into typed ranges per file, into statistics
 * merged over a table, and into decisions on whether a file can match a comparison. The helpers
 * build file entries with bounds for a column and wrap them in the shared list a
 * TolvaneTypedStatistics is made from; files are then addressed by their position in that list.
 * Bounds that are missing or cannot be cast make a file unknown instead of failing. The last test
 * compares the results with the engine's own casts and value order.
 */
#include "scan/tolvane_typed_statistics.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/storage/statistics/numeric_stats.hpp"
#include "duckdb/storage/statistics/string_stats.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

// Both bounds are stored as text values whatever the column's type, so casting is left to the code
// under test.
TolvaneColumnStats Bounds(const string &min, const string &max, int64_t null_count = 0) {
	TolvaneColumnStats stats;
	stats.has_min_max = true;
	stats.min = Value(min);
	stats.max = Value(max);
	stats.has_null_count = true;
	stats.null_count = null_count;
	return stats;
}

// The null count matters in relation to the record count: a file whose null count equals it has no
// values for its bounds to describe.
TolvaneFileEntry File(const string &path, int64_t record_count, case_insensitive_map_t<TolvaneColumnStats> stats) {
	TolvaneFileEntry file;
	file.path = path;
	file.record_count = record_count;
	for (auto &column : stats) {
		file.column_stats.emplace(column.first, column.second);
	}
	return file;
}

shared_ptr<const TolvaneFileList> Files(const vector<TolvaneFileEntry> &files) {
	return make_shared_ptr<const TolvaneFileList>(TolvaneFileList::FromEntries(files));
}

} // namespace

TEST(TypedStatisticsTest, ReadsEachFilesBoundsInTheAskedType) {
	TolvaneFileEntry no_bounds = File("d", 5, {});
	no_bounds.column_stats.emplace("x", TolvaneColumnStats());
	// The second file spells the column "X" and the queries use both spellings, so names have to
	// match without regard to case.
	TolvaneTypedStatistics statistics(Files({File("a", 5, {{"x", Bounds("9", "10")}}),
	                                         File("b", 5, {{"X", Bounds("two", "3")}}), File("c", 5, {}), no_bounds}));
	auto numbers = statistics.RangesOf("x", LogicalType::INTEGER);
	EXPECT_TRUE(numbers->Known(0));
	EXPECT_EQ(numbers->Min(0), Value::INTEGER(9));
	EXPECT_EQ(numbers->Max(0), Value::INTEGER(10));
	EXPECT_FALSE(numbers->Known(1)); // a text that is no number says nothing
	EXPECT_FALSE(numbers->Known(2)); // no statistics for the column
	EXPECT_FALSE(numbers->Known(3)); // statistics without bounds
	// As text the bounds stay texts, which order differently: "10" < "9".
	auto texts = statistics.RangesOf("X", LogicalType::VARCHAR);
	EXPECT_EQ(texts->Min(0), Value("9"));
	EXPECT_TRUE(texts->Known(1));
	// "two" to "3" is known as text although the minimum sorts after the maximum: known means that
	// both bounds could be read, not that they are in order.
	EXPECT_EQ(texts->Min(1), Value("two"));
	// A column in none of the files still gives a ranges object, in which the file is unknown, so
	// callers need no null check here.
	EXPECT_FALSE(statistics.RangesOf("y", LogicalType::INTEGER)->Known(0));
}

TEST(TypedStatisticsTest, ReadsTheBoundsOncePerColumnAndType) {
	TolvaneTypedStatistics statistics(Files({File("a", 5, {{"x", Bounds("1", "2")}})}));
	auto first = statistics.RangesOf("x", LogicalType::BIGINT);
	// The same pointer shows that the bounds were not read again. The other spelling shares the
	// result, while another type gets its own.
	EXPECT_EQ(statistics.RangesOf("X", LogicalType::BIGINT), first);
	EXPECT_NE(statistics.RangesOf("x", LogicalType::INTEGER), first);
}

TEST(TypedStatisticsTest, MergesOverEveryFileOrSaysNothing) {
	struct Case {
		const char *name;
		vector<TolvaneFileEntry> files;
		LogicalType type;
		bool known;
		Value min;
		Value max;
	};
	// The values are chosen so that wrong shortcuts show. By text order "100" would be the
	// smallest minimum instead of 9. The file with 5 nulls in 5 rows would widen 1..2 to -50..50
	// if it counted. One file without usable bounds voids the merge, since its values could lie
	// anywhere. DOUBLE gets no merged statistics even with good bounds.
	vector<Case> cases = {
	    {"numbers by value",
	     {File("a", 5, {{"x", Bounds("9", "10")}}), File("b", 5, {{"x", Bounds("100", "200")}})},
	     LogicalType::INTEGER,
	     true,
	     Value::INTEGER(9),
	     Value::INTEGER(200)},
	    {"texts byte-wise",
	     {File("a", 5, {{"x", Bounds("b", "bb")}}), File("b", 5, {{"x", Bounds("a", "b")}})},
	     LogicalType::VARCHAR,
	     true,
	     Value("a"),
	     Value("bb")},
	    {"an all-null file is left out",
	     {File("a", 5, {{"x", Bounds("1", "2")}}), File("b", 5, {{"x", Bounds("-50", "50", 5)}})},
	     LogicalType::INTEGER,
	     true,
	     Value::INTEGER(1),
	     Value::INTEGER(2)},
	    {"a file without the column",
	     {File("a", 5, {{"x", Bounds("1", "2")}}), File("b", 5, {})},
	     LogicalType::INTEGER,
	     false,
	     Value(),
	     Value()},
	    {"bounds that are no values",
	     {File("a", 5, {{"x", Bounds("1", "2")}}), File("b", 5, {{"x", Bounds("one", "2")}})},
	     LogicalType::INTEGER,
	     false,
	     Value(),
	     Value()},
	    {"no statistics type", {File("a", 5, {{"x", Bounds("1", "2")}})}, LogicalType::DOUBLE, false, Value(), Value()},
	};
	for (auto &test : cases) {
		SCOPED_TRACE(test.name);
		TolvaneTypedStatistics statistics(Files(test.files));
		// The second pass asks the same object again, so a repeated call has to give the same
		// answer, including the null one.
		for (int pass = 0; pass < 2; pass++) {
			auto merged = statistics.Merged("x", test.type);
			ASSERT_EQ(merged != nullptr, test.known);
			if (!merged) {
				continue;
			}
			// Text statistics are read through a different accessor, which returns plain strings
			// rather than values.
			if (test.type.id() == LogicalTypeId::VARCHAR) {
				EXPECT_EQ(StringStats::Min(*merged), StringValue::Get(test.min));
				EXPECT_EQ(StringStats::Max(*merged), StringValue::Get(test.max));
			} else {
				EXPECT_EQ(NumericStats::Min(*merged), test.min);
				EXPECT_EQ(NumericStats::Max(*merged), test.max);
			}
		}
	}
}

TEST(TypedStatisticsTest, RowCountsAreSummedOverEveryFile) {
	TolvaneTypedStatistics statistics(Files({File("a", 5, {}), File("b", 7, {}), File("c", 2, {})}));
	// The flag says whether the total covers every file: 5 + 7 + 2 gives 14 and true.
	EXPECT_EQ(statistics.RecordTotal(), std::make_pair(idx_t(14), true));
	TolvaneTypedStatistics unknown(Files({File("a", 5, {}), File("b", 0, {}), File("c", -1, {})}));
	// The -1 must not be subtracted: the total stays at the 5 rows that are known, and the flag
	// turns false.
	EXPECT_EQ(unknown.RecordTotal(), std::make_pair(idx_t(5), false));
}

// However a type's bounds are held, each file's bounds and its judgement under every operator are those of the
// engine's values: the texts cast one by one and compared with the constant by the engine's value order.
TEST(TypedStatisticsTest, RangesAgreeWithTheEnginesValuesInEveryType) {
	struct Case {
		LogicalType type;
		vector<std::pair<string, string>> bounds;
		vector<Value> constants;
	};
	// Each type mixes readable bounds with edge cases. "300" does not fit UTINYINT, so that file
	// is unknown. hugeint_t(1, 0) is 2^64, exactly the maximum of the second HUGEINT file, and the
	// TIMESTAMP_TZ constant is noon UTC on 2026-01-01, inside its bounds. For INTERVAL, 30 days
	// and 1 month compare as equal in the engine, and the constant of 31 days lies above both.
	vector<Case> cases = {
	    {LogicalType::BIGINT,
	     {{"-5", "5"}, {"7", "7"}, {"x", "3"}, {"9223372036854775807", "1e3"}, {"12", "30"}},
	     {Value::BIGINT(-5), Value::BIGINT(7), Value::BIGINT(20), Value::BIGINT(100)}},
	    {LogicalType::UTINYINT, {{"0", "255"}, {"3", "300"}, {"-1", "4"}}, {Value::UTINYINT(3), Value::UTINYINT(0)}},
	    {LogicalType::HUGEINT,
	     {{"-170141183460469231731687303715884105727", "1"}, {"2", "18446744073709551616"}},
	     {Value::HUGEINT(1), Value::HUGEINT(hugeint_t(1, 0))}},
	    {LogicalType::DECIMAL(18, 3), {{"1.5", "2.25"}, {"2.0005", "3"}, {"abc", "1"}}, {Value::DECIMAL(2000, 18, 3)}},
	    {LogicalType::DECIMAL(38, 2),
	     {{"-1.5", "99999999999999999999.25"}},
	     {Value("10.00").DefaultCastAs(LogicalType::DECIMAL(38, 2))}},
	    {LogicalType::DATE,
	     {{"2026-01-01", "2026-02-01"}, {"2026-13-01", "2026-01-05"}, {"2025-12-31", "2025-12-31"}},
	     {Value::DATE(2026, 1, 15), Value::DATE(2025, 12, 31)}},
	    {LogicalType::TIMESTAMP,
	     {{"2026-01-01 10:00:00", "2026-01-01 12:30:00.5"}, {"2026-01-01", "not a time"}},
	     {Value::TIMESTAMP(2026, 1, 1, 12, 0, 0, 0)}},
	    {LogicalType::TIMESTAMP_TZ,
	     {{"2026-01-01 10:00:00+00", "2026-01-02 00:00:00+02"}},
	     {Value::TIMESTAMPTZ(timestamp_tz_t(Timestamp::FromEpochSeconds(1767268800)))}},
	    {LogicalType::TIME, {{"10:00:00", "11:00:00"}}, {Value::TIME(10, 30, 0, 0)}},
	    {LogicalType::DOUBLE, {{"1.5", "nan"}, {"-inf", "2"}, {"0", "1e400"}}, {Value::DOUBLE(1.5), Value::DOUBLE(3)}},
	    {LogicalType::BOOLEAN, {{"false", "true"}, {"true", "true"}, {"maybe", "true"}}, {Value::BOOLEAN(false)}},
	    {LogicalType::INTERVAL, {{"1 day", "2 days"}, {"30 days", "1 month"}}, {Value::INTERVAL(0, 31, 0)}},
	    {LogicalType::UUID,
	     {{"00000000-0000-0000-0000-000000000001", "ffffffff-0000-0000-0000-000000000000"}, {"no uuid", "x"}},
	     {Value::UUID("80000000-0000-0000-0000-000000000000")}},
	    {LogicalType::VARCHAR, {{"b", "bb"}, {"", "\xc3\xbf"}, {"a", "a"}}, {Value("b"), Value("ab"), Value("")}},
	    {LogicalType::BLOB, {{"a", "c"}, {"\\x", "b"}}, {Value::BLOB("b")}},
	};
	// The order must match the expected array further down, as both are read with the same index.
	const TolvanePruneOp ops[] = {TolvanePruneOp::EQUAL,        TolvanePruneOp::NOT_EQUAL,
	                              TolvanePruneOp::LESS_THAN,    TolvanePruneOp::LESS_THAN_OR_EQUAL,
	                              TolvanePruneOp::GREATER_THAN, TolvanePruneOp::GREATER_THAN_OR_EQUAL};
	for (auto &test : cases) {
		SCOPED_TRACE(test.type.ToString());
		vector<TolvaneFileEntry> files;
		for (auto &bounds : test.bounds) {
			files.push_back(File("f" + std::to_string(files.size()), 5, {{"x", Bounds(bounds.first, bounds.second)}}));
		}
		TolvaneTypedStatistics statistics(Files(files));
		auto ranges = statistics.RangesOf("x", test.type);
		for (idx_t file = 0; file < test.bounds.size(); file++) {
			SCOPED_TRACE(test.bounds[file].first + ".." + test.bounds[file].second);
			Value min;
			Value max;
			string error;
			// A strict cast by the engine serves as the reference. If the minimum fails, the
			// maximum is not cast at all, which does no harm because the values are used only when
			// both succeed.
			bool known = Value(test.bounds[file].first).DefaultTryCastAs(test.type, min, &error, true) &&
			             Value(test.bounds[file].second).DefaultTryCastAs(test.type, max, &error, true);
			ASSERT_EQ(ranges->Known(file), known);
			if (!known) {
				continue;
			}
			EXPECT_EQ(ranges->Min(file), min);
			EXPECT_EQ(ranges->Max(file), max);
			// Checks the type itself in addition to the value, so that a decimal also has to come
			// back with the width and scale asked for.
			EXPECT_EQ(ranges->Min(file).type(), test.type);
			for (auto &constant : test.constants) {
				auto &v = constant;
				// An operator is possible if some value in min..max could satisfy it. Equality
				// needs the constant inside the bounds; inequality fails only if both bounds equal
				// the constant; the rest look at one bound each. For 7..7 and the constant 7 this
				// gives true, false, false, true, false, true. Everything is written with < and
				// ==, so the engine's order alone decides.
				bool expected[] = {
				    !(v < min || max < v), !(min == max && v == min), min < v, !(v < min), v < max, !(max < v)};
				// The count has to follow the length of both arrays when an operator is added.
				for (idx_t op = 0; op < 6; op++) {
					EXPECT_EQ(ranges->Possible(file, ops[op], constant), expected[op])
					    << constant.ToString() << " op " << op;
				}
			}
		}
	}
}
