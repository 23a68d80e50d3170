#include "client/tolvane_interrupt.hpp"

#include "duckdb/main/client_context.hpp"

namespace duckdb {

namespace {

// A scope lives on the stack of the thread it marks, so the context it names outlives it.
thread_local optional_ptr<ClientContext> current_statement;

} // namespace

TolvaneInterruptScope::TolvaneInterruptScope(optional_ptr<ClientContext> context) : previous(current_statement) {
	if (context) {
		current_statement = context;
	}
}

TolvaneInterruptScope::~TolvaneInterruptScope() {
	current_statement = previous;
}

bool TolvaneInterruptScope::Interrupted() {
	return current_statement && current_statement->IsInterrupted();
}

} // namespace duckdb
