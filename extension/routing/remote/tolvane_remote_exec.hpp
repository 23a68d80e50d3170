#pragma once

#include "catalog/tolvane_bound_views.hpp"
#include "client/tolvane_rest_records.hpp"
#include "routing/remote/tolvane_service_settings.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/column_index.hpp"
#include "duckdb/common/map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_idx.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/main/client_context_state.hpp"

#include <optional>
#include <tuple>

namespace duckdb {

class CatalogEntry;
class ClientContext;
class DBConfig;
class LogicalGet;
class LogicalOperator;
struct OptimizerExtensionInput;
class TableCatalogEntry;
class TableFilter;
class TolvaneTableEntry;
class TolvaneCatalog;
enum class TolvaneScanRoute : uint8_t;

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
	//! The first function called that answers about the session it runs in; empty when none is.
	string session_function;
	//! The first function called that draws from the connection's random generator; empty when none is.
	string random_function;
	//! What the bound plan's expressions are evaluated under, before constants were folded.
	TolvaneSettingReach setting_reach;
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
	//! Asks for a re-plan of a prepared statement whose routing no longer fits (a remote query planned without the
	//! statement's text, a local INSERT into or local scan of a catalog that must now execute on the service), and
	//! reports the run.
	RebindQueryInfo OnExecutePrepared(ClientContext &context, PreparedStatementCallbackInfo &info,
	                                  RebindQueryInfo current_rebind) override;
	//! Reports a run of SQL EXECUTE, whose prepared plan's scans were bound when it was prepared; asks for a
	//! re-plan like a run of a prepared handle, and has a prepared write that the service runs planned again with
	//! the EXECUTE's values, under the text it was prepared with.
	RebindQueryInfo OnRebindPreparedStatement(ClientContext &context, BindPreparedStatementCallbackInfo &info,
	                                          RebindQueryInfo current_rebind) override;

	mutex lock;
	string statement_text;
	RoutingSurvey bind_survey;
	RoutingSurvey dml_survey;
	case_insensitive_map_t<Value> bound_parameters;
	//! The text of each SQL PREPARE of an UPDATE, DELETE or MERGE INTO: when the engine kept no plan for it, its
	//! EXECUTE plans it under the EXECUTE's own text, which names no statement the service could run.
	vector<std::pair<weak_ptr<PreparedStatementData>, string>> prepared_write_texts;
	//! The state was created after the current statement began, so statement_text is not its text.
	bool text_unavailable = false;
	//! The snapshots of the tables the current statement names were asked for together.
	bool statement_snapshots_asked = false;
};

//! Gives the connection its client state, with the statement reads and bound views the layers below note into,
//! unless it has them.
void TolvaneRegisterClientState(ClientContext &context);
string TolvaneCurrentStatementText(ClientContext &context);
case_insensitive_map_t<Value> TolvaneBoundParameters(ClientContext &context);
//! Asks the service at once, each on a thread of its own, for the snapshots of the service tables the current
//! SELECT names, when it names more than one, and keeps them as the statement's: its scans then bind without a
//! request each, one after the other. Once per statement; an answer a scan must act on is left to its bind.
void TolvaneAskStatementSnapshots(ClientContext &context);
//! The connection's client state, created when missing; a state created here has not seen the statement begin.
shared_ptr<TolvaneClientState> TolvaneClientStateCreatingIfMissing(ClientContext &context);
//! The connection's client state, or null; never creates it.
shared_ptr<TolvaneClientState> TolvaneExistingClientState(ClientContext &context);

//! One scan of a service table in a plan; valid while the plan is.
struct TolvaneGetRef {
	LogicalGet &get;
	TolvaneCatalog &catalog;
	TableCatalogEntry &table;
};

//! What one walk of a plan found.
struct PlanSurvey {
	vector<TolvaneGetRef> scans;
	bool reads_other_relations = false;
	bool calls_tolvane_function = false;
	//! A placeholder without a value at bind time.
	bool has_parameters = false;
	string session_function;
	string random_function;
};

//! Adds the operator tree's findings to the survey: entries are appended, flags only ever set.
void SurveyPlan(LogicalOperator &op, PlanSurvey &survey);
//! The survey routing keeps for a statement, marked as stored.
RoutingSurvey TolvaneRoutingSurveyOf(const PlanSurvey &survey);
//! Whether some database of the connection is a service catalog.
bool AnyTolvaneCatalogAttached(ClientContext &context);
//! Table functions whose rows come from no stored relation (range, generate_series, unnest, repeat).
bool IsSelfContainedTableFunction(const string &name);
//! Why a statement calling the function cannot be evaluated on the service as here: it answers about the session
//! it runs in, or draws from the connection's random generator (which setseed seeds here, not there).
string TolvaneSessionFunctionReason(const string &name);
string TolvaneRandomFunctionReason(const string &name);
//! Stores the survey of the bound plan in the client state; leaves the plan unchanged.
void TolvanePreOptimize(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);

//! The schema the service resolves unqualified names in.
struct TolvaneDefaultSchema {
	//! Unset when none is sent.
	optional_idx schema_id;
	//! Why no schema lets the service resolve the text's unqualified names where they resolve here; the text must
	//! then not be sent. Empty otherwise.
	string no_default_schema_reason;
};

//! Whether the service catalogs of a statement can be served by one statement, and in which context.
struct RoutingGroup {
	bool ok = false;
	//! When not ok: the refusal reason.
	string reason;
	optional_ptr<TolvaneCatalog> default_catalog;
	TolvaneDefaultSchema default_schema;
};

//! `target` is the catalog a write goes to; reads pass none. `text` is the statement to send.
RoutingGroup ResolveRoutingGroup(ClientContext &context, const RoutingSurvey &survey,
                                 optional_ptr<TolvaneCatalog> target, const string &text);
//! The schema under which the service resolves each unqualified table name of the text where this connection's
//! binder resolved it; none when the text has no such name.
TolvaneDefaultSchema TolvaneDefaultSchemaFor(ClientContext &context, TolvaneCatalog &catalog, const string &text);
//! Every catalog of the statement once, the target first.
vector<TolvaneAliasMapping> AliasMappings(const RoutingSurvey &survey, optional_ptr<TolvaneCatalog> target);

//! Refuses a statement that must run on the service but cannot be sent there; `reason` completes the "but".
[[noreturn]] void Refuse(const string &reason);

//! The route of one scan of a service table: its scan info's route, or by its catalog when it has none.
TolvaneScanRoute RouteOf(ClientContext &context, LogicalGet &get, TolvaneCatalog &catalog);
//! Replaces each scan of a service table that must be read through the service by a single-table remote query.
void ApplyTier2Where(ClientContext &context, unique_ptr<LogicalOperator> &plan);
//! The remote query that stands for the scan, under a filter that re-applies its pushed-down filters; refuses the
//! statement when the scan has no single-table form.
unique_ptr<LogicalOperator> BuildTier2Scan(ClientContext &context, LogicalGet &get, const TolvaneGetRef &ref,
                                           TolvaneScanRoute route);
//! The scan's single-table query with one result type, wire type and name per column; empty with the reason when
//! the scan has none.
string BuildTier2Sql(LogicalGet &get, TolvaneTableEntry &table, TolvaneCatalog &catalog,
                     vector<LogicalType> &result_types, vector<LogicalType> &wire_types, vector<string> &names,
                     string &reason);
//! One pushed-down filter on the column as a SQL condition; false when it has none.
bool RenderFilterSql(const TableFilter &filter, const string &column_sql, string &out);
//! Types whose values the service writes as text that the decoder would not read back exactly: they are selected as
//! VARCHAR and cast back here.
bool TolvaneTravelsAsText(const LogicalType &type);
//! Table column index to its first position in the column list.
unordered_map<idx_t, idx_t> RelativeColumnIndexes(const vector<ColumnIndex> &columns);
//! False when the text's first keyword makes it describe rather than run a statement (PREPARE, EXPLAIN, ...).
bool StatementTextIsRoutable(const string &text);
//! Routes the optimized plan of a statement that reads service tables.
void TolvaneOptimize(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);

//! The optimizer, planner and connection hooks that route statements to the service.
void TolvaneRegisterRemoteExecution(DBConfig &config);

} // namespace duckdb
