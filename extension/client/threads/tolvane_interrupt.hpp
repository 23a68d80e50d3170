#pragma once

#include "duckdb/common/optional_ptr.hpp"

#include <cstdint>

namespace duckdb {

class ClientContext;

//! While it lives, the requests this thread sends to the service and to object storage are made for the
//! statement of `context`: they stop within a moment once that statement is interrupted. Scopes nest, and an
//! interrupt of any statement they name stops the requests (a statement run for another on a connection of its own
//! stops with it); one without a context adds none.
class TolvaneInterruptScope {
public:
	explicit TolvaneInterruptScope(optional_ptr<ClientContext> context);
	~TolvaneInterruptScope();
	TolvaneInterruptScope(const TolvaneInterruptScope &) = delete;
	TolvaneInterruptScope &operator=(const TolvaneInterruptScope &) = delete;

	//! Whether the statement of this thread's innermost scope was interrupted; false outside any scope.
	static bool Interrupted();

private:
	optional_ptr<ClientContext> context;
	const TolvaneInterruptScope *previous;
};

//! Waits `wait_ms`, looking every 50 ms whether this thread's statement was interrupted; false when it was before
//! the wait was over.
bool TolvaneWaitUnlessInterrupted(int64_t wait_ms);

} // namespace duckdb
