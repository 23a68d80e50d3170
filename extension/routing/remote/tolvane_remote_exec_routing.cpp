#include "routing/remote/tolvane_remote_exec_routing.hpp"

#include "catalog/tolvane_bound_views.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_catalog_hooks.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_session.hpp"
#include "routing/ndjson/tolvane_ndjson_result.hpp"
#include "routing/remote/tolvane_dml_routing.hpp"
#include "routing/remote/tolvane_insert_values.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/remote/tolvane_remote_exec_group.hpp"
#include "routing/remote/tolvane_remote_exec_query.hpp"
#include "routing/remote/tolvane_remote_exec_scan.hpp"
#include "routing/remote/tolvane_remote_exec_survey.hpp"
#include "routing/remote/tolvane_service_settings.hpp"
#include "routing/remote/tolvane_values_parameters.hpp"
#include "routing/sql/tolvane_local_names.hpp"
#include "routing/sql/tolvane_query_parameter.hpp"
#include "routing/sql/tolvane_statement_text.hpp"
#include "scan/tolvane_multi_file_reader.hpp"

#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/common/type_visitor.hpp"
#include "duckdb/optimizer/optimizer.hpp"
#include "duckdb/optimizer/optimizer_extension.hpp"
#include "duckdb/parser/sql_statement.hpp"
#include "duckdb/planner/binder.hpp"
#include "duckdb/planner/operator/logical_create_table.hpp"
#include "duckdb/planner/operator/logical_empty_result.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/operator/logical_insert.hpp"

namespace duckdb {

namespace {

//! The service's limit for the text of one statement, in bytes.
constexpr idx_t STATEMENT_LENGTH_LIMIT = 100000;

struct StatementFacts {
	RoutingSurvey survey;
	string text;
	bool text_unavailable = false;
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
	facts.text_unavailable = state->text_unavailable;
	state->text_unavailable = false;
	return facts;
}

LogicalOperator &TopOperator(LogicalOperator &root) {
	return root.type == LogicalOperatorType::LOGICAL_PROJECTION && root.children.size() == 1 ? *root.children[0] : root;
}

// UPDATE, DELETE and MERGE INTO are planned by the catalog, which reads their survey there; so are they under
// EXPLAIN, PREPARE and EXECUTE, whose scans of the target must not be served from here.
constexpr const char *ROWID_ON_SERVICE = "rowid, which numbers the rows of a table's snapshot here and is no column "
                                         "on the server";

// Whether the text names rowid where no table it reads has a column of that name: the row id, which only this
// client numbers (a plan's own row ids, those a DELETE reads, have no name in the text).
bool NamesRowIdOfTable(LogicalOperator &plan, const string &text, const vector<SimplifiedToken> &tokens) {
	bool named = false;
	for (auto &token : tokens) {
		if (token.type != SimplifiedTokenType::SIMPLIFIED_TOKEN_IDENTIFIER) {
			continue;
		}
		auto start = token.start + (token.start < text.size() && text[token.start] == '"' ? 1 : 0);
		auto end = start + 5;
		named =
		    named || (end <= text.size() && StringUtil::CIEquals(text.substr(start, 5), "rowid") &&
		              (end == text.size() || !(StringUtil::CharacterIsAlphaNumeric(text[end]) || text[end] == '_')));
	}
	if (!named) {
		return false;
	}
	PlanSurvey survey;
	SurveyPlan(plan, survey);
	for (auto &scan : survey.scans) {
		if (scan.table.GetColumns().ColumnExists("rowid")) {
			return false;
		}
	}
	return true;
}

// The service reads a view of its own by its definition, which must not name the row id either.
bool BoundViewNamesRowId(ClientContext &context, LogicalOperator &plan) {
	for (auto &view : TolvaneBoundViews(context)) {
		if (NamesRowIdOfTable(plan, view.sql, TolvaneTokenizeQuietly(view.sql))) {
			return true;
		}
	}
	return false;
}

//! Why the statement cannot run on the service for the row id it reads; empty when it reads none.
string RowIdReason(ClientContext &context, LogicalOperator &plan, const TolvaneStatementText &text) {
	if (NamesRowIdOfTable(plan, text.Text(), text.Tokens())) {
		return string("it names ") + ROWID_ON_SERVICE;
	}
	if (BoundViewNamesRowId(context, plan)) {
		return string("it reads a view whose definition names ") + ROWID_ON_SERVICE;
	}
	return string();
}

bool HandOverDmlSurvey(ClientContext &context, LogicalOperator &plan, StatementFacts &facts,
                       const TolvaneStatementText &text) {
	if (!TolvanePlansDml(plan)) {
		return false;
	}
	TolvaneRefuseDmlDependingOnSettings(context, plan, facts.survey.setting_reach, text);
	auto rowid_reason = TolvaneWritesServiceTable(plan) ? RowIdReason(context, plan, text) : string();
	if (!rowid_reason.empty()) {
		throw TolvaneRefusal("This statement is executed on the Tolvane server, but %s. Write it with the "
		                     "table's own columns instead.",
		                     rowid_reason);
	}
	TolvaneLeaveOutCteMaterialization(plan);
	auto state = TolvaneExistingClientState(context);
	if (state) {
		lock_guard<mutex> guard(state->lock);
		state->dml_survey = std::move(facts.survey);
	}
	return true;
}

//! INSERT, INSERT ... RETURNING or CREATE TABLE AS, and where it writes.
struct WriteTarget {
	optional_ptr<LogicalOperator> op;
	optional_ptr<Catalog> catalog;
	string schema;
};

// SQL PREPARE and EXECUTE plan the statement under their own operator, yet their text still decides its routing.
LogicalOperator &StatementRoot(LogicalOperator &root) {
	bool wraps = root.type == LogicalOperatorType::LOGICAL_PREPARE || root.type == LogicalOperatorType::LOGICAL_EXECUTE;
	return wraps && root.children.size() == 1 ? *root.children[0] : root;
}

// A write after materialized common table expressions is planned as their last child; its text holds them all.
LogicalOperator &AfterMaterializedCtes(LogicalOperator &root) {
	reference<LogicalOperator> op = root;
	while (op.get().type == LogicalOperatorType::LOGICAL_MATERIALIZED_CTE && !op.get().children.empty()) {
		op = *op.get().children.back();
	}
	return op.get();
}

WriteTarget WriteTargetOf(LogicalOperator &statement) {
	WriteTarget target;
	auto &root = AfterMaterializedCtes(statement);
	auto &write = root.type == LogicalOperatorType::LOGICAL_PROJECTION && root.children.size() == 1 &&
	                      root.children[0]->type == LogicalOperatorType::LOGICAL_INSERT
	                  ? *root.children[0]
	                  : root;
	if (write.type == LogicalOperatorType::LOGICAL_INSERT) {
		auto &table = write.Cast<LogicalInsert>().table;
		target.op = &write;
		target.catalog = &table.ParentCatalog();
		target.schema = table.ParentSchema().name;
	} else if (write.type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		auto &schema = write.Cast<LogicalCreateTable>().schema;
		target.op = &write;
		target.catalog = &schema.ParentCatalog();
		target.schema = schema.name;
	}
	return target;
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
		if (!TolvaneTravelsAsText(type) && !TolvaneNdjsonRowDecoder::IsDecodableType(type, reason)) {
			return false;
		}
	}
	return true;
}

// A LIST, STRUCT or MAP of the NULL type ([NULL], {'a': NULL}): the wire states the NULL type as VARCHAR, so the
// service would bind VARCHAR[] where DuckDB binds "NULL"[].
bool HoldsNestedNullType(const case_insensitive_map_t<Value> &values) {
	for (auto &entry : values) {
		auto &type = entry.second.type();
		if (type.id() != LogicalTypeId::SQLNULL && TypeVisitor::Contains(type, LogicalTypeId::SQLNULL)) {
			return true;
		}
	}
	return false;
}

// Whether the statement's own text, run on the service, answers exactly what the plan would; a read that fails
// any condition is not refused, only kept from being sent whole.
bool CanSendWhole(ClientContext &context, LogicalOperator &root, const RoutingSurvey &survey, const RoutingGroup &group,
                  const TolvaneStatementText &statement, string &sql, vector<TolvaneQueryParameter> &parameters) {
	auto &text = statement.Text();
	if (survey.reads_other_relations || survey.calls_tolvane_function || text.empty() || survey.has_parameters ||
	    !survey.session_function.empty() || !survey.random_function.empty()) {
		return false;
	}
	string why;
	auto values = TolvaneBoundParameters(context);
	if (HoldsNestedNullType(values) || !TolvaneBuildQueryParameters(context, statement, values, sql, parameters, why)) {
		return false;
	}
	if (!parameters.empty() && !group.default_catalog->Session().policy.query_parameters_supported) {
		return false;
	}
	// The service would evaluate it under its own settings, and knows no type made on this connection.
	if (!TolvaneSettingsDifferingFromService(context).empty() || TolvanePlanUsesEnumType(root)) {
		return false;
	}
	return StatementTextIsRoutable(text) && IsPlainRead(text) && root.type != LogicalOperatorType::LOGICAL_EXPLAIN &&
	       ResultTypesCrossTheWire(root) && TolvaneTextNamesOnlyServiceObjects(context, statement);
}

string ColumnName(idx_t column) {
	return "_tv_" + to_string(column);
}

// The text under generated names, so that each row object is keyed by names the statement cannot clash with; a
// column the decoder cannot read exactly comes as its text, cast back when it is stored.
string WrapRead(const string &inner, const vector<LogicalType> &types, vector<LogicalType> &wire_types) {
	string select_list;
	string names;
	bool as_text = false;
	for (idx_t column = 0; column < types.size(); column++) {
		auto name = "\"" + ColumnName(column) + "\"";
		auto travels_as_text = TolvaneTravelsAsText(types[column]);
		as_text = as_text || travels_as_text;
		select_list += (column ? ", " : "") + (travels_as_text ? "CAST(" + name + " AS VARCHAR) AS " + name : name);
		names += (column ? ", " : "") + name;
		wire_types.push_back(travels_as_text ? LogicalType::VARCHAR : types[column]);
	}
	return "SELECT " + (as_text ? select_list : string("*")) + " FROM (\n" + inner + "\n) AS \"_tv_r\"(" + names + ")";
}

void RefuseOverLength(idx_t length) {
	Refuse(StringUtil::Format("the statement is %llu characters, over the server's %llu-character limit for "
	                          "/queries/run",
	                          length, STATEMENT_LENGTH_LIMIT));
}

// A table's rowid numbers the rows of its snapshot here; the service has no such column to send a statement to.
bool ReadsVirtualColumn(const PlanSurvey &survey) {
	for (auto &scan : survey.scans) {
		for (auto &column : scan.get.GetColumnIds()) {
			if (column.IsVirtualColumn()) {
				return true;
			}
		}
	}
	return false;
}

// A read that is not sent whole keeps its plan; its scans that must run on the service are then served one by one.
void RouteRead(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan, const StatementFacts &facts,
               const TolvaneStatementText &text) {
	auto &context = input.context;
	PlanSurvey optimized;
	SurveyPlan(*plan, optimized);
	bool local_execution_disabled = false;
	for (auto &scan : optimized.scans) {
		local_execution_disabled = local_execution_disabled || RouteOf(context, scan.get, scan.catalog) ==
		                                                           TolvaneScanRoute::SERVICE_LOCAL_EXECUTION_DISABLED;
	}
	auto &survey = facts.survey;
	if (!local_execution_disabled || !survey.stored) {
		ReadScansThroughService(context, plan);
		return;
	}
	auto group = ResolveRoutingGroup(context, survey, nullptr, text);
	if (!group.ok || !group.default_schema.no_default_schema_reason.empty()) {
		ReadScansThroughService(context, plan);
		return;
	}
	string sql;
	vector<TolvaneQueryParameter> parameters;
	// The rows a transaction holds are read here, beside the snapshot, and never by the service.
	if (ReadsVirtualColumn(optimized) || survey.reads_held_rows || BoundViewNamesRowId(context, *plan) ||
	    !CanSendWhole(context, *plan, survey, group, text, sql, parameters)) {
		ReadScansThroughService(context, plan);
		return;
	}
	auto columns = plan->types.size();
	vector<LogicalType> wire_types;
	auto wrapped = WrapRead(TolvaneRewriteAliases(context, text, sql, AliasMappings(survey, group.default_catalog)),
	                        plan->types, wire_types);
	if (wrapped.size() > STATEMENT_LENGTH_LIMIT) {
		RefuseOverLength(wrapped.size());
	}
	vector<string> names;
	for (idx_t column = 0; column < columns; column++) {
		names.push_back(ColumnName(column));
	}
	auto remote =
	    make_uniq<LogicalTolvaneRemoteQuery>(*group.default_catalog, std::move(wrapped), group.default_schema.schema_id,
	                                         input.optimizer.binder.GenerateTableIndex(), plan->types,
	                                         std::move(wire_types), std::move(names), survey.tables, false);
	remote->parameters = std::move(parameters);
	remote->SetEstimatedCardinality(plan->estimated_cardinality);
	group.default_catalog->Hooks().MarkFallbackQuery(context);
	plan = std::move(remote);
}

// The refusals of a write that must run on the service, in the order the user should hear of them.
RoutingGroup CheckWriteCanBeSent(ClientContext &context, LogicalOperator &root, const RoutingSurvey &survey,
                                 TolvaneCatalog &target, const TolvaneStatementText &text) {
	if (!survey.stored) {
		Refuse("the statement could not be inspected before optimization, so its text is not safe to ship");
	}
	if (survey.reads_other_relations) {
		Refuse("its source rows come from outside this tolvane catalog (" + survey.other_relation +
		       ", which the server does not have), and inlining them into the statement text is bounded by the "
		       "server's 100,000-character limit");
	}
	if (survey.calls_tolvane_function) {
		Refuse("it calls a tolvane_* function that only exists in this plugin, not on the server");
	}
	if (!survey.session_function.empty()) {
		Refuse(TolvaneSessionFunctionReason(survey.session_function));
	}
	if (!survey.random_function.empty()) {
		Refuse(TolvaneRandomFunctionReason(survey.random_function));
	}
	auto group = ResolveRoutingGroup(context, survey, &target, text);
	if (!group.ok) {
		Refuse(group.reason);
	}
	root.ResolveOperatorTypes();
	for (auto &type : root.types) {
		string reason;
		if (!TolvaneNdjsonRowDecoder::IsDecodableType(type, reason)) {
			Refuse("one of its RETURNING columns cannot cross the wire: " + reason);
		}
	}
	TolvaneDifferingSetting setting;
	if (TolvanePlanDependsOnSetting(context, root, survey.setting_reach, text,
	                                TolvaneSettingsDifferingFromService(context), setting)) {
		Refuse(TolvaneSettingRefusalReason(setting));
	}
	return group;
}

// The text to send, with the values of its placeholders as parameters or written into it.
// The wire states the NULL type as VARCHAR, so a table the service made of [] or {'k': NULL} would hold VARCHAR where
// DuckDB's CREATE TABLE AS stores INTEGER for the NULL type: the values go in the type DuckDB stores.
case_insensitive_map_t<Value> ValuesAsStored(case_insensitive_map_t<Value> values) {
	for (auto &entry : values) {
		auto &type = entry.second.type();
		if (!TypeVisitor::Contains(type, LogicalTypeId::SQLNULL)) {
			continue;
		}
		auto stored = TypeVisitor::VisitReplace(type, [](const LogicalType &part) {
			return part.id() == LogicalTypeId::SQLNULL ? LogicalType::INTEGER : part;
		});
		entry.second = entry.second.DefaultCastAs(stored);
	}
	return values;
}

string WriteSql(ClientContext &context, LogicalOperator &root, TolvaneCatalog &target,
                const TolvaneStatementText &statement, vector<TolvaneQueryParameter> &parameters) {
	auto &text = statement.Text();
	if (!statement.HasParameters()) {
		return text;
	}
	auto parsed = statement.Single();
	if (!parsed) {
		Refuse(string("it carries parameter placeholders and its text could not be parsed back into a single "
		              "statement here") +
		       TOLVANE_PARAMETER_SUFFIX);
	}
	if (!target.Session().policy.query_parameters_supported) {
		return InlineValuesParameters(context, root, text, *parsed);
	}
	string sql;
	string why;
	auto values = TolvaneBoundParameters(context);
	auto target_op = WriteTargetOf(StatementRoot(root)).op;
	if (target_op && target_op->type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		values = ValuesAsStored(std::move(values));
	}
	if (!TolvaneBuildQueryParameters(context, statement, values, sql, parameters, why)) {
		Refuse(why + TOLVANE_PARAMETER_SUFFIX);
	}
	return sql;
}

// The engine's prepare call runs no query-begin hook, so the statement is planned without its text; the client
// state has it planned again, text and values known, before it runs.
unique_ptr<LogicalOperator> PreparedWritePlaceholder(OptimizerExtensionInput &input, LogicalOperator &root,
                                                     TolvaneCatalog &target, const RoutingSurvey &survey) {
	auto placeholder = make_uniq<LogicalTolvaneRemoteQuery>(
	    target, string(), optional_idx(), input.optimizer.binder.GenerateTableIndex(), root.types,
	    vector<LogicalType>(), vector<string>(), survey.tables, true);
	placeholder->planned_without_text = true;
	placeholder->SetEstimatedCardinality(root.estimated_cardinality);
	return std::move(placeholder);
}

void KeepWriteLocal(ClientContext &context, unique_ptr<LogicalOperator> &plan, const RoutingSurvey &survey) {
	if (!survey.tables.empty()) {
		ReadScansThroughService(context, plan);
	}
}

// A write into a catalog that must not execute locally runs on the service as its own text; any other write stays
// local, with only its source scans served by the service where they must be.
// `statement` is the plan's root, or the statement a SQL PREPARE or EXECUTE plans under it.
void RouteWrite(OptimizerExtensionInput &input, unique_ptr<LogicalOperator> &plan, LogicalOperator &statement,
                const StatementFacts &facts, const TolvaneStatementText &reading, WriteTarget &target) {
	auto &text = reading.Text();
	auto &context = input.context;
	auto &survey = facts.survey;
	bool service_catalog = target.catalog->GetCatalogType() == "tolvane";
	if (service_catalog && target.op->type == LogicalOperatorType::LOGICAL_INSERT) {
		TolvaneTableEntry::AsWriteTarget(target.op->Cast<LogicalInsert>().table);
	}
	if (!service_catalog || !target.catalog->Cast<TolvaneCatalog>().LocalExecutionDisabled(context)) {
		KeepWriteLocal(context, plan, survey);
		return;
	}
	auto &catalog = target.catalog->Cast<TolvaneCatalog>();
	if (target.op->type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		auto &create = target.op->Cast<LogicalCreateTable>();
		catalog.RefuseUnsupportedTable(*create.info);
		// IF NOT EXISTS over a taken name does nothing, here as on the service: nothing is sent, since the service's
		// answer to it carries no row count and would leave the outcome unknown.
		if (create.schema.Cast<TolvaneSchemaEntry>().TableNameTaken(context, create.info->Base())) {
			plan = make_uniq<LogicalEmptyResult>(std::move(plan));
			return;
		}
	}
	auto group = CheckWriteCanBeSent(context, statement, survey, catalog, reading);
	auto rowid_reason = RowIdReason(context, statement, reading);
	if (!rowid_reason.empty()) {
		Refuse(rowid_reason);
	}
	auto inexact = TolvaneInexactKnownValueRefusal(context, *target.op);
	if (!inexact.empty()) {
		throw TolvaneRefusal(inexact);
	}
	if (text.empty()) {
		if (facts.text_unavailable) {
			Refuse("the text of the statement being planned is not available here (this connection was opened "
			       "before the tolvane extension was loaded; open a new one)");
		}
		plan = PreparedWritePlaceholder(input, statement, catalog, survey);
		return;
	}
	// A SQL PREPARE plans its statement before any value is bound: what it is, not its missing values, is the cause.
	if (!StatementTextIsRoutable(text)) {
		Refuse("its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)");
	}
	if (survey.has_parameters) {
		Refuse(string("it carries parameter placeholders bound without values") + TOLVANE_PARAMETER_SUFFIX);
	}
	// A view, macro, type or variable of this connection in the text would resolve differently on the service.
	string local_name_reason;
	if (!TolvaneTextNamesOnlyServiceObjects(context, reading, &local_name_reason)) {
		Refuse(local_name_reason.empty() ? string("its text could not be checked here for names that exist only on "
		                                          "this connection")
		                                 : local_name_reason);
	}
	// Sent under another schema, the text would write other rows than the binder chose here.
	if (!group.default_schema.no_default_schema_reason.empty()) {
		Refuse(group.default_schema.no_default_schema_reason);
	}
	vector<TolvaneQueryParameter> parameters;
	auto sql = TolvaneRewriteAliases(context, reading, WriteSql(context, *plan, catalog, reading, parameters),
	                                 AliasMappings(survey, &catalog));
	if (sql.size() > STATEMENT_LENGTH_LIMIT) {
		RefuseOverLength(sql.size());
	}
	auto remote = make_uniq<LogicalTolvaneRemoteQuery>(catalog, std::move(sql), group.default_schema.schema_id,
	                                                   input.optimizer.binder.GenerateTableIndex(), plan->types,
	                                                   vector<LogicalType>(), vector<string>(), survey.tables, true);
	if (target.op->type == LogicalOperatorType::LOGICAL_CREATE_TABLE) {
		remote->stale_schema = target.schema;
	} else {
		remote->returns_rows = target.op->Cast<LogicalInsert>().return_chunk;
	}
	remote->parameters = std::move(parameters);
	remote->SetEstimatedCardinality(plan->estimated_cardinality);
	catalog.Hooks().MarkFallbackQuery(context);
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
	if (!plan || !TolvaneStatementMayReadServiceCatalog(input.context, *plan)) {
		return;
	}
	auto facts = TakeStatementFacts(input.context);
	auto text = TolvaneStatementReadingOf(input.context, facts.text);
	auto &top = TopOperator(*plan);
	if (HandOverDmlSurvey(input.context, *plan, facts, *text) ||
	    (top.type == LogicalOperatorType::LOGICAL_CREATE_TABLE && plan->children.empty())) {
		return;
	}
	auto &statement = StatementRoot(*plan);
	auto target = WriteTargetOf(statement);
	if (target.op) {
		RouteWrite(input, plan, statement, facts, *text, target);
	} else {
		RouteRead(input, plan, facts, *text);
	}
}

} // namespace duckdb
