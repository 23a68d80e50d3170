#include "routing/remote/tolvane_dml_routing.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "routing/remote/tolvane_insert_values.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/remote/tolvane_remote_exec_group.hpp"
#include "routing/remote/tolvane_remote_exec_routing.hpp"
#include "routing/remote/tolvane_remote_exec_survey.hpp"
#include "routing/remote/tolvane_service_settings.hpp"
#include "scan/tolvane_first_reads.hpp"

#include "duckdb/catalog/catalog_entry/table_catalog_entry.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/planner/logical_operator.hpp"
#include "duckdb/planner/operator/logical_delete.hpp"
#include "duckdb/planner/operator/logical_empty_result.hpp"
#include "duckdb/planner/operator/logical_merge_into.hpp"
#include "duckdb/planner/operator/logical_update.hpp"

namespace duckdb {

namespace {

const char *const UNINSPECTED_REASON =
    "the statement could not be inspected before optimization, so its text is not safe to ship";
const char *const DESCRIBING_TEXT_REASON =
    "its submitted text describes rather than runs the statement (PREPARE / EXECUTE / EXPLAIN)";

[[noreturn]] void RefuseDml(const string &reason) {
	throw TolvaneRefusal("This statement is executed on the Tolvane server, but %s. Rewrite the statement "
	                     "with the values written into it, or narrow it to what the server has.",
	                     reason);
}

RoutingSurvey CopyDmlSurvey(ClientContext &context) {
	auto state = TolvaneExistingClientState(context);
	if (!state) {
		return RoutingSurvey();
	}
	lock_guard<mutex> guard(state->lock);
	return state->dml_survey;
}

void RefuseOtherServers(TolvaneCatalog &target, const RoutingSurvey &survey) {
	for (auto catalog : survey.catalogs) {
		auto &other = *catalog;
		if (&other == &target || target.Session().SameServerAs(other.Session())) {
			continue;
		}
		throw TolvaneRefusal(
		    "This statement is executed on the Tolvane server, which means it must read catalogs \"%s\" and \"%s\" "
		    "in one statement -- but they are on different Tolvane servers, or were attached with different tokens. "
		    "Split the statement, or attach both catalogs from one endpoint and token.",
		    target.GetAttached().GetName(), other.GetAttached().GetName());
	}
}

// The service runs the statement over each table as it is now, whatever snapshot the transaction read it in.
void RefuseTablesMovedSinceFirstRead(ClientContext &context, const RoutingSurvey &survey) {
	for (auto &table : survey.tables) {
		auto &session = table.catalog->Session();
		TolvaneRestClient client(session);
		TolvaneRefuseMovedSinceFirstRead(
		    context, client,
		    TolvaneFirstReadTable {TolvaneSessionTableKey {&session, table.catalog_id, table.schema_id, table.table_id},
		                           table.name});
	}
}

// The statement an EXPLAIN, PREPARE or EXECUTE plans, a RETURNING statement's write under its projection, and the
// statement a materialized common table expression is planned before (its last child).
LogicalOperator &UnwrappedStatement(LogicalOperator &plan) {
	reference<LogicalOperator> op = plan;
	while (!op.get().children.empty()) {
		auto type = op.get().type;
		bool wrapper =
		    op.get().children.size() == 1 &&
		    (type == LogicalOperatorType::LOGICAL_EXPLAIN || type == LogicalOperatorType::LOGICAL_PREPARE ||
		     type == LogicalOperatorType::LOGICAL_EXECUTE || type == LogicalOperatorType::LOGICAL_PROJECTION);
		if (!wrapper && type != LogicalOperatorType::LOGICAL_MATERIALIZED_CTE) {
			break;
		}
		op = *op.get().children.back();
	}
	return op.get();
}

bool WritesServiceTable(LogicalOperator &statement) {
	optional_ptr<TableCatalogEntry> table;
	switch (statement.type) {
	case LogicalOperatorType::LOGICAL_DELETE:
		table = &statement.Cast<LogicalDelete>().table;
		break;
	case LogicalOperatorType::LOGICAL_UPDATE:
		table = &statement.Cast<LogicalUpdate>().table;
		break;
	case LogicalOperatorType::LOGICAL_MERGE_INTO:
		table = &statement.Cast<LogicalMergeInto>().table;
		break;
	default:
		return false;
	}
	return table->ParentCatalog().GetCatalogType() == "tolvane";
}

// The tokens of the statement cut from the captured text at `begin`, without comments, at offsets into the statement.
vector<SimplifiedToken> StatementTokens(const TolvaneStatementText &captured, idx_t begin, const string &text) {
	vector<SimplifiedToken> tokens;
	for (auto token : captured.Tokens()) {
		if (token.start >= begin && token.start < begin + text.size() &&
		    token.type != SimplifiedTokenType::SIMPLIFIED_TOKEN_COMMENT) {
			token.start -= begin;
			tokens.push_back(token);
		}
	}
	return tokens;
}

// The text after "PREPARE name AS"; the engine takes no parameter types in a PREPARE, so AS is the third token.
string PreparedStatementText(const string &text, const vector<SimplifiedToken> &tokens) {
	if (tokens.size() < 4 || tokens[2].type != SimplifiedTokenType::SIMPLIFIED_TOKEN_KEYWORD) {
		Refuse(DESCRIBING_TEXT_REASON);
	}
	auto keyword = text.substr(tokens[2].start, tokens[3].start - tokens[2].start);
	StringUtil::Trim(keyword);
	if (!StringUtil::CIEquals(keyword, "AS")) {
		Refuse(DESCRIBING_TEXT_REASON);
	}
	return text.substr(tokens[3].start);
}

} // namespace

TolvaneDmlRouting TolvaneResolveDmlRouting(ClientContext &context, TolvaneCatalog &target, bool has_returning) {
	auto survey = CopyDmlSurvey(context);
	if (has_returning) {
		throw TolvaneRefusal(
		    "RETURNING is not supported for UPDATE / DELETE / MERGE on a tolvane table: the statement is executed on "
		    "the Tolvane server, which reports only the number of rows affected. Re-read the rows with a SELECT after "
		    "the statement.");
	}
	// Without a survey nothing tells what else the statement reads, so its text may name relations the service
	// does not have.
	if (!survey.stored) {
		Refuse(UNINSPECTED_REASON);
	}
	if (survey.reads_other_relations) {
		throw TolvaneRefusal("This statement is executed on the Tolvane server, but it also reads %s, a relation the "
		                     "server does not have. Load those rows into a tolvane table first, or narrow the "
		                     "statement to tolvane tables.",
		                     survey.other_relation);
	}
	RefuseOtherServers(target, survey);
	if (!survey.session_function.empty()) {
		RefuseDml(TolvaneSessionFunctionReason(survey.session_function));
	}
	if (!survey.random_function.empty()) {
		RefuseDml(TolvaneRandomFunctionReason(survey.random_function));
	}
	// Last, since it may ask the service: a statement refused anyway sends nothing.
	RefuseTablesMovedSinceFirstRead(context, survey);
	TolvaneDmlRouting routing;
	routing.alias_mappings = AliasMappings(survey, target);
	return routing;
}

bool TolvaneWritesServiceTable(LogicalOperator &plan) {
	return WritesServiceTable(UnwrappedStatement(plan));
}

void TolvaneRefuseDmlDependingOnSettings(ClientContext &context, LogicalOperator &plan,
                                         const TolvaneSettingReach &bound, const TolvaneStatementText &text) {
	auto &statement = UnwrappedStatement(plan);
	if (!WritesServiceTable(statement)) {
		return;
	}
	TolvaneDifferingSetting setting;
	if (TolvanePlanDependsOnSetting(context, statement, bound, text, TolvaneSettingsDifferingFromService(context),
	                                setting)) {
		throw TolvaneRefusal("This statement is executed on the Tolvane server, but %s. Run it with the "
		                     "server's value (SET %s = '%s'), or write the value the setting stands for into "
		                     "the statement.",
		                     TolvaneSettingRefusalReason(setting), setting.name, setting.service_value);
	}
	auto inexact = TolvaneInexactKnownValueRefusal(context, statement);
	if (!inexact.empty()) {
		throw TolvaneRefusal(inexact);
	}
}

void TolvaneLeaveOutCteMaterialization(LogicalOperator &plan) {
	if (!WritesServiceTable(UnwrappedStatement(plan))) {
		return;
	}
	reference<LogicalOperator> op = plan;
	while (!op.get().children.empty() && op.get().type != LogicalOperatorType::LOGICAL_DELETE &&
	       op.get().type != LogicalOperatorType::LOGICAL_UPDATE &&
	       op.get().type != LogicalOperatorType::LOGICAL_MERGE_INTO) {
		auto &children = op.get().children;
		if (op.get().type == LogicalOperatorType::LOGICAL_MATERIALIZED_CTE) {
			for (idx_t i = 0; i + 1 < children.size(); i++) {
				children[i] = make_uniq<LogicalEmptyResult>(std::move(children[i]));
			}
		}
		op = *children.back();
	}
}

bool TolvanePlansDml(LogicalOperator &plan) {
	switch (UnwrappedStatement(plan).type) {
	case LogicalOperatorType::LOGICAL_DELETE:
	case LogicalOperatorType::LOGICAL_UPDATE:
	case LogicalOperatorType::LOGICAL_MERGE_INTO:
		return true;
	default:
		return false;
	}
}

string TolvaneDmlStatementText(const TolvaneStatementText &captured) {
	string text;
	auto begin = TolvaneCutSingleStatement(captured.Text(), captured.Tokens(), text);
	// Sending a text of several statements would run each of them once more for every write among them.
	if (begin == DConstants::INVALID_INDEX) {
		Refuse("its text holds several statements, and only the one being run may be sent");
	}
	string first;
	string second;
	TolvaneLeadingKeywords(text, first, second);
	if (first == "PREPARE") {
		text = PreparedStatementText(text, StatementTokens(captured, begin, text));
	}
	// An EXPLAIN ANALYZE shows the local plan's profile, which says nothing of the work the service would do; an
	// EXECUTE planned anew no longer holds the prepared statement's text.
	if (!StatementTextIsRoutable(text)) {
		Refuse(DESCRIBING_TEXT_REASON);
	}
	return text;
}

} // namespace duckdb
