#pragma once

#include "duckdb/common/atomic.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

//! Counts, per connection, the scans of service tables that started executing. A scan's plan holds the table
//! snapshot its bind read, so a prepared plan may run once right after its bind; once a scan ran, the count has
//! moved on since every earlier bind, and the engine binds again before executing one of them, which asks the
//! service for the snapshot anew.
class TolvaneScanStarts : public ClientContextState {
public:
	static TolvaneScanStarts &Get(ClientContext &context);

	idx_t Count() const;
	void NoteStart();

private:
	atomic<idx_t> count {0};
};

} // namespace duckdb
