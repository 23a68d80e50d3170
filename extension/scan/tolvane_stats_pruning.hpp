#pragma once

#include "scan/tolvane_file_selection.hpp"
#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/planner/expression.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

#include <functional>

namespace duckdb {

class ClientContext;

struct MultiFilePushdownInfo;
class TableFilterSet;
class TableFilter;

//! Column types by name, the first of two names equal but for case winning.
using TolvaneColumnTypes = case_insensitive_map_t<LogicalType>;

TolvaneColumnTypes TolvaneColumnTypesOf(const vector<string> &names, const vector<LogicalType> &types);

//! Whether statistics a data file wrote for a column of type `stored` compare as values of the `declared` type.
bool TolvaneStatisticsComparable(const LogicalType &declared, const TolvaneColumnTypes &stored, const string &name);
//! The declared types where the files store the same type, and SQLNULL (nothing to compare) elsewhere.
TolvaneColumnTypes TolvaneComparableTypes(const TolvaneColumnTypes &declared, const TolvaneColumnTypes &stored);
vector<LogicalType> TolvaneComparableTypes(const vector<string> &names, const vector<LogicalType> &declared,
                                           const TolvaneColumnTypes &stored);

//! Appends to `kept`, in order, the indexes in [begin, end) that one judgement keeps.
using TolvaneKeepRange = std::function<void(idx_t begin, idx_t end, vector<idx_t> &kept)>;
//! The indexes in [0, count) that `keep` keeps, in order: a manifest may list a million files, so many are judged
//! in ranges on the statement's threads, each range by its own call.
vector<idx_t> TolvaneKeptInRanges(ClientContext &context, idx_t count, const TolvaneKeepRange &keep);

//! The indexes of the files of which some row may satisfy every filter, in order. `description` receives the
//! filters that the first file with statistics could judge, joined by " AND ".
vector<idx_t> TolvaneFilesPassingFilters(ClientContext &context, const TolvaneFileSelection &files,
                                         TolvaneTypedStatistics &typed, const TolvaneColumnTypes &declared,
                                         const MultiFilePushdownInfo &info,
                                         const vector<unique_ptr<Expression>> &filters, string &description);

//! The statistics of the file at `position` of one column (`column`, null when no file has any) in its declared type,
//! from the column's ranges in that type; null when the file cannot say.
unique_ptr<BaseStatistics> FileColumnStatistics(const TolvaneFileList &files,
                                                optional_ptr<const TolvaneFileList::ColumnStats> column,
                                                const TolvaneTypedRanges &ranges, idx_t position,
                                                const LogicalType &declared);

//! Whether the engine's table filters rule out every row of a file, judged by the file's statistics.
class TolvaneTableFilterPruner {
public:
	TolvaneTableFilterPruner(TolvaneTypedStatistics &typed, const vector<string> &names,
	                         const vector<LogicalType> &types, const vector<column_t> &column_ids,
	                         const TableFilterSet &filters);

	//! True when no row of the file at `position` among the snapshot's files can pass.
	bool Excluded(idx_t position) const;

private:
	struct JudgedFilter {
		optional_ptr<const TolvaneFileList::ColumnStats> column;
		LogicalType type;
		const TableFilter &filter;
		shared_ptr<const TolvaneTypedRanges> ranges;
	};
	const TolvaneFileList &files;
	vector<JudgedFilter> judged;
};

} // namespace duckdb
