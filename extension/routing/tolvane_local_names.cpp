/*
 * Tells whether a statement's text can go to the service without naming something that lives only
 * in the local connection. The text is parsed afresh, and a recursive walk over queries,
 * expressions and table references looks up the functions and tables it meets in the connection's
 * catalogs. The outcome is one flag that starts false and is only ever raised, so the order of the
 * walk does not matter. Parse errors and lookups that throw count as a refusal.
 */
#include "routing/tolvane_local_names.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_expression_iterator.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/parser/statement/create_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
#include "duckdb/planner/binder.hpp"

namespace duckdb {

namespace {

class LocalNameFinder {
public:
	explicit LocalNameFinder(ClientContext &context) : context(context) {
	}

	// Nothing clears this, so a finder serves one statement; reusing it would carry a hit over
	// into the next.
	bool found = false;

	void Statement(SQLStatement &statement) {
		switch (statement.type) {
		case StatementType::SELECT_STATEMENT:
			Node(*statement.Cast<SelectStatement>().node);
			break;
		case StatementType::INSERT_STATEMENT: {
			auto &insert = statement.Cast<InsertStatement>();
			if (insert.select_statement) {
				Node(*insert.select_statement->node);
			}
			// These expressions hang on the insert itself, so walking its select alone would not
			// reach them.
			for (auto &entry : insert.cte_map.map) {
				Node(*entry.second->query->node);
			}
			for (auto &expression : insert.returning_list) {
				Expression(*expression);
			}
			break;
		}
		case StatementType::CREATE_STATEMENT: {
			auto &info = *statement.Cast<CreateStatement>().info;
			if (info.type == CatalogType::TABLE_ENTRY && info.Cast<CreateTableInfo>().query) {
				Node(*info.Cast<CreateTableInfo>().query->node);
			}
			break;
		}
		default:
			// Only reads and the writes routed as text are inspected; anything else is not sent as text.
			found = true;
		}
	}

private:
	ClientContext &context;

	void Node(QueryNode &node) {
		ParsedExpressionIterator::EnumerateQueryNodeChildren(
		    node, [&](unique_ptr<ParsedExpression> &child) { Expression(*child); },
		    [&](TableRef &ref) { Reference(ref); });
	}

	void Expression(ParsedExpression &expression) {
		if (expression.GetExpressionClass() == ExpressionClass::FUNCTION) {
			Function(expression.Cast<FunctionExpression>(), CatalogType::SCALAR_FUNCTION_ENTRY);
		} else if (expression.GetExpressionClass() == ExpressionClass::SUBQUERY) {
			// EnumerateChildren below hands over only the expression compared with the subquery,
			// so the subquery's own query has to be walked here.
			Node(*expression.Cast<SubqueryExpression>().subquery->node);
		}
		ParsedExpressionIterator::EnumerateChildren(expression,
		                                            [&](ParsedExpression &child) { Expression(child); });
	}

	void Reference(TableRef &ref) {
		if (ref.type == TableReferenceType::TABLE_FUNCTION) {
			auto &function = *ref.Cast<TableFunctionRef>().function;
			if (function.GetExpressionClass() == ExpressionClass::FUNCTION) {
				Function(function.Cast<FunctionExpression>(), CatalogType::TABLE_FUNCTION_ENTRY);
			}
			return;
		}
		if (ref.type != TableReferenceType::BASE_TABLE) {
			return;
		}
		auto &table = ref.Cast<BaseTableRef>();
		// Copies, because BindSchemaOrCatalog rewrites its arguments and the parsed tree should
		// stay as it is. For "a.t" the parser stores "a" as the schema; if "a" is an attached
		// catalog, the call moves it to the catalog name.
		auto catalog = table.catalog_name;
		auto schema = table.schema_name;
		Binder::BindSchemaOrCatalog(context, catalog, schema);
		// A name no catalog knows is a common table expression of the statement: the binder found it there.
		NoteEntry(Catalog::GetEntry(context, catalog, schema, EntryLookupInfo(CatalogType::TABLE_ENTRY,
		                                                                     table.table_name),
		                            OnEntryNotFound::RETURN_NULL));
	}

	void Function(FunctionExpression &function, CatalogType type) {
		// Tested by name because the function is built in and would pass the internal check below,
		// although its value is held by this connection.
		if (StringUtil::CIEquals(function.function_name, "getvariable")) {
			found = true;
			return;
		}
		// A lookup of functions finds macros too, and one of table functions table macros.
		auto entry = Catalog::GetEntry(context, function.catalog, function.schema,
		                               EntryLookupInfo(type, function.function_name),
		                               OnEntryNotFound::RETURN_NULL);
		// Built-in functions are let through; only user-created functions and macros must belong
		// to a service catalog.
		if (entry && !entry->internal) {
			NoteEntry(entry);
		}
	}

	void NoteEntry(optional_ptr<CatalogEntry> entry) {
		if (entry && entry->ParentCatalog().GetCatalogType() != "tolvane") {
			found = true;
		}
	}
};

} // namespace

bool TolvaneTextNamesOnlyServiceObjects(ClientContext &context, const string &text) {
	try {
		Parser parser(context.GetParserOptions());
		parser.ParseQuery(text);
		// Empty text yields no statement and "a; b" yields two; neither can be judged as one.
		if (parser.statements.size() != 1) {
			return false;
		}
		LocalNameFinder finder(context);
		finder.Statement(*parser.statements[0]);
		return !finder.found;
	} catch (...) {
		return false;
	}
}

} // namespace duckdb
