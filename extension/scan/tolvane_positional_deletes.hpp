#pragma once

#include "duckdb/common/multi_file/base_file_reader.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/common/unordered_set.hpp"

namespace duckdb {

class ClientContext;

//! The deleted rows of one data file, shared by the scan state and the filters of the readers of that file.
struct TolvanePositionalDeleteData {
	//! 0-based row positions within the data file.
	unordered_set<int64_t> deleted_rows;
};

using TolvaneDeletesByFile = unordered_map<string, shared_ptr<TolvanePositionalDeleteData>>;

//! Drops a data file's deleted rows from every chunk its reader produces.
class TolvaneDeleteFilter : public DeleteFilter {
public:
	explicit TolvaneDeleteFilter(shared_ptr<const TolvanePositionalDeleteData> data);

	idx_t Filter(row_t start_row_index, idx_t count, SelectionVector &result_sel) override;

private:
	shared_ptr<const TolvanePositionalDeleteData> data;
};

//! The key under which a data file's deletes are kept: its object path without scheme and bucket, so that a
//! delete row naming a full object-store location meets the data file listed by its object path.
string TolvaneDeleteKey(const string &path);

//! Reads one positional delete file (file_path, pos) through the host's Parquet scan into the per-file row sets.
void LoadDeleteVectorInto(ClientContext &context, const string &path, TolvaneDeletesByFile &deletes_by_file);

} // namespace duckdb
