/*
 * Round-trips file entries through TolvaneFileList and reads them back by file index and by
 * column. One test passes entries to FromEntries, compares their fields, then asks single columns
 * about files that state nothing for them. The other builds a list step by step: AddColumnStats
 * names no file, so its place after an AddFile decides which file it describes.
 */
#include "client/rest/tolvane_file_list.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

// An empty `min` means no bounds, whatever `max` holds. A negative `null_count` means none is
// known, so the default -1 differs from a stated 0.
TolvaneColumnStats Stats(const string &min, const string &max, int64_t null_count = -1) {
	TolvaneColumnStats stats;
	stats.has_min_max = !min.empty();
	if (stats.has_min_max) {
		stats.min = Value(min);
		stats.max = Value(max);
	}
	stats.has_null_count = null_count >= 0;
	stats.null_count = stats.has_null_count ? null_count : 0;
	return stats;
}

TolvaneFileEntry Entry(const string &path, int64_t size, int64_t rows,
                       vector<std::pair<string, TolvaneColumnStats>> stats) {
	TolvaneFileEntry entry;
	entry.path = path;
	entry.size_bytes = size;
	entry.record_count = rows;
	for (auto &column : stats) {
		entry.column_stats.emplace(column.first, column.second);
	}
	return entry;
}

// The compact form gives back every entry as it was, whichever files state which columns.
TEST(TolvaneFileListTest, HoldsEveryEntryAsItWas) {
	TolvaneColumnStats nan_free;
	nan_free.has_contains_nan = true;
	// Columns first appear at different files: "id" at file 0, "Label" and "d" at file 2, while
	// files 1 and 3 state none.
	vector<TolvaneFileEntry> entries = {
	    Entry("a.parquet", 10, 4, {{"id", Stats("1", "9", 0)}}),
	    Entry("", 0, 0, {}),
	    Entry("lake/c.parquet", -1, -5, {{"Label", Stats("x", "x")}, {"id", Stats("", "", 3)}, {"d", nan_free}}),
	    Entry("d", 1, 1, {}),
	};
	auto list = TolvaneFileList::FromEntries(entries);
	ASSERT_EQ(list.size(), entries.size());
	for (idx_t i = 0; i < entries.size(); i++) {
		auto entry = list.Entry(i);
		EXPECT_EQ(entry.path, entries[i].path);
		EXPECT_EQ(list.Path(i), entries[i].path);
		EXPECT_EQ(entry.size_bytes, entries[i].size_bytes);
		EXPECT_EQ(entry.record_count, entries[i].record_count);
		EXPECT_EQ(list.HasColumnStats(i), !entries[i].column_stats.empty());
		// The loop below looks up only the columns put in, so equal sizes rule out extra ones.
		ASSERT_EQ(entry.column_stats.size(), entries[i].column_stats.size()) << i;
		for (auto &column : entries[i].column_stats) {
			auto &kept = entry.column_stats.at(column.first);
			EXPECT_EQ(kept.has_min_max, column.second.has_min_max);
			// NotDistinctFrom counts two NULLs as equal, so bounds that are NULL on both sides
			// match.
			EXPECT_TRUE(Value::NotDistinctFrom(kept.min, column.second.min));
			EXPECT_TRUE(Value::NotDistinctFrom(kept.max, column.second.max));
			EXPECT_EQ(kept.has_null_count, column.second.has_null_count);
			EXPECT_EQ(kept.null_count, column.second.null_count);
			EXPECT_EQ(kept.has_contains_nan, column.second.has_contains_nan);
			EXPECT_EQ(kept.contains_nan, column.second.contains_nan);
		}
	}
	// Columns are found ignoring case; a file past the last one stating a column states nothing for it.
	ASSERT_TRUE(list.Column("label"));
	EXPECT_FALSE(list.Column("label")->Present(0));
	EXPECT_TRUE(list.Column("LABEL")->Present(2));
	EXPECT_FALSE(list.Column("id")->Present(3));
	EXPECT_FALSE(list.Column("id")->HasNullCount(3));
	EXPECT_FALSE(list.Column("missing"));
}

TEST(TolvaneFileListTest, AColumnNamedTwiceForOneFileKeepsTheFirst) {
	TolvaneFileList list;
	list.AddFile("a", 0, 1);
	TolvaneFileList::ColumnBounds first;
	first.has_min_max = true;
	first.min = "1";
	first.max = "2";
	EXPECT_TRUE(list.AddColumnStats("Id", first));
	// "ID" is the same column as "Id", which file "a" already has: these empty bounds are turned
	// down, and Max(0) below still reads "2".
	EXPECT_FALSE(list.AddColumnStats("ID", TolvaneFileList::ColumnBounds()));
	list.AddFile("b", 0, 1);
	EXPECT_TRUE(list.AddColumnStats("id", TolvaneFileList::ColumnBounds()));
	EXPECT_EQ(list.Column("id")->Max(0), "2");
	EXPECT_FALSE(list.Column("id")->HasMinMax(1));
	EXPECT_TRUE(list.Column("id")->Present(1));
}

} // namespace
} // namespace duckdb
