#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

class CatalogEntry;
class ClientContext;
class DBConfig;
class TolvaneCatalog;

//! A view bound by the current statement; two records are the same view when their three ids are equal.
struct TolvaneBoundView {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t view_id = 0;
	string sql;
};

//! A service table scanned by a statement.
struct TolvaneRemoteTableRef {
	optional_ptr<TolvaneCatalog> catalog;
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
};

//! What a statement's bound plan reads and calls.
struct RoutingSurvey {
	bool stored = false;
	bool reads_other_relations = false;
	bool calls_tolvane_function = false;
	bool has_parameters = false;
	vector<optional_ptr<TolvaneCatalog>> catalogs;
	vector<TolvaneRemoteTableRef> tables;

	void Reset();
};

//! Facts about the statement being run, handed between the extension's hooks on one connection.
class TolvaneClientState : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_client_state";

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	void TransactionCommit(MetaTransaction &transaction, ClientContext &context) override;
	void TransactionRollback(MetaTransaction &transaction, ClientContext &context) override;

	mutex lock;
	string statement_text;
	bool read_refused_relation = false;
	vector<TolvaneBoundView> bound_views;
	//! Keyed by (catalog, view entry); the entry that re-validating the view produced in this bind.
	map<std::pair<const TolvaneCatalog *, const CatalogEntry *>, optional_ptr<CatalogEntry>> views_resolved_this_bind;
	RoutingSurvey bind_survey;
	RoutingSurvey dml_survey;
	case_insensitive_map_t<Value> bound_parameters;
	//! The state was created after the current statement began, so statement_text is not its text.
	bool text_unavailable = false;
};

//! Gives the connection its client state unless it has one.
void TolvaneRegisterClientState(ClientContext &context);
string TolvaneCurrentStatementText(ClientContext &context);
case_insensitive_map_t<Value> TolvaneBoundParameters(ClientContext &context);
bool TolvaneStatementReadRefusedRelation(ClientContext &context);
vector<TolvaneBoundView> TolvaneBoundViews(ClientContext &context);
optional_ptr<CatalogEntry> TolvaneViewResolvedThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                                       const CatalogEntry &view_entry);
void TolvaneNoteRefusedRelation(ClientContext &context);
//! Records the view once per statement; a second note of the same ids keeps the first text.
void TolvaneNoteBoundView(ClientContext &context, const TolvaneBoundView &view);
void TolvaneRememberViewForThisBind(ClientContext &context, const TolvaneCatalog &catalog,
                                    const CatalogEntry &view_entry, CatalogEntry &resolved);
//! The connection's tolvane_disable_local_execution; false when unset or NULL. Never raises.
bool TolvaneLocalExecutionDisabled(ClientContext &context);

//! The optimizer, planner and connection hooks that route statements to the service.
void TolvaneRegisterRemoteExecution(DBConfig &config);

} // namespace duckdb
