#pragma once

#include "duckdb/common/map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

class CatalogEntry;
class TolvaneCatalog;

//! A view bound by the current statement; two records are the same view when their three ids are equal.
struct TolvaneBoundView {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t view_id = 0;
	string sql;
};

//! The service views the connection's current statement bound, for the layers above to ask once it is planned.
class TolvaneBoundViewState : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_bound_views";

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	void TransactionCommit(MetaTransaction &transaction, ClientContext &context) override;
	void TransactionRollback(MetaTransaction &transaction, ClientContext &context) override;

	mutex lock;
	//! Stays readable until the next statement begins.
	vector<TolvaneBoundView> bound_views;
	//! Keyed by (catalog, view entry); the entry that re-validating the view produced in this bind.
	map<std::pair<const TolvaneCatalog *, const CatalogEntry *>, optional_ptr<CatalogEntry>> views_resolved_this_bind;
};

//! Gives the connection its bound views unless it has them.
void TolvaneRegisterBoundViews(ClientContext &context);
vector<TolvaneBoundView> TolvaneBoundViews(ClientContext &context);
//! Records the view once per statement; a second note of the same ids keeps the first text.
void TolvaneNoteBoundView(ClientContext &context, const TolvaneBoundView &view);
optional_ptr<CatalogEntry> TolvaneViewResolvedThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                                       const CatalogEntry &view_entry);
void TolvaneRememberViewForThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                    const CatalogEntry &view_entry, CatalogEntry &resolved);
//! A bind ended: the next one resolves its views anew.
void TolvaneForgetViewsResolvedThisBind(ClientContext &context);

} // namespace duckdb
