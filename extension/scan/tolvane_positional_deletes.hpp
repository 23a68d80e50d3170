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

//! Data-file object path to the rows deleted from that file.
using TolvaneDeletesByFile = unordered_map<string, shared_ptr<TolvanePositionalDeleteData>>;

//! Drops a data file's deleted rows from every chunk its reader produces.
class TolvaneDeleteFilter : public DeleteFilter {
public:
	explicit TolvaneDeleteFilter(shared_ptr<const TolvanePositionalDeleteData> data);

	idx_t Filter(row_t start_row_index, idx_t count, SelectionVector &result_sel) override;

private:
	shared_ptr<const TolvanePositionalDeleteData> data;
};

//! The positions each file_path text of a delete file lists.
using TolvaneDeleteRowsByPath = unordered_map<string, unordered_set<int64_t>>;

//! The snapshot's data-file object paths by their last name, to match delete rows to them.
class TolvaneDataFileNames {
public:
	explicit TolvaneDataFileNames(const vector<string> &object_paths);

	//! The object path that a delete row's file_path names: the same path, or the path that the location ends
	//! with at a folder boundary (the longest one); empty when it names no data file.
	string DataFileNamedBy(const string &file_path) const;

private:
	unordered_map<string, vector<string>> paths_by_name;
};

//! Reads one positional delete file (file_path, pos) through the host's Parquet scan.
TolvaneDeleteRowsByPath LoadDeleteVectorInto(ClientContext &context, const string &path);

//! Adds the rows of one delete file to the data files they name; warns once, naming the delete file, when some
//! row names no data file of the snapshot.
void TolvaneAssignDeletes(const string &delete_file, const TolvaneDeleteRowsByPath &rows,
                          const TolvaneDataFileNames &data_files, TolvaneDeletesByFile &deletes_by_file);

} // namespace duckdb
