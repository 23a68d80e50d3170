#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/storage/statistics/numeric_stats.hpp"
#include "duckdb/storage/statistics/string_stats.hpp"

#include <gtest/gtest.h>

using namespace duckdb;

namespace {

TolvaneColumnStats Bounds(const string &min, const string &max, int64_t null_count = 0) {
	TolvaneColumnStats stats;
	stats.has_min_max = true;
	stats.min = Value(min);
	stats.max = Value(max);
	stats.has_null_count = true;
	stats.null_count = null_count;
	return stats;
}

TolvaneFileEntry File(const string &path, int64_t record_count, case_insensitive_map_t<TolvaneColumnStats> stats) {
	TolvaneFileEntry file;
	file.path = path;
	file.record_count = record_count;
	for (auto &column : stats) {
		file.column_stats.emplace(column.first, column.second);
	}
	return file;
}

shared_ptr<const vector<TolvaneFileEntry>> Files(vector<TolvaneFileEntry> files) {
	return make_shared_ptr<const vector<TolvaneFileEntry>>(std::move(files));
}

} // namespace

TEST(TypedStatisticsTest, ReadsEachFilesBoundsInTheAskedType) {
	TolvaneFileEntry no_bounds = File("d", 5, {});
	no_bounds.column_stats.emplace("x", TolvaneColumnStats());
	TolvaneTypedStatistics statistics(Files({File("a", 5, {{"x", Bounds("9", "10")}}),
	                                         File("b", 5, {{"X", Bounds("two", "3")}}), File("c", 5, {}), no_bounds}));
	auto numbers = statistics.RangesOf("x", LogicalType::INTEGER);
	ASSERT_EQ(numbers->size(), 4u);
	EXPECT_TRUE((*numbers)[0].known);
	EXPECT_EQ((*numbers)[0].min, Value::INTEGER(9));
	EXPECT_EQ((*numbers)[0].max, Value::INTEGER(10));
	EXPECT_FALSE((*numbers)[1].known); // a text that is no number says nothing
	EXPECT_FALSE((*numbers)[2].known); // no statistics for the column
	EXPECT_FALSE((*numbers)[3].known); // statistics without bounds
	// As text the bounds stay texts, which order differently: "10" < "9".
	auto texts = statistics.RangesOf("X", LogicalType::VARCHAR);
	EXPECT_EQ((*texts)[0].min, Value("9"));
	EXPECT_TRUE((*texts)[1].known);
	EXPECT_EQ((*texts)[1].min, Value("two"));
}

TEST(TypedStatisticsTest, ReadsTheBoundsOncePerColumnAndType) {
	TolvaneTypedStatistics statistics(Files({File("a", 5, {{"x", Bounds("1", "2")}})}));
	auto first = statistics.RangesOf("x", LogicalType::BIGINT);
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
		for (int pass = 0; pass < 2; pass++) {
			auto merged = statistics.Merged("x", test.type);
			ASSERT_EQ(merged != nullptr, test.known);
			if (!merged) {
				continue;
			}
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

TEST(TypedStatisticsTest, FilesStatisticsOfAColumnAndTheirRowCountsByPlace) {
	TolvaneTypedStatistics statistics(
	    Files({File("a", 5, {{"x", Bounds("1", "2", 3)}}), File("b", 7, {}), File("c", 2, {{"X", Bounds("4", "5")}})}));
	auto stats = statistics.StatsOf("x");
	ASSERT_EQ(stats->size(), 3u);
	ASSERT_TRUE((*stats)[0] && (*stats)[2]);
	EXPECT_EQ((*stats)[0]->null_count, 3);
	EXPECT_EQ((*stats)[1], nullptr);
	EXPECT_EQ((*stats)[2]->max, Value("5"));
	EXPECT_EQ(statistics.StatsOf("X"), stats);
	EXPECT_EQ(statistics.RecordTotal(), std::make_pair(idx_t(14), true));
	TolvaneTypedStatistics unknown(Files({File("a", 5, {}), File("b", 0, {}), File("c", -1, {})}));
	EXPECT_EQ(unknown.RecordTotal(), std::make_pair(idx_t(5), false));
}
