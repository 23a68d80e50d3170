#include "client/tolvane_interrupt.hpp"

#include "duckdb/main/client_context.hpp"

namespace duckdb {

namespace {

// A scope lives on the stack of the thread it marks, so every scope the chain reaches outlives its use.
thread_local const TolvaneInterruptScope *innermost = nullptr;

} // namespace

TolvaneInterruptScope::TolvaneInterruptScope(optional_ptr<ClientContext> context_p)
    : context(context_p), previous(innermost) {
	innermost = this;
}

TolvaneInterruptScope::~TolvaneInterruptScope() {
	innermost = previous;
}

bool TolvaneInterruptScope::Interrupted() {
	for (auto scope = innermost; scope; scope = scope->previous) {
		if (scope->context && scope->context->IsInterrupted()) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
