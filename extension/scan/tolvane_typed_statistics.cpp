#include "scan/tolvane_typed_statistics.hpp"

#include "client/tolvane_data_type.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/storage/statistics/numeric_stats.hpp"
#include "duckdb/storage/statistics/string_stats.hpp"

namespace duckdb {

namespace {

TolvaneTypedStatistics::Range RangeOf(const TolvaneColumnStats &stats, const LogicalType &type) {
	TolvaneTypedStatistics::Range range;
	if (!stats.has_min_max || stats.min.IsNull() || stats.max.IsNull()) {
		return range;
	}
	if (stats.min.type() == type && stats.max.type() == type) {
		range = {true, stats.min, stats.max};
		return range;
	}
	string error;
	range.known = stats.min.DefaultTryCastAs(type, range.min, &error, true) &&
	              stats.max.DefaultTryCastAs(type, range.max, &error, true);
	return range;
}

} // namespace

TolvaneTypedStatistics::TolvaneTypedStatistics(shared_ptr<const vector<TolvaneFileEntry>> files)
    : files(std::move(files)) {
}

string TolvaneTypedStatistics::KeyOf(const string &name, const LogicalType &type) {
	return StringUtil::Lower(name) + '\0' + type.ToString();
}

shared_ptr<const TolvaneTypedStatistics::Ranges> TolvaneTypedStatistics::RangesOf(const string &name,
                                                                                  const LogicalType &type) {
	auto key = KeyOf(name, type);
	{
		lock_guard<mutex> guard(lock);
		auto known = ranges.find(key);
		if (known != ranges.end()) {
			return known->second;
		}
	}
	auto per_file = StatsOf(name);
	auto made = make_shared_ptr<Ranges>();
	made->reserve(per_file->size());
	for (auto stats : *per_file) {
		made->push_back(stats ? RangeOf(*stats, type) : Range());
	}
	lock_guard<mutex> guard(lock);
	// Of two threads that read the same ranges at once, the first to finish decides.
	return ranges.emplace(key, std::move(made)).first->second;
}

unique_ptr<BaseStatistics> TolvaneTypedStatistics::Merged(const string &name, const LogicalType &type) {
	if (!TolvaneIsStatisticsType(type)) {
		return nullptr;
	}
	auto key = KeyOf(name, type);
	{
		lock_guard<mutex> guard(lock);
		auto known = merged.find(key);
		if (known != merged.end()) {
			return known->second ? known->second->ToUnique() : nullptr;
		}
	}
	auto result = Merge(name, type, *RangesOf(name, type));
	lock_guard<mutex> guard(lock);
	merged.emplace(key, result ? shared_ptr<const BaseStatistics>(result->ToUnique()) : nullptr);
	return result;
}

shared_ptr<const TolvaneTypedStatistics::FileStats> TolvaneTypedStatistics::StatsOf(const string &name) {
	auto key = StringUtil::Lower(name);
	lock_guard<mutex> guard(lock);
	auto known = stats_by_column.find(key);
	if (known != stats_by_column.end()) {
		return known->second;
	}
	auto made = make_shared_ptr<FileStats>();
	made->reserve(files->size());
	for (auto &file : *files) {
		auto stats = file.column_stats.find(name);
		made->push_back(stats == file.column_stats.end() ? nullptr : &stats->second);
	}
	stats_by_column.emplace(key, made);
	return made;
}

std::pair<idx_t, bool> TolvaneTypedStatistics::RecordTotal() {
	lock_guard<mutex> guard(lock);
	if (!record_total) {
		record_total = TolvaneRecordTotal(files->begin(), files->end());
	}
	return *record_total;
}

unique_ptr<BaseStatistics> TolvaneTypedStatistics::Merge(const string &name, const LogicalType &type,
                                                         const Ranges &file_ranges) const {
	bool is_text = type.id() == LogicalTypeId::VARCHAR;
	// Text orders byte-wise, as the files' statistics do; everything else by the engine's value order.
	auto less = [&](const Value &left, const Value &right) {
		return is_text ? StringValue::Get(left) < StringValue::Get(right) : left < right;
	};
	const Value *min = nullptr;
	const Value *max = nullptr;
	for (idx_t i = 0; i < files->size(); i++) {
		auto &file = (*files)[i];
		auto stats = file.column_stats.find(name);
		if (stats == file.column_stats.end()) {
			return nullptr;
		}
		if (TolvaneAllNull(file, stats->second)) {
			continue;
		}
		auto &range = file_ranges[i];
		if (!range.known) {
			return nullptr;
		}
		if (!min || less(range.min, *min)) {
			min = &range.min;
		}
		if (!max || less(*max, range.max)) {
			max = &range.max;
		}
	}
	return min ? TolvaneStatisticsWithRange(type, *min, *max) : nullptr;
}

bool TolvaneAllNull(const TolvaneFileEntry &file, const TolvaneColumnStats &stats) {
	return stats.has_null_count && file.record_count > 0 && stats.null_count == file.record_count;
}

bool TolvaneIsStatisticsType(const LogicalType &type) {
	auto wire = TolvaneWireTypeOf(type.id());
	return wire && wire->statistics;
}

unique_ptr<BaseStatistics> TolvaneStatisticsWithRange(const LogicalType &type, const Value &min, const Value &max) {
	if (type.id() == LogicalTypeId::VARCHAR) {
		auto stats = StringStats::CreateUnknown(type);
		StringStats::SetMin(stats, string_t(StringValue::Get(min)));
		StringStats::SetMax(stats, string_t(StringValue::Get(max)));
		return stats.ToUnique();
	}
	auto stats = NumericStats::CreateUnknown(type);
	NumericStats::SetMin(stats, min);
	NumericStats::SetMax(stats, max);
	return stats.ToUnique();
}

} // namespace duckdb
