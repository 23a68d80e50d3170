#include "routing/remote/tolvane_remote_exec_survey.hpp"

#include "catalog/tolvane_bound_views.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "routing/remote/tolvane_dml_routing.hpp"
#include "routing/remote/tolvane_held_reads.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/transaction/meta_transaction.hpp"

namespace duckdb {

namespace {

constexpr const char *TOLVANE_FUNCTION_PREFIX = "tolvane_";

// What the function answers depends on the session it runs in: its database, search path, statement, settings,
// transaction or engine. A session variable is told apart by the names the text uses.
bool AnswersAboutTheSession(const string &name) {
	static const case_insensitive_set_t names {
	    "current_database", "current_schema",        "current_schemas",        "current_query", "current_query_id",
	    "current_setting",  "current_connection_id", "current_transaction_id", "txid_current",  "in_search_path",
	    "version"};
	return names.count(name) > 0;
}

bool DrawsFromTheRandomGenerator(const string &name) {
	static const case_insensitive_set_t names {"random", "setseed", "uuid", "gen_random_uuid", "uuidv4", "uuidv7"};
	return names.count(name) > 0;
}

void NoteFirst(string &slot, const string &name) {
	if (slot.empty()) {
		slot = name;
	}
}

void SurveyFunction(const string &name, PlanSurvey &survey) {
	if (StringUtil::StartsWith(StringUtil::Lower(name), TOLVANE_FUNCTION_PREFIX)) {
		survey.calls_tolvane_function = true;
	}
	if (AnswersAboutTheSession(name)) {
		NoteFirst(survey.session_function, name);
	}
	if (DrawsFromTheRandomGenerator(name)) {
		NoteFirst(survey.random_function, name);
	}
}

void SurveyExpression(Expression &expression, PlanSurvey &survey) {
	if (expression.GetExpressionClass() == ExpressionClass::BOUND_FUNCTION) {
		SurveyFunction(expression.Cast<BoundFunctionExpression>().function.name, survey);
	}
	if (expression.GetExpressionClass() == ExpressionClass::BOUND_PARAMETER) {
		survey.has_parameters = true;
	}
	ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) { SurveyExpression(child, survey); });
}

// Notes the first relation read that the service does not have, by the name the user knows it by.
void ReadsOtherRelation(PlanSurvey &survey, const string &name) {
	if (!survey.reads_other_relations) {
		survey.other_relation = name;
	}
	survey.reads_other_relations = true;
}

void SurveyScan(LogicalGet &get, PlanSurvey &survey) {
	auto table = get.GetTable();
	if (!table) {
		if (!IsSelfContainedTableFunction(get.function.name)) {
			ReadsOtherRelation(survey, get.function.name + "()");
		}
		return;
	}
	auto &catalog = table->ParentCatalog();
	if (catalog.GetCatalogType() != TOLVANE_CATALOG_TYPE) {
		ReadsOtherRelation(survey, StringUtil::Format("\"%s\".\"%s\".\"%s\"", catalog.GetName(),
		                                              table->ParentSchema().name, table->name));
		return;
	}
	survey.scans.push_back(TolvaneGetRef {get, catalog.Cast<TolvaneCatalog>(), *table});
}

// Leaves that read no stored relation: a VALUES list, a constant row, a CTE's own rows and the like.
bool ReadsNoRelation(LogicalOperatorType type) {
	switch (type) {
	case LogicalOperatorType::LOGICAL_DELIM_GET:
	case LogicalOperatorType::LOGICAL_EXPRESSION_GET:
	case LogicalOperatorType::LOGICAL_DUMMY_SCAN:
	case LogicalOperatorType::LOGICAL_EMPTY_RESULT:
	case LogicalOperatorType::LOGICAL_CTE_REF:
		return true;
	default:
		return false;
	}
}

} // namespace

bool IsSelfContainedTableFunction(const string &name) {
	static const case_insensitive_set_t self_contained {"range", "generate_series", "unnest", "repeat"};
	return self_contained.count(name) > 0;
}

string TolvaneSessionFunctionReason(const string &name) {
	return StringUtil::Format("it calls %s(), which answers about the session it runs in: about this connection "
	                          "here, about the server's own session there",
	                          name);
}

string TolvaneRandomFunctionReason(const string &name) {
	return StringUtil::Format("it calls %s(), whose values come from the random generator of the connection it "
	                          "runs on: the server's would draw other values than this connection's",
	                          name);
}

void SurveyPlan(LogicalOperator &op, PlanSurvey &survey) {
	LogicalOperatorVisitor::EnumerateExpressions(op, [&](unique_ptr<Expression> *slot) {
		if (!*slot) {
			throw InternalException("Attempted to dereference unique_ptr that is NULL!");
		}
		SurveyExpression(**slot, survey);
	});
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		SurveyScan(op.Cast<LogicalGet>(), survey);
	} else if (op.children.empty() && !ReadsNoRelation(op.type)) {
		ReadsOtherRelation(survey, op.type == LogicalOperatorType::LOGICAL_CHUNK_GET
		                               ? string("rows the client holds")
		                               : StringUtil::Lower(LogicalOperatorToString(op.type)));
	}
	for (auto &child : op.children) {
		SurveyPlan(*child, survey);
	}
}

RoutingSurvey TolvaneRoutingSurveyOf(const PlanSurvey &survey) {
	RoutingSurvey result;
	result.stored = true;
	result.reads_other_relations = survey.reads_other_relations;
	result.other_relation = survey.other_relation;
	result.calls_tolvane_function = survey.calls_tolvane_function;
	result.has_parameters = survey.has_parameters;
	result.session_function = survey.session_function;
	result.random_function = survey.random_function;
	for (auto &scan : survey.scans) {
		auto &table = scan.table.Cast<TolvaneTableEntry>();
		result.tables.push_back(
		    TolvaneRemoteTableRef {&scan.catalog, table.catalog_id, table.schema_id, table.table_id, table.name});
		bool seen = false;
		for (auto &catalog : result.catalogs) {
			seen = seen || catalog.get() == &scan.catalog;
		}
		if (!seen) {
			result.catalogs.push_back(&scan.catalog);
		}
	}
	return result;
}

// A statement that binds an entry of a service catalog has begun that catalog's transaction, which the engine starts
// only once an entry of it is looked up; a catalog that another connection detached stays this transaction's until it
// ends, and its statements still read it, with the rows the transaction holds for it. An EXECUTE runs a plan bound
// in an earlier transaction, whose entries it does not look up again.
bool TolvaneStatementMayReadServiceCatalog(ClientContext &context, const LogicalOperator &plan) {
	if (plan.type == LogicalOperatorType::LOGICAL_EXECUTE) {
		return true;
	}
	if (!context.transaction.HasActiveTransaction()) {
		return false;
	}
	for (auto &database : MetaTransaction::Get(context).OpenedTransactions()) {
		if (database.get().GetCatalog().GetCatalogType() == TOLVANE_CATALOG_TYPE) {
			return true;
		}
	}
	return false;
}

void TolvanePreOptimize(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	if (!plan || !TolvaneStatementMayReadServiceCatalog(input.context, *plan)) {
		return;
	}
	auto state = TolvaneClientStateCreatingIfMissing(input.context);
	PlanSurvey survey;
	SurveyPlan(*plan, survey);
	auto routing_survey = TolvaneRoutingSurveyOf(survey);
	routing_survey.setting_reach = TolvaneSettingReachOf(input.context, *plan);
	// An UPDATE, DELETE or MERGE INTO of a service table runs on the service, after the held rows are committed.
	if (!TolvanePlansDml(*plan) || !TolvaneWritesServiceTable(*plan)) {
		routing_survey.reads_held_rows = TolvaneReadHeldRows(input, plan);
	}
	{
		lock_guard<mutex> guard(state->lock);
		state->bind_survey = std::move(routing_survey);
	}
	TolvaneForgetViewsResolvedThisBind(input.context);
}

} // namespace duckdb
