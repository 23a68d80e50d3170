#pragma once

#include "client/tolvane_rest_records.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/planner/expression.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

namespace duckdb {

struct MultiFilePushdownInfo;
class TableFilterSet;

//! Column types by name, the first of two names equal but for case winning.
using TolvaneColumnTypes = case_insensitive_map_t<LogicalType>;

TolvaneColumnTypes TolvaneColumnTypesOf(const vector<string> &names, const vector<LogicalType> &types);

//! Whether statistics a data file wrote for a column of type `stored` compare as values of the `declared` type.
bool TolvaneStatisticsComparable(const LogicalType &declared, const TolvaneColumnTypes &stored, const string &name);
//! The declared types where the files store the same type, and SQLNULL (nothing to compare) elsewhere.
TolvaneColumnTypes TolvaneComparableTypes(const TolvaneColumnTypes &declared, const TolvaneColumnTypes &stored);
vector<LogicalType> TolvaneComparableTypes(const vector<string> &names, const vector<LogicalType> &declared,
                                           const TolvaneColumnTypes &stored);

//! The data files, in order, of which some row may satisfy every filter. `description` receives the filters that
//! the first file with statistics could judge, joined by " AND ".
vector<TolvaneFileEntry> TolvaneFilesPassingFilters(const vector<TolvaneFileEntry> &data_files,
                                                    const TolvaneColumnTypes &declared,
                                                    const MultiFilePushdownInfo &info,
                                                    const vector<unique_ptr<Expression>> &filters, string &description);

//! One file's statistics of one column in its declared type; null when the file cannot say.
unique_ptr<BaseStatistics> FileColumnStatistics(const TolvaneFileEntry &file, const string &name,
                                                const LogicalType &declared);

//! True when the engine's table filters rule out every row of the file.
bool FileProvablyExcluded(const TolvaneFileEntry &file, const vector<string> &names, const vector<LogicalType> &types,
                          const vector<column_t> &column_ids, const TableFilterSet &filters);

//! Statistics of one column merged over the files; null when any file cannot say.
unique_ptr<BaseStatistics> TolvaneMergedColumnStatistics(const vector<TolvaneFileEntry> &files, const string &name,
                                                         const LogicalType &type);

} // namespace duckdb
