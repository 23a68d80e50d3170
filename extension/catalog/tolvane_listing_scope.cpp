#include "catalog/tolvane_listing_scope.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/expression/columnref_expression.hpp"
#include "duckdb/parser/expression/comparison_expression.hpp"
#include "duckdb/parser/expression/conjunction_expression.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/expression/operator_expression.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/query_node/select_node.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

namespace {

// The engine's listings and the column in which each names the database of a row.
const case_insensitive_map_t<string> &ListingFunctions() {
	static const case_insensitive_map_t<string> functions {
	    {"duckdb_tables", "database_name"},  {"duckdb_views", "database_name"},
	    {"duckdb_columns", "database_name"}, {"duckdb_schemas", "database_name"},
	    {"duckdb_indexes", "database_name"}, {"duckdb_constraints", "database_name"}};
	return functions;
}

const case_insensitive_map_t<string> &InformationSchemaViews() {
	static const case_insensitive_map_t<string> views {{"tables", "table_catalog"},
	                                                   {"columns", "table_catalog"},
	                                                   {"views", "table_catalog"},
	                                                   {"schemata", "catalog_name"}};
	return views;
}

// The column naming the database of the rows of the relation; empty when it is no listing.
string DatabaseColumnOf(const TableRef &ref) {
	if (ref.type == TableReferenceType::TABLE_FUNCTION) {
		auto &call = ref.Cast<TableFunctionRef>().function;
		if (call && call->GetExpressionClass() == ExpressionClass::FUNCTION) {
			auto &function = call->Cast<FunctionExpression>();
			auto known = ListingFunctions().find(function.function_name);
			if (function.children.empty() && known != ListingFunctions().end()) {
				return known->second;
			}
		}
	} else if (ref.type == TableReferenceType::BASE_TABLE) {
		auto &table = ref.Cast<BaseTableRef>();
		auto known = InformationSchemaViews().find(table.table_name);
		if (StringUtil::CIEquals(table.schema_name, "information_schema") && known != InformationSchemaViews().end()) {
			return known->second;
		}
	}
	return string();
}

bool IsColumn(const ParsedExpression &expression, const string &column) {
	return expression.GetExpressionClass() == ExpressionClass::COLUMN_REF &&
	       StringUtil::CIEquals(expression.Cast<ColumnRefExpression>().GetColumnName(), column);
}

bool IsTextOtherThan(const ParsedExpression &expression, const string &catalog_name) {
	if (expression.GetExpressionClass() != ExpressionClass::CONSTANT) {
		return false;
	}
	auto &value = expression.Cast<ConstantExpression>().value;
	return value.type().id() == LogicalTypeId::VARCHAR && !value.IsNull() && StringValue::Get(value) != catalog_name;
}

// `column` = 'x' or `column` IN ('x', ...), with no literal naming the catalog.
bool KeepsOnlyOthers(const ParsedExpression &condition, const string &column, const string &catalog_name) {
	if (condition.GetExpressionType() == ExpressionType::COMPARE_EQUAL) {
		auto &comparison = condition.Cast<ComparisonExpression>();
		return (IsColumn(*comparison.left, column) && IsTextOtherThan(*comparison.right, catalog_name)) ||
		       (IsColumn(*comparison.right, column) && IsTextOtherThan(*comparison.left, catalog_name));
	}
	if (condition.GetExpressionType() == ExpressionType::COMPARE_IN) {
		auto &in = condition.Cast<OperatorExpression>();
		if (in.children.size() < 2 || !IsColumn(*in.children[0], column)) {
			return false;
		}
		for (idx_t i = 1; i < in.children.size(); i++) {
			if (!IsTextOtherThan(*in.children[i], catalog_name)) {
				return false;
			}
		}
		return true;
	}
	if (condition.GetExpressionType() == ExpressionType::CONJUNCTION_AND) {
		for (auto &child : condition.Cast<ConjunctionExpression>().children) {
			if (KeepsOnlyOthers(*child, column, catalog_name)) {
				return true;
			}
		}
	}
	return false;
}

} // namespace

bool TolvaneListingExcludesCatalog(ClientContext &context, const string &catalog_name) {
	// Outside a statement (a client's call run in a transaction of its own) there is no text to read.
	auto &transaction = context.transaction;
	if (!transaction.HasActiveTransaction() || transaction.GetActiveQuery() == MAXIMUM_QUERY_ID) {
		return false;
	}
	unique_ptr<SQLStatement> statement;
	try {
		Parser parser(context.GetParserOptions());
		parser.ParseQuery(context.GetCurrentQuery());
		if (parser.statements.size() != 1 || parser.statements[0]->type != StatementType::SELECT_STATEMENT) {
			return false;
		}
		statement = std::move(parser.statements[0]);
	} catch (std::exception &) {
		return false;
	}
	auto &node = *statement->Cast<SelectStatement>().node;
	if (node.type != QueryNodeType::SELECT_NODE) {
		return false;
	}
	auto &select = node.Cast<SelectNode>();
	if (!select.from_table || !select.where_clause) {
		return false;
	}
	auto column = DatabaseColumnOf(*select.from_table);
	return !column.empty() && KeepsOnlyOthers(*select.where_clause, column, catalog_name);
}

} // namespace duckdb
