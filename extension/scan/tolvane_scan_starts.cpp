/*
 * Keeps one count of started scans per connection, in the context's registered state, created on
 * first use.
 */
#include "scan/tolvane_scan_starts.hpp"

#include "duckdb/main/client_context.hpp"

namespace duckdb {

TolvaneScanStarts &TolvaneScanStarts::Get(ClientContext &context) {
	return *context.registered_state->GetOrCreate<TolvaneScanStarts>("tolvane_scan_starts");
}

idx_t TolvaneScanStarts::Count() const {
	return count.load();
}

void TolvaneScanStarts::NoteStart() {
	++count;
}

} // namespace duckdb
