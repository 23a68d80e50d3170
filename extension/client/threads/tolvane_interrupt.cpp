#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/common/helper.hpp"
#include "duckdb/main/client_context.hpp"

#include <chrono>
#include <thread>

namespace duckdb {

namespace {

//! How long a wait sleeps between looks at the statement's interrupt.
constexpr int64_t INTERRUPT_SLICE_MS = 50;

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

bool TolvaneWaitUnlessInterrupted(int64_t wait_ms) {
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
	while (true) {
		if (TolvaneInterruptScope::Interrupted()) {
			return false;
		}
		// Kept in the clock's own unit: whole milliseconds would end the wait up to one early.
		auto left = until - std::chrono::steady_clock::now();
		if (left.count() <= 0) {
			return true;
		}
		std::this_thread::sleep_for(
		    MinValue<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(INTERRUPT_SLICE_MS)));
	}
}

} // namespace duckdb
