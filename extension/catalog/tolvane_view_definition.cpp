/*
 * Strips one catalog name from a view's query, so that its references no longer depend on that
 * name. One entry point works on a copy and returns the rewritten SQL; the other edits the
 * caller's query in place. Both walk the tree through two mutually recursive overloads, one for
 * expressions and one for query nodes, and match the name in any letter case.
 */
#include "catalog/tolvane_view_definition.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/expression/columnref_expression.hpp"
#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parsed_expression_iterator.hpp"
#include "duckdb/parser/query_node.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"

namespace duckdb {

namespace {

void DropCatalogName(QueryNode &node, const string &catalog_name);

//! A column written catalog.schema.table.column names the catalog first.
constexpr idx_t FULLY_QUALIFIED_COLUMN = 4;

void DropCatalogName(unique_ptr<ParsedExpression> &expression, const string &catalog_name) {
	// The child enumeration below reaches a subquery's operand, such as the left side of IN, but
	// not the query inside it, so that query is walked here.
	if (expression->GetExpressionClass() == ExpressionClass::SUBQUERY) {
		DropCatalogName(*expression->Cast<SubqueryExpression>().subquery->node, catalog_name);
	} else if (expression->GetExpressionClass() == ExpressionClass::COLUMN_REF) {
		auto &names = expression->Cast<ColumnRefExpression>().column_names;
		// With catalog db, db.main.t.x becomes main.t.x, while db.t.x has only three names and
		// stays, since its first may be a schema.
		if (names.size() == FULLY_QUALIFIED_COLUMN && StringUtil::CIEquals(names[0], catalog_name)) {
			names.erase(names.begin());
		}
	}
	ParsedExpressionIterator::EnumerateChildren(
	    *expression, [&](unique_ptr<ParsedExpression> &child) { DropCatalogName(child, catalog_name); });
}

//! Common table expressions, joins, subqueries in FROM and in expressions included.
void DropCatalogName(QueryNode &node, const string &catalog_name) {
	ParsedExpressionIterator::EnumerateQueryNodeChildren(
	    node, [&](unique_ptr<ParsedExpression> &child) { DropCatalogName(child, catalog_name); },
	    [&](TableRef &ref) {
		    if (ref.type != TableReferenceType::BASE_TABLE) {
			    return;
		    }
		    auto &table = ref.Cast<BaseTableRef>();
		    if (StringUtil::CIEquals(table.catalog_name, catalog_name)) {
			    table.catalog_name.clear();
		    }
	    });
}

} // namespace

string TolvaneViewDefinitionText(const SelectStatement &query, const string &catalog_name) {
	auto copy = query.Copy();
	TolvaneDropCatalogName(copy->Cast<SelectStatement>(), catalog_name);
	return copy->ToString();
}

void TolvaneDropCatalogName(SelectStatement &query, const string &catalog_name) {
	DropCatalogName(*query.node, catalog_name);
}

} // namespace duckdb
