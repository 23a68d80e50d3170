#pragma once

#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_idx.hpp"
#include "duckdb/common/string.hpp"

#include <functional>

namespace duckdb {

//! A catalog's version tag as the service gave it, with how many of this attachment's own changes it includes,
//! when that is known: no own change was under way while the tag was asked.
struct TolvaneCatalogVersion {
	string tag;
	optional_idx own_changes;
};

//! True when `to` is `from` moved on by exactly `changes`: both end in a decimal number, the same text before it, and
//! the number grew by `changes`. Such a tag counts the catalog's changes, so nothing but those changes came between.
bool TolvaneVersionMovedBy(const string &from, const string &to, idx_t changes);

//! Counts this attachment's own changes of the catalog's names that its kept listings took in place (a table created
//! or dropped here), so that a version which moved by exactly those changes needs no new listing.
class TolvaneOwnChanges {
public:
	//! One change being made: from before its request is sent until its entries are in place. Counted only once
	//! Applied was called; a change whose outcome is unknown then moves the version past the count, which costs
	//! one listing.
	class Change {
	public:
		explicit Change(TolvaneOwnChanges &changes);
		~Change();
		Change(const Change &) = delete;
		Change &operator=(const Change &) = delete;
		//! The service applied a request of it and the kept entries show it.
		void Applied();

	private:
		TolvaneOwnChanges &changes;
	};

	//! The tag `ask` answers, with the own changes it includes unless one was under way meanwhile.
	TolvaneCatalogVersion Attribute(const std::function<string()> &ask);
	//! A tag given while no own change can have been made yet (at ATTACH).
	static TolvaneCatalogVersion BeforeAnyChange(string tag);

private:
	mutex lock;
	idx_t applied = 0;
	idx_t under_way = 0;
	//! Changes begun so far: an equal count before and after an ask means none began meanwhile.
	idx_t begun = 0;
};

} // namespace duckdb
