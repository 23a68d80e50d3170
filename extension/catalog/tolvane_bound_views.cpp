/*
 * Keeps two records per connection about the views a statement binds, both guarded by the state's
 * lock. The list of bound views lasts until the next query begins, while the map from a view entry
 * to its resolved entry is dropped at the end of a query or transaction, or on request. Writers
 * create the state when it is missing; readers treat a missing state as empty.
 */
#include "catalog/tolvane_bound_views.hpp"

#include "client/common/tolvane_connection_state.hpp"

namespace duckdb {

void TolvaneBoundViewState::QueryBegin(ClientContext &context) {
	lock_guard<mutex> guard(lock);
	bound_views.clear();
	views_resolved_this_bind.clear();
}

// The bound views are left in place, so they can still be read after the query has ended.
void TolvaneBoundViewState::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	lock_guard<mutex> guard(lock);
	views_resolved_this_bind.clear();
}

// The map holds bare addresses of catalogs and entries, so it must not carry over into a later
// transaction, where an address could be stale or reused.
void TolvaneBoundViewState::TransactionCommit(MetaTransaction &transaction, ClientContext &context) {
	lock_guard<mutex> guard(lock);
	views_resolved_this_bind.clear();
}

void TolvaneBoundViewState::TransactionRollback(MetaTransaction &transaction, ClientContext &context) {
	TransactionCommit(transaction, context);
}

void TolvaneRegisterBoundViews(ClientContext &context) {
	TolvaneConnectionStateCreatingIfMissing<TolvaneBoundViewState>(context);
}

vector<TolvaneBoundView> TolvaneBoundViews(ClientContext &context) {
	auto state = TolvaneExistingConnectionState<TolvaneBoundViewState>(context);
	if (!state) {
		return vector<TolvaneBoundView>();
	}
	// The list is copied under the lock, so the caller can walk it while the state changes.
	lock_guard<mutex> guard(state->lock);
	return state->bound_views;
}

void TolvaneNoteBoundView(ClientContext &context, const TolvaneBoundView &view) {
	auto state = TolvaneConnectionStateCreatingIfMissing<TolvaneBoundViewState>(context);
	lock_guard<mutex> guard(state->lock);
	for (auto &known : state->bound_views) {
		// A view is identified by its three ids together; a repeated one is skipped, so the first
		// note stays.
		if (known.catalog_id == view.catalog_id && known.schema_id == view.schema_id && known.view_id == view.view_id) {
			return;
		}
	}
	state->bound_views.push_back(view);
}

optional_ptr<CatalogEntry> TolvaneViewResolvedThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                                       const CatalogEntry &view_entry) {
	auto state = TolvaneExistingConnectionState<TolvaneBoundViewState>(context);
	if (!state) {
		return nullptr;
	}
	lock_guard<mutex> guard(state->lock);
	auto found = state->views_resolved_this_bind.find(std::make_pair(&catalog, &view_entry));
	// Null means that nothing was remembered for this catalog and entry, and the caller has to
	// resolve the view itself.
	return found == state->views_resolved_this_bind.end() ? nullptr : found->second;
}

void TolvaneRememberViewForThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                    const CatalogEntry &view_entry, CatalogEntry &resolved) {
	auto state = TolvaneConnectionStateCreatingIfMissing<TolvaneBoundViewState>(context);
	lock_guard<mutex> guard(state->lock);
	// A second call for the same pair replaces the earlier entry. The state does not own
	// `resolved`, which must live until the map is cleared.
	state->views_resolved_this_bind[std::make_pair(&catalog, &view_entry)] = &resolved;
}

void TolvaneForgetViewsResolvedThisBind(ClientContext &context) {
	auto state = TolvaneExistingConnectionState<TolvaneBoundViewState>(context);
	if (state) {
		lock_guard<mutex> guard(state->lock);
		state->views_resolved_this_bind.clear();
	}
}

} // namespace duckdb
