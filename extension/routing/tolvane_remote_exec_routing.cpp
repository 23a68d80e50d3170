#include "routing/tolvane_remote_exec.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "client/tolvane_session.hpp"
#include "routing/tolvane_ndjson_result.hpp"
#include "routing/tolvane_query_history.hpp"
#include "routing/tolvane_query_parameter.hpp"
#include "routing/tolvane_remote_exec_query.hpp"
#include "routing/tolvane_sql_text.hpp"
#include "scan/tolvane_multi_file_reader.hpp"

#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

namespace {

//! The service's limit for the text of one statement, in bytes.
constexpr idx_t STATEMENT_LENGTH_LIMIT = 100000;

struct StatementFacts {
	RoutingSurvey survey;
	string text;
};

// Takes what the earlier hooks recorded for this statement; nothing of it may serve the next one.
StatementFacts TakeStatementFacts(ClientContext &context) {
	StatementFacts facts;
	auto state = TolvaneExistingClientState(context);
	if (!state) {
		return facts;
	}
	lock_guard<mutex> guard(state->lock);
	facts.survey = std::move(state->bind_survey);
	state->bind_survey.Reset();
	facts.text = state->statement_text;
	// Whether the text was missing concerns this statement only.
	state->text_unavailable = false;
	return facts;
}

// Writes, DDL with a query and UPDATE, DELETE and MERGE INTO are planned by the catalog, not sent from here.
bool TakesTheReadPath(LogicalOperator &root) {
	auto &top = root.type == LogicalOperatorType::LOGICAL_PROJECTION && root.children.size() == 1
	                ? *root.children[0]
	                : root;
	switch (top.type) {
	case LogicalOperatorType::LOGICAL_DELETE:
	case LogicalOperatorType::LOGICAL_UPDATE:
	case LogicalOperatorType::LOGICAL_MERGE_INTO:
	case LogicalOperatorType::LOGICAL_INSERT:
	case LogicalOperatorType::LOGICAL_CREATE_TABLE:
		return false;
	default:
		return true;
	}
}

bool IsPlainRead(const string &text) {
	string first;
	string second;
	TolvaneLeadingKeywords(text, first, second);
	if (first.empty()) {
		auto start = text.find_first_not_of(" \t\n\v\f\r");
		return start != string::npos && text[start] == '(';
	}
	return first == "SELECT" || first == "WITH" || first == "FROM" || first == "TABLE" || first == "VALUES";
}

bool ResultTypesCrossTheWire(LogicalOperator &root) {
	root.ResolveOperatorTypes();
	for (auto &type : root.types) {
		string reason;
		if (!TolvaneNdjsonRowDecoder::IsDecodableType(type, reason)) {
			return false;
		}
	}
	return true;
}

// Whether the statement's own text, run on the service, answers exactly what the plan would; a read that fails
// any condition is not refused, only kept from being sent whole.
bool CanSendWhole(ClientContext &context, LogicalOperator &root, const RoutingSurvey &survey,
                  const RoutingGroup &group, const string &text, string &sql, vector<TolvaneQueryParameter> &parameters) {
	if (survey.reads_other_relations || survey.calls_tolvane_function || text.empty() || survey.has_parameters) {
		return false;
	}
	string why;
	if (!TolvaneBuildQueryParameters(context, text, TolvaneBoundParameters(context), sql, parameters, why)) {
		return false;
	}
	if (!parameters.empty() && !group.default_catalog->Session().policy.query_parameters_supported) {
		return false;
	}
	return StatementTextIsRoutable(text) && IsPlainRead(text) && root.type != LogicalOperatorType::LOGICAL_EXPLAIN &&
	       ResultTypesCrossTheWire(root);
}

string ColumnName(idx_t column) {
	return "_tv_" + to_string(column);
}

// The text under generated names, so that each row object is keyed by names the statement cannot clash with.
string WrapRead(const string &inner, idx_t columns) {
	string wrapped = "SELECT * FROM (\n" + inner + "\n) AS \"_tv_r\"(";
	for (idx_t column = 0; column < columns; column++) {
		wrapped += (column ? ", \"" : "\"") + ColumnName(column) + "\"";
	}
	return wrapped + ")";
}

void RefuseOverLength(idx_t length) {
	Refuse(StringUtil::Format("the statement is %llu characters, over the server's %llu-character limit for "
	                          "/queries/run",
	                          length, STATEMENT_LENGTH_LIMIT));
}

// A read that is not sent whole keeps its plan; its scans that must run on the service are then served one by one.
void RouteRead(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan, const StatementFacts &facts,
               const string &text) {
	auto &context = input.context;
	PlanSurvey optimized;
	SurveyPlan(*plan, optimized);
	bool local_execution_disabled = false;
	for (auto &scan : optimized.scans) {
		local_execution_disabled = local_execution_disabled ||
		                           RouteOf(context, scan.get, scan.catalog) ==
		                               TolvaneScanRoute::SERVICE_LOCAL_EXECUTION_DISABLED;
	}
	auto &survey = facts.survey;
	if (!local_execution_disabled || !survey.stored) {
		return;
	}
	auto group = ResolveRoutingGroup(context, survey, nullptr);
	if (!group.ok || !group.default_schema.no_default_schema_reason.empty()) {
		return;
	}
	string sql;
	vector<TolvaneQueryParameter> parameters;
	if (!CanSendWhole(context, *plan, survey, group, text, sql, parameters)) {
		return;
	}
	auto columns = plan->types.size();
	auto wrapped = WrapRead(TolvaneRewriteAliases(sql, AliasMappings(survey, group.default_catalog)), columns);
	if (wrapped.size() > STATEMENT_LENGTH_LIMIT) {
		RefuseOverLength(wrapped.size());
	}
	vector<string> names;
	for (idx_t column = 0; column < columns; column++) {
		names.push_back(ColumnName(column));
	}
	auto remote = make_uniq<LogicalTolvaneRemoteQuery>(
	    *group.default_catalog, std::move(wrapped), group.default_schema.schema_id,
	    input.optimizer.binder.GenerateTableIndex(), plan->types, vector<LogicalType>(), std::move(names),
	    survey.tables, false);
	remote->parameters = std::move(parameters);
	remote->SetEstimatedCardinality(plan->estimated_cardinality);
	TolvaneQueryHistoryState::MarkFallbackQuery(context);
	plan = std::move(remote);
}

} // namespace

bool StatementTextIsRoutable(const string &text) {
	string first;
	string second;
	TolvaneLeadingKeywords(text, first, second);
	return first != "PREPARE" && first != "EXECUTE" && first != "DESCRIBE" && first != "SHOW" && first != "EXPLAIN" &&
	       first != "CALL" && first != "PRAGMA";
}

void TolvaneOptimize(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan) {
	if (!plan || !AnyTolvaneCatalogAttached(input.context)) {
		return;
	}
	auto facts = TakeStatementFacts(input.context);
	if (TakesTheReadPath(*plan)) {
		RouteRead(input, plan, facts, TolvaneStripStatementTerminator(facts.text));
	}
	ApplyTier2Where(input.context, plan);
}

} // namespace duckdb
