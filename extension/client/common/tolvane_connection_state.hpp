#pragma once

#include "duckdb/main/client_context.hpp"

namespace duckdb {

//! The connection's state of type STATE (registered under STATE::KEY), or null; never creates it.
template <class STATE>
shared_ptr<STATE> TolvaneExistingConnectionState(ClientContext &context) {
	auto &states = context.registered_state;
	return states ? states->Get<STATE>(STATE::KEY) : nullptr;
}

//! The connection's state of type STATE, created when missing.
template <class STATE>
shared_ptr<STATE> TolvaneConnectionStateCreatingIfMissing(ClientContext &context) {
	if (!context.registered_state) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	return context.registered_state->GetOrCreate<STATE>(STATE::KEY);
}

} // namespace duckdb
