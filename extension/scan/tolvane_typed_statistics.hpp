#pragma once

#include "client/rest/tolvane_file_list.hpp"

#include "duckdb/common/mutex.hpp"
#include "duckdb/common/shared_ptr.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/storage/statistics/base_statistics.hpp"

#include <functional>
#include <optional>

namespace duckdb {

//! How a column is compared with a constant when a file is judged by its bounds.
enum class TolvanePruneOp : uint8_t {
	EQUAL,
	NOT_EQUAL,
	LESS_THAN,
	LESS_THAN_OR_EQUAL,
	GREATER_THAN,
	GREATER_THAN_OR_EQUAL
};

//! Each file's minimum and maximum of one column as values of one type, by the file's place in the snapshot, held
//! as an array of the type's own values where it has a fixed width (and as the texts themselves for VARCHAR).
class TolvaneTypedRanges {
public:
	virtual ~TolvaneTypedRanges() = default;

	//! Whether the file states bounds that are values of the type.
	virtual bool Known(idx_t file) const = 0;
	//! Whether, by its known bounds, the file may hold a value v with `v op constant`; `constant` is a non-NULL
	//! value of the type.
	virtual bool Possible(idx_t file, TolvanePruneOp op, const Value &constant) const = 0;
	//! For each of `count` files, the files at places positions[begin..] (begin.. when `positions` is null): 1 in
	//! `possible` when the file's bounds are unknown or allow it (Possible), else 0. A manifest's million files are
	//! judged in one call rather than two each.
	virtual void PossibleEach(const idx_t *positions, idx_t begin, idx_t count, TolvanePruneOp op,
	                          const Value &constant, uint8_t *possible) const;
	//! Whether the first file's minimum (maximum) orders before the second's; both are known.
	virtual bool MinBefore(idx_t file, idx_t other) const = 0;
	virtual bool MaxBefore(idx_t file, idx_t other) const = 0;
	virtual Value Min(idx_t file) const = 0;
	virtual Value Max(idx_t file) const = 0;
};

//! The minimum and maximum texts of a snapshot's data files, read once per column and type as values of that type
//! and kept for every later scan of the snapshot: pruning compares values instead of casting texts on every pass.
class TolvaneTypedStatistics {
public:
	using Ranges = TolvaneTypedRanges;

	explicit TolvaneTypedStatistics(shared_ptr<const TolvaneFileList> files);

	const TolvaneFileList &Files() const {
		return *files;
	}
	const shared_ptr<const TolvaneFileList> &SharedFiles() const {
		return files;
	}
	//! Every file's range of the column in `type`, by the file's place in the snapshot.
	shared_ptr<const Ranges> RangesOf(const string &name, const LogicalType &type);
	//! Statistics of the column over every file of the snapshot; null when a file cannot say.
	unique_ptr<BaseStatistics> Merged(const string &name, const LogicalType &type);
	//! The sum of the files' row counts, and whether every file states one; summed once per snapshot, since the
	//! engine asks a scan's cardinality several times per statement and a manifest may list a million files.
	std::pair<idx_t, bool> RecordTotal();

	//! What one pruning pass over every file of the snapshot kept, and the filters it could judge.
	struct KeptFiles {
		vector<idx_t> kept;
		string description;
	};
	//! The pass remembered under `key` (the filters as the pass judges them); null when none is.
	shared_ptr<const KeptFiles> KeptFilesOf(const string &key);
	//! Remembers a pass; the oldest of more than KEPT_PASSES is forgotten.
	void RememberKeptFiles(const string &key, shared_ptr<const KeptFiles> pass);
	//! Passes kept per snapshot: a few filters repeated, at most 8 bytes a file each.
	static constexpr idx_t KEPT_PASSES = 8;
	//! An object kept as long as these statistics, made by `make` the first time `key` is asked for.
	template <class T>
	shared_ptr<T> Kept(const string &key, const std::function<shared_ptr<T>()> &make) {
		{
			lock_guard<mutex> guard(lock);
			auto known = kept.find(key);
			if (known != kept.end()) {
				return shared_ptr<T>(known->second, static_cast<T *>(known->second.get()));
			}
		}
		auto made = make();
		lock_guard<mutex> guard(lock);
		auto stored = kept.emplace(key, shared_ptr<void>(made, made.get())).first->second;
		return shared_ptr<T>(stored, static_cast<T *>(stored.get()));
	}

private:
	static string KeyOf(const string &name, const LogicalType &type);
	unique_ptr<BaseStatistics> Merge(const string &name, const LogicalType &type, const Ranges &ranges) const;

	shared_ptr<const TolvaneFileList> files;
	mutex lock;
	unordered_map<string, shared_ptr<const Ranges>> ranges;
	//! Null values for columns whose merge cannot say.
	unordered_map<string, shared_ptr<const BaseStatistics>> merged;
	std::optional<std::pair<idx_t, bool>> record_total;
	unordered_map<string, shared_ptr<void>> kept;
	//! Oldest first.
	vector<std::pair<string, shared_ptr<const KeptFiles>>> kept_passes;
};

//! Whether, by the file's statistics of the column, it holds nothing but NULLs. Inline: pruning asks it for every
//! file of a manifest.
inline bool TolvaneAllNull(const TolvaneFileList &files, const TolvaneFileList::ColumnStats &column, idx_t file) {
	if (!column.HasNullCount(file)) {
		return false;
	}
	auto record_count = files.RecordCount(file);
	return record_count > 0 && column.NullCount(file) == record_count;
}
//! Whether statistics are built for values of the type.
bool TolvaneIsStatisticsType(const LogicalType &type);
//! Numeric or string statistics of the type with that minimum and maximum.
unique_ptr<BaseStatistics> TolvaneStatisticsWithRange(const LogicalType &type, const Value &min, const Value &max);

} // namespace duckdb
