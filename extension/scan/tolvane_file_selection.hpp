#pragma once

#include "client/tolvane_rest_records.hpp"

#include "duckdb/common/shared_ptr.hpp"

namespace duckdb {

//! Some of a snapshot's data files, in snapshot order. Copies and subsets share the snapshot's entries, which can
//! be many, instead of copying them.
class TolvaneFileSelection {
public:
	using Files = vector<TolvaneFileEntry>;

	class Iterator {
	public:
		Iterator(const TolvaneFileSelection &selection, idx_t index) : selection(selection), index(index) {
		}
		const TolvaneFileEntry &operator*() const {
			return selection[index];
		}
		Iterator &operator++() {
			index++;
			return *this;
		}
		bool operator!=(const Iterator &other) const {
			return index != other.index;
		}

	private:
		const TolvaneFileSelection &selection;
		idx_t index;
	};

	TolvaneFileSelection() : all(make_shared_ptr<const Files>()) {
	}
	//! Every file of `all`.
	explicit TolvaneFileSelection(shared_ptr<const Files> all) : all(std::move(all)) {
	}

	idx_t size() const {
		return positions ? positions->size() : all->size();
	}
	bool empty() const {
		return size() == 0;
	}
	//! Whether the selection is every file of `files`.
	bool IsAllOf(const shared_ptr<const Files> &files) const {
		return !positions && all == files;
	}
	//! The place of the selection's file i among all the snapshot's files.
	idx_t Position(idx_t i) const {
		return positions ? (*positions)[i] : i;
	}
	const TolvaneFileEntry &operator[](idx_t i) const {
		return (*all)[Position(i)];
	}
	Iterator begin() const {
		return Iterator(*this, 0);
	}
	Iterator end() const {
		return Iterator(*this, size());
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
	shared_ptr<const Files> all;
	//! Null for every file of `all`.
	shared_ptr<const vector<idx_t>> positions;
};

} // namespace duckdb
