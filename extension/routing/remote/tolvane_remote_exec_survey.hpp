#pragma once

#include "routing/remote/tolvane_remote_exec.hpp"

namespace duckdb {

class ClientContext;
class LogicalGet;
class LogicalOperator;
struct OptimizerExtensionInput;
class TableCatalogEntry;
class TolvaneCatalog;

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
	//! The first relation read that the service does not have, by name ("memory"."main"."loc", read_csv());
	//! empty when none is.
	string other_relation;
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
//! Whether the statement planned may read or write a service catalog: it looked up an entry of one in this
//! transaction, or runs a prepared plan. The routing hooks leave every other statement alone.
bool TolvaneStatementMayReadServiceCatalog(ClientContext &context, const LogicalOperator &plan);
//! Table functions whose rows come from no stored relation (range, generate_series, unnest, repeat).
bool IsSelfContainedTableFunction(const string &name);
//! Why a statement calling the function cannot be evaluated on the service as here: it answers about the session
//! it runs in, or draws from the connection's random generator (which setseed seeds here, not there).
string TolvaneSessionFunctionReason(const string &name);
string TolvaneRandomFunctionReason(const string &name);
//! Stores the survey of the bound plan in the client state; a scan that reads object storage then also reads the
//! rows the transaction holds for its table.
void TolvanePreOptimize(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan);

} // namespace duckdb
