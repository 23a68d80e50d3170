#pragma once

#include "duckdb/common/mutex.hpp"

#include <cstdint>
#include <set>

namespace duckdb {

//! Tells when a catalog entry taken out of its set can no longer be reached: statements hold plain references to
//! entries for as long as their transaction runs, so an entry retired at epoch E may be freed only once every
//! transaction of the attachment that started before E has ended.
class TolvaneEntryEpochs {
public:
	//! Called when a transaction of the attachment starts; answers the epoch to hand back when it ends.
	uint64_t EnterTransaction();
	void LeaveTransaction(uint64_t epoch);
	//! Call after the entries left their set's map; answers their retirement epoch.
	uint64_t Retire();
	//! How many retirements happened so far: a plan bound at the same count refers to live entries only.
	uint64_t Current() const;
	//! No running transaction started before `retired_at`.
	bool Reclaimable(uint64_t retired_at) const;

private:
	mutable mutex lock;
	uint64_t epoch = 0;
	std::multiset<uint64_t> running;
};

} // namespace duckdb
