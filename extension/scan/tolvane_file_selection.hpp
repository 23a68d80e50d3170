#pragma once

#include "client/rest/tolvane_file_list.hpp"

#include "duckdb/common/shared_ptr.hpp"

namespace duckdb {

//! Some of a snapshot's data files, in snapshot order. Copies and subsets share the snapshot's files, which can be
//! many, instead of copying them.
class TolvaneFileSelection {
public:
	TolvaneFileSelection() : all(make_shared_ptr<const TolvaneFileList>()) {
	}
	//! Every file of `all`.
	explicit TolvaneFileSelection(shared_ptr<const TolvaneFileList> all) : all(std::move(all)) {
	}

	idx_t size() const {
		return positions ? positions->size() : all->size();
	}
	bool empty() const {
		return size() == 0;
	}
	//! Whether the selection is every file of `files`.
	bool IsAllOf(const shared_ptr<const TolvaneFileList> &files) const {
		return !positions && all == files;
	}
	//! Whether the selection is every file of the snapshot it was taken from.
	bool IsEveryFile() const {
		return !positions;
	}
	//! The place of the selection's file i among all the snapshot's files.
	idx_t Position(idx_t i) const {
		return positions ? (*positions)[i] : i;
	}
	//! The places of the selection's files among all the snapshot's files; null when it is every file.
	const idx_t *Positions() const {
		return positions ? positions->data() : nullptr;
	}
	//! All the snapshot's files, which Position indexes.
	const TolvaneFileList &Files() const {
		return *all;
	}
	string Path(idx_t i) const {
		return string(all->Path(Position(i)));
	}
	int64_t RecordCount(idx_t i) const {
		return all->RecordCount(Position(i));
	}
	bool HasColumnStats(idx_t i) const {
		return all->HasColumnStats(Position(i));
	}
	//! The files at `indexes` of this selection, in that order.
	TolvaneFileSelection Subset(const vector<idx_t> &indexes) const {
		TolvaneFileSelection subset(all);
		auto subset_positions = make_shared_ptr<vector<idx_t>>();
		subset_positions->reserve(indexes.size());
		for (auto index : indexes) {
			subset_positions->push_back(Position(index));
		}
		subset.positions = std::move(subset_positions);
		return subset;
	}

private:
	shared_ptr<const TolvaneFileList> all;
	//! Null for every file of `all`.
	shared_ptr<const vector<idx_t>> positions;
};

//! The sum of the files' row counts, and whether every one of them states one.
inline std::pair<idx_t, bool> TolvaneRecordTotal(const TolvaneFileSelection &files) {
	idx_t total = 0;
	bool all_known = true;
	for (idx_t i = 0; i < files.size(); i++) {
		auto record_count = files.RecordCount(i);
		all_known = all_known && record_count > 0;
		total += record_count > 0 ? static_cast<idx_t>(record_count) : 0;
	}
	return {total, all_known};
}

} // namespace duckdb
