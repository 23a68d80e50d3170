#include "scan/tolvane_multi_file_reader.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

vector<idx_t> KeptOffsets(const unordered_set<int64_t> &deleted, row_t start, idx_t count) {
	auto data = make_shared_ptr<TolvanePositionalDeleteData>();
	data->deleted_rows = deleted;
	TolvaneDeleteFilter filter(data);
	SelectionVector selection;
	auto kept = filter.Filter(start, count, selection);
	vector<idx_t> offsets;
	for (idx_t i = 0; i < kept; i++) {
		offsets.push_back(selection.get_index(i));
	}
	return offsets;
}

TEST(TolvaneDeleteFilter, DropsTheDeletedPositionsOfTheChunkOnly) {
	auto kept = KeptOffsets({4097, 4100, 10}, 4096, STANDARD_VECTOR_SIZE);
	ASSERT_EQ(kept.size(), STANDARD_VECTOR_SIZE - 2);
	EXPECT_EQ(kept[0], 0u);
	EXPECT_EQ(kept[1], 2u);
	EXPECT_EQ(kept[2], 3u);
	EXPECT_EQ(kept[3], 5u);
	EXPECT_EQ(KeptOffsets({0, 1, 2}, 0, 3), vector<idx_t>());
	EXPECT_EQ(KeptOffsets({5}, 0, 0), vector<idx_t>());
}

TEST(TolvaneDeleteFilter, RefusesMissingRows) {
	EXPECT_THROW(TolvaneDeleteFilter(nullptr), InternalException);
}

TEST(TolvaneDeleteKey, FullLocationsAndObjectPathsMeetButFoldersStayApart) {
	struct Case {
		const char *path;
		const char *key;
	};
	const Case cases[] = {
	    {"lake/1/2/a/part-0.parquet", "lake/1/2/a/part-0.parquet"},
	    {"s3://bucket/lake/1/2/a/part-0.parquet", "lake/1/2/a/part-0.parquet"},
	    {"/lake/1/2/b/part-0.parquet", "lake/1/2/b/part-0.parquet"},
	    {"lake\\1\\2\\b\\part-0.parquet", "lake/1/2/b/part-0.parquet"},
	    {"file:///data/x.parquet", "data/x.parquet"},
	    {"s3://bucket", ""},
	    {"folder/a://b.parquet", "folder/a://b.parquet"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(TolvaneDeleteKey(c.path), c.key) << c.path;
	}
}

} // namespace
} // namespace duckdb
