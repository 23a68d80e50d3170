#pragma once

#include "client/tolvane_rest_records.hpp"

#include "duckdb/common/mutex.hpp"
#include "duckdb/common/shared_ptr.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

#include <optional>

namespace duckdb {

//! The minimum and maximum texts of a snapshot's data files, read once per column and type as values of that type
//! and kept for every later scan of the snapshot: pruning compares values instead of casting texts on every pass.
class TolvaneTypedStatistics {
public:
	//! One file's minimum and maximum of a column in one type; `known` false when the file has none or its texts
	//! are no values of the type.
	struct Range {
		bool known = false;
		Value min;
		Value max;
	};
	using Ranges = vector<Range>;

	explicit TolvaneTypedStatistics(shared_ptr<const vector<TolvaneFileEntry>> files);

	//! Each file's statistics of the column, null where it has none, by the file's place in the snapshot: pruning a
	//! million files reads them in order instead of looking up each file's map of columns.
	using FileStats = vector<const TolvaneColumnStats *>;
	shared_ptr<const FileStats> StatsOf(const string &name);
	//! Every file's range of the column in `type` (the texts themselves for VARCHAR), by the file's place in the
	//! snapshot.
	shared_ptr<const Ranges> RangesOf(const string &name, const LogicalType &type);
	//! Statistics of the column over every file of the snapshot; null when a file cannot say.
	unique_ptr<BaseStatistics> Merged(const string &name, const LogicalType &type);
	//! The sum of the files' row counts, and whether every file states one; summed once per snapshot, since the
	//! engine asks a scan's cardinality several times per statement and a manifest may list a million files.
	std::pair<idx_t, bool> RecordTotal();

private:
	static string KeyOf(const string &name, const LogicalType &type);
	unique_ptr<BaseStatistics> Merge(const string &name, const LogicalType &type, const Ranges &ranges) const;

	shared_ptr<const vector<TolvaneFileEntry>> files;
	mutex lock;
	unordered_map<string, shared_ptr<const Ranges>> ranges;
	//! Null values for columns whose merge cannot say.
	unordered_map<string, shared_ptr<const BaseStatistics>> merged;
	std::optional<std::pair<idx_t, bool>> record_total;
	//! By the column's name in lower case.
	unordered_map<string, shared_ptr<const FileStats>> stats_by_column;
};

//! The sum of the row counts of the files from `begin` to `end`, and whether every one of them states one.
template <class ITERATOR>
std::pair<idx_t, bool> TolvaneRecordTotal(ITERATOR begin, ITERATOR end) {
	idx_t total = 0;
	bool all_known = true;
	for (; begin != end; ++begin) {
		auto record_count = (*begin).record_count;
		if (record_count <= 0) {
			all_known = false;
			continue;
		}
		total += static_cast<idx_t>(record_count);
	}
	return {total, all_known};
}

//! Whether the file's statistics say the column holds nothing but NULLs.
bool TolvaneAllNull(const TolvaneFileEntry &file, const TolvaneColumnStats &stats);
//! Whether statistics are built for values of the type.
bool TolvaneIsStatisticsType(const LogicalType &type);
//! Numeric or string statistics of the type with that minimum and maximum.
unique_ptr<BaseStatistics> TolvaneStatisticsWithRange(const LogicalType &type, const Value &min, const Value &max);

} // namespace duckdb
