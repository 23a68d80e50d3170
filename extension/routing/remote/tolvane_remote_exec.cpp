#include "routing/remote/tolvane_remote_exec.hpp"

#include "catalog/tolvane_bound_views.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_catalog_hooks.hpp"
#include "routing/remote/tolvane_fallback_operator.hpp"
#include "routing/remote/tolvane_remote_exec_query.hpp"
#include "routing/remote/tolvane_remote_exec_routing.hpp"
#include "routing/remote/tolvane_remote_exec_survey.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/execution/physical_plan_generator.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/main/prepared_statement_data.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/bound_parameter_map.hpp"
#include "duckdb/planner/extension_callback.hpp"
#include "duckdb/planner/operator/logical_prepare.hpp"
#include "duckdb/planner/planner_extension.hpp"

namespace duckdb {

namespace {

optional_ptr<RegisteredStateManager> RegisteredStates(ClientContext &context) {
	return context.registered_state.get();
}

shared_ptr<TolvaneClientState> CreateState(ClientContext &context) {
	if (!RegisteredStates(context)) {
		throw InternalException("Attempted to dereference unique_ptr that is NULL!");
	}
	auto state = context.registered_state->GetOrCreate<TolvaneClientState>(TolvaneClientState::KEY);
	if (!state) {
		throw InternalException("Attempted to dereference shared_ptr that is NULL!");
	}
	TolvaneRegisterStatementReads(context);
	TolvaneRegisterBoundViews(context);
	return state;
}

bool IsDml(StatementType type) {
	return type == StatementType::DELETE_STATEMENT || type == StatementType::UPDATE_STATEMENT ||
	       type == StatementType::MERGE_INTO_STATEMENT;
}

void RememberPreparedWriteText(TolvaneClientState &state, LogicalOperator &plan) {
	if (plan.type != LogicalOperatorType::LOGICAL_PREPARE) {
		return;
	}
	auto &prepared = plan.Cast<LogicalPrepare>().prepared;
	if (!prepared || !IsDml(prepared->statement_type)) {
		return;
	}
	auto &texts = state.prepared_write_texts;
	texts.erase(std::remove_if(texts.begin(), texts.end(),
	                           [](const std::pair<weak_ptr<PreparedStatementData>, string> &entry) {
		                           return entry.first.expired();
	                           }),
	            texts.end());
	texts.emplace_back(prepared, state.statement_text);
}

string PreparedWriteText(TolvaneClientState &state, const PreparedStatementData &prepared) {
	for (auto &entry : state.prepared_write_texts) {
		if (entry.first.lock().get() == &prepared) {
			return entry.second;
		}
	}
	return string();
}

void TolvanePostBind(PlannerExtensionInput &input, BoundStatement &statement) {
	if (!statement.plan || !TolvaneStatementMayReadServiceCatalog(input.context, *statement.plan)) {
		// A connection opened before the extension was loaded has its state from its first statement, so that the
		// next ones are seen to begin.
		TolvaneClientStateCreatingIfMissing(input.context);
		return;
	}
	TolvaneForgetViewsResolvedThisBind(input.context);
	auto existing = TolvaneExistingClientState(input.context);
	if (existing) {
		lock_guard<mutex> guard(existing->lock);
		RememberPreparedWriteText(*existing, *statement.plan);
	}
	auto parameters = input.binder.GetParameters();
	if (!parameters || parameters->GetParameterData().empty()) {
		return;
	}
	auto state = TolvaneClientStateCreatingIfMissing(input.context);
	case_insensitive_map_t<Value> values;
	for (auto &entry : parameters->GetParameterData()) {
		values.emplace(entry.first, entry.second.GetValue());
	}
	lock_guard<mutex> guard(state->lock);
	state->bound_parameters = std::move(values);
}

// A remote query or the fallback at the root stands for the whole statement, which the service runs and records
// itself.
bool RunByTheService(const PhysicalOperator &root) {
	return root.type == PhysicalOperatorType::EXTENSION &&
	       (root.GetName() == PhysicalTolvaneRemoteQuery::NAME || root.GetName() == PhysicalTolvaneFallback::NAME);
}

void MarkDatabase(ClientContext &context, const string &name) {
	auto database = DatabaseManager::Get(context).GetDatabase(context, name);
	if (database && database->GetCatalog().GetCatalogType() == "tolvane") {
		auto &catalog = database->GetCatalog().Cast<TolvaneCatalog>();
		catalog.Hooks().MarkQuery(context, catalog);
	}
}

// Reports one run of a prepared statement for every service catalog it reads or writes: its scans were bound, and
// marked, when it was prepared, and a run that reuses that bind binds nothing. Never fails the run.
void MarkPreparedRun(ClientContext &context, PreparedStatementData &prepared) {
	try {
		if (!prepared.physical_plan || RunByTheService(prepared.physical_plan->Root())) {
			return;
		}
		for (auto &read : prepared.properties.read_databases) {
			MarkDatabase(context, read.first);
		}
		for (auto &modified : prepared.properties.modified_databases) {
			MarkDatabase(context, modified.first);
		}
	} catch (...) {
	}
}

optional_ptr<const PhysicalTolvaneFallback> FallbackOf(const PhysicalOperator &root) {
	if (root.type == PhysicalOperatorType::EXTENSION && root.GetName() == PhysicalTolvaneFallback::NAME) {
		return &root.Cast<PhysicalTolvaneFallback>();
	}
	return nullptr;
}

// The engine's prepare call does not begin a query, so routing planned such a statement without its text.
bool PlannedWithoutText(const PhysicalOperator &op) {
	if (op.type == PhysicalOperatorType::EXTENSION && op.GetName() == PhysicalTolvaneRemoteQuery::NAME &&
	    op.Cast<PhysicalTolvaneRemoteQuery>().planned_without_text) {
		return true;
	}
	for (auto &child : op.GetChildren()) {
		if (PlannedWithoutText(child.get())) {
			return true;
		}
	}
	return false;
}

// An INSERT planned to write a service table locally must run on the service once local execution was disabled for
// the catalog; its plan then no longer fits.
bool LocalInsertNowRouted(ClientContext &context, PreparedStatementData &prepared) {
	auto &root = prepared.physical_plan->Root();
	if (prepared.statement_type != StatementType::INSERT_STATEMENT ||
	    (root.type == PhysicalOperatorType::EXTENSION && root.GetName() == PhysicalTolvaneRemoteQuery::NAME)) {
		return false;
	}
	for (auto &modified : prepared.properties.modified_databases) {
		auto database = DatabaseManager::Get(context).GetDatabase(context, modified.first);
		if (database && database->GetCatalog().GetCatalogType() == "tolvane" &&
		    database->GetCatalog().Cast<TolvaneCatalog>().LocalExecutionDisabled(context)) {
			return true;
		}
	}
	return false;
}

template <class DATABASES>
bool AnyIsServiceCatalog(ClientContext &context, const DATABASES &databases) {
	for (auto &name : databases) {
		auto database = DatabaseManager::Get(context).GetDatabase(context, name.first);
		if (database && database->GetCatalog().GetCatalogType() == "tolvane") {
			return true;
		}
	}
	return false;
}

// A read of a service table was bound to the snapshot current when the statement was prepared, and may have been
// answered from that snapshot's statistics at planning (a count(*) becomes a constant): each run must read the table
// as it is then, and may by then have to run on the service.
bool ReadsServiceTable(ClientContext &context, PreparedStatementData &prepared) {
	return AnyIsServiceCatalog(context, prepared.properties.read_databases);
}

// Whether the prepared statement reads or writes a service catalog: no other is routed or reported.
bool NamesServiceCatalog(ClientContext &context, PreparedStatementData &prepared) {
	return AnyIsServiceCatalog(context, prepared.properties.read_databases) ||
	       AnyIsServiceCatalog(context, prepared.properties.modified_databases);
}

bool RoutingChanged(ClientContext &context, PreparedStatementData &prepared) {
	auto &root = prepared.physical_plan->Root();
	return PlannedWithoutText(root) || LocalInsertNowRouted(context, prepared) || ReadsServiceTable(context, prepared);
}

class TolvaneExtensionCallback : public ExtensionCallback {
public:
	void OnConnectionOpened(ClientContext &context) override {
		CreateState(context);
	}
};

} // namespace

shared_ptr<TolvaneClientState> TolvaneExistingClientState(ClientContext &context) {
	auto states = RegisteredStates(context);
	return states ? states->Get<TolvaneClientState>(TolvaneClientState::KEY) : nullptr;
}

// A state made while a statement runs has not seen that statement begin, so its text is not the statement's.
shared_ptr<TolvaneClientState> TolvaneClientStateCreatingIfMissing(ClientContext &context) {
	auto state = TolvaneExistingClientState(context);
	if (state) {
		return state;
	}
	state = CreateState(context);
	lock_guard<mutex> guard(state->lock);
	state->text_unavailable = true;
	return state;
}

void RoutingSurvey::Reset() {
	*this = RoutingSurvey();
}

void TolvaneClientState::QueryBegin(ClientContext &context) {
	lock_guard<mutex> guard(lock);
	statement_text = context.GetCurrentQuery();
	statement_reading.reset();
	text_unavailable = false;
	bind_survey.Reset();
	dml_survey.Reset();
	bound_parameters.clear();
	statement_snapshots_asked = false;
}

void TolvaneClientState::QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) {
	lock_guard<mutex> guard(lock);
	statement_text.clear();
	statement_reading.reset();
	bind_survey.Reset();
	dml_survey.Reset();
	bound_parameters.clear();
	statement_snapshots_asked = false;
}

RebindQueryInfo TolvaneClientState::OnExecutePrepared(ClientContext &context, PreparedStatementCallbackInfo &info,
                                                      RebindQueryInfo current_rebind) {
	if (!info.prepared_statement.physical_plan || !NamesServiceCatalog(context, info.prepared_statement)) {
		return RebindQueryInfo::DO_NOT_REBIND;
	}
	MarkPreparedRun(context, info.prepared_statement);
	return RoutingChanged(context, info.prepared_statement) ? RebindQueryInfo::ATTEMPT_TO_REBIND
	                                                        : RebindQueryInfo::DO_NOT_REBIND;
}

RebindQueryInfo TolvaneClientState::OnRebindPreparedStatement(ClientContext &context,
                                                              BindPreparedStatementCallbackInfo &info,
                                                              RebindQueryInfo current_rebind) {
	auto &plan = info.prepared_statement.physical_plan;
	// A write the engine kept no plan for is planned again under its text below, whatever it names.
	if (plan && !NamesServiceCatalog(context, info.prepared_statement)) {
		return RebindQueryInfo::DO_NOT_REBIND;
	}
	// SQL EXECUTE runs the prepared plan without binding its scans again unless the engine re-binds it.
	MarkPreparedRun(context, info.prepared_statement);
	auto fallback = plan ? FallbackOf(plan->Root()) : nullptr;
	{
		lock_guard<mutex> guard(lock);
		// A write is planned again with the EXECUTE's values, under the text of the PREPARE that holds it: the
		// EXECUTE's own text names no statement the service could run.
		auto prepared_text = fallback ? fallback->planned_text : PreparedWriteText(*this, info.prepared_statement);
		if (!prepared_text.empty()) {
			statement_text = std::move(prepared_text);
			statement_reading.reset();
			return RebindQueryInfo::ATTEMPT_TO_REBIND;
		}
	}
	return plan && RoutingChanged(context, info.prepared_statement) ? RebindQueryInfo::ATTEMPT_TO_REBIND
	                                                                : RebindQueryInfo::DO_NOT_REBIND;
}

void TolvaneRegisterClientState(ClientContext &context) {
	CreateState(context);
}

string TolvaneCurrentStatementText(ClientContext &context) {
	auto state = TolvaneExistingClientState(context);
	if (!state) {
		return string();
	}
	lock_guard<mutex> guard(state->lock);
	return state->statement_text;
}

shared_ptr<const TolvaneStatementText> TolvaneCurrentStatementReading(ClientContext &context) {
	return TolvaneStatementReadingOf(context, TolvaneCurrentStatementText(context));
}

shared_ptr<const TolvaneStatementText> TolvaneStatementReadingOf(ClientContext &context, const string &text) {
	auto state = TolvaneExistingClientState(context);
	if (state) {
		lock_guard<mutex> guard(state->lock);
		if (state->statement_text == text) {
			if (!state->statement_reading) {
				state->statement_reading = TolvaneStatementText::WithoutTerminator(context, text);
			}
			return state->statement_reading;
		}
	}
	return TolvaneStatementText::WithoutTerminator(context, text);
}

case_insensitive_map_t<Value> TolvaneBoundParameters(ClientContext &context) {
	auto state = TolvaneExistingClientState(context);
	if (!state) {
		return case_insensitive_map_t<Value>();
	}
	lock_guard<mutex> guard(state->lock);
	return state->bound_parameters;
}

void TolvaneRegisterRemoteExecution(DBConfig &config) {
	OptimizerExtension optimizer;
	optimizer.optimize_function = TolvaneOptimize;
	optimizer.pre_optimize_function = TolvanePreOptimize;
	OptimizerExtension::Register(config, std::move(optimizer));
	PlannerExtension planner;
	planner.post_bind_function = TolvanePostBind;
	PlannerExtension::Register(config, std::move(planner));
	ExtensionCallback::Register(config, make_shared_ptr<TolvaneExtensionCallback>());
}

} // namespace duckdb
