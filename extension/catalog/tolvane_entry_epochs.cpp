/*
 * Keeps the start epochs of running transactions in a multiset under one lock, so that its
 * smallest decides what may be freed.
 */
#include "catalog/tolvane_entry_epochs.hpp"

namespace duckdb {

uint64_t TolvaneEntryEpochs::EnterTransaction() {
	lock_guard<mutex> guard(lock);
	running.insert(epoch);
	return epoch;
}

void TolvaneEntryEpochs::LeaveTransaction(uint64_t started_at) {
	lock_guard<mutex> guard(lock);
	auto found = running.find(started_at);
	if (found != running.end()) {
		// Erasing by value would drop every transaction entered at that epoch.
		running.erase(found);
	}
}

uint64_t TolvaneEntryEpochs::Retire() {
	lock_guard<mutex> guard(lock);
	return ++epoch;
}

uint64_t TolvaneEntryEpochs::Current() const {
	lock_guard<mutex> guard(lock);
	return epoch;
}

bool TolvaneEntryEpochs::Reclaimable(uint64_t retired_at) const {
	lock_guard<mutex> guard(lock);
	// An entry retired at 5 waits for transactions entered at 4, not at 5.
	return running.empty() || *running.begin() >= retired_at;
}

} // namespace duckdb
