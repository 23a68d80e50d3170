#include "routing/sql/tolvane_local_names.hpp"

#include "routing/sql/tolvane_statement_text.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/expression/cast_expression.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"
#include "duckdb/parser/expression/function_expression.hpp"
#include "duckdb/parser/expression/type_expression.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"
#include "duckdb/parser/tableref/pivotref.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
#include "duckdb/planner/binder.hpp"

namespace duckdb {

namespace {

class LocalNameFinder {
public:
	explicit LocalNameFinder(ClientContext &context) : context(context) {
	}

	// Only reads and the writes routed as text are walked; any other statement is never sent as its text.
	bool Finds(SQLStatement &statement) {
		vector<reference<BaseTableRef>> tables;
		case_insensitive_set_t cte_names;
		auto walked = TolvaneWalkStatement(
		    statement,
		    [&](ParsedExpression &expression) {
			    if (expression.GetExpressionClass() == ExpressionClass::FUNCTION) {
				    Function(expression.Cast<FunctionExpression>(), CatalogType::SCALAR_FUNCTION_ENTRY);
			    } else if (expression.GetExpressionClass() == ExpressionClass::CAST) {
				    Type(expression.Cast<CastExpression>().cast_type);
			    }
		    },
		    [&](TableRef &ref) {
			    if (ref.type == TableReferenceType::BASE_TABLE) {
				    tables.push_back(ref.Cast<BaseTableRef>());
			    } else {
				    Reference(ref);
			    }
		    },
		    [&](const string &name) { cte_names.insert(name); });
		for (auto &table : tables) {
			// The binder takes an unqualified name of a common table expression of the statement for it first.
			auto &ref = table.get();
			if (!ref.catalog_name.empty() || !ref.schema_name.empty() || !cte_names.count(ref.table_name)) {
				Table(ref);
			}
		}
		return found || !walked;
	}

	//! Why the first local name found keeps the text from the service, for a message.
	string found_reason;

private:
	ClientContext &context;
	bool found = false;

	void Reference(TableRef &ref) {
		if (ref.type == TableReferenceType::PIVOT) {
			// The engine reads an IN list it was not given from an ENUM type it made on this connection.
			for (auto &pivot : ref.Cast<PivotRef>().pivots) {
				if (!pivot.pivot_enum.empty()) {
					Found("the ENUM type PIVOT makes for an IN list it is not given");
				}
			}
			return;
		}
		if (ref.type == TableReferenceType::TABLE_FUNCTION) {
			auto &function = *ref.Cast<TableFunctionRef>().function;
			if (function.GetExpressionClass() == ExpressionClass::FUNCTION) {
				TableFunction(function.Cast<FunctionExpression>());
			}
			return;
		}
	}

	void Table(BaseTableRef &table) {
		auto catalog = table.catalog_name;
		auto schema = table.schema_name;
		Binder::BindSchemaOrCatalog(context, catalog, schema);
		// A name no catalog knows is a common table expression of the statement: the binder found it there.
		NoteEntry(Catalog::GetEntry(context, catalog, schema,
		                            EntryLookupInfo(CatalogType::TABLE_ENTRY, table.table_name),
		                            OnEntryNotFound::RETURN_NULL));
	}

	// The names inside the SQL text or table name that query and query_table are given are resolved by the
	// service on its own, under its own default schema and without this connection's views.
	void TableFunction(FunctionExpression &function) {
		if (StringUtil::CIEquals(function.function_name, "query") ||
		    StringUtil::CIEquals(function.function_name, "query_table")) {
			FoundReason(StringUtil::Format("the names inside the text it gives %s() would be resolved by the server on "
			                               "its own, under its own default schema and without this connection's views",
			                               StringUtil::Lower(function.function_name)));
			return;
		}
		Function(function, CatalogType::TABLE_FUNCTION_ENTRY);
	}

	// A sequence is named by a string; none is on the service.
	void Sequence(FunctionExpression &function) {
		auto name = function.children.empty() ? nullptr : function.children[0].get();
		if (!name || name->GetExpressionClass() != ExpressionClass::CONSTANT ||
		    name->Cast<ConstantExpression>().value.type().id() != LogicalTypeId::VARCHAR) {
			Found(StringUtil::Format("a sequence (%s)", StringUtil::Lower(function.function_name)));
			return;
		}
		Found(StringUtil::Format("sequence \"%s\"", name->Cast<ConstantExpression>().value.ToString()));
	}

	void Function(FunctionExpression &function, CatalogType type) {
		if (StringUtil::CIEquals(function.function_name, "getvariable")) {
			Found("a session variable (getvariable)");
			return;
		}
		if (type == CatalogType::SCALAR_FUNCTION_ENTRY && (StringUtil::CIEquals(function.function_name, "nextval") ||
		                                                   StringUtil::CIEquals(function.function_name, "currval"))) {
			Sequence(function);
			return;
		}
		// A lookup of functions finds macros too, and one of table functions table macros.
		auto entry = Catalog::GetEntry(context, function.catalog, function.schema,
		                               EntryLookupInfo(type, function.function_name), OnEntryNotFound::RETURN_NULL);
		if (entry && !entry->internal) {
			NoteEntry(entry);
		}
	}

	// A type made on this connection (CREATE TYPE) is one the service does not know.
	void Type(const LogicalType &type) {
		if (!type.IsUnbound()) {
			return;
		}
		auto &expression = UnboundType::GetTypeExpression(type);
		if (!expression || expression->GetExpressionClass() != ExpressionClass::TYPE) {
			return;
		}
		auto &named = expression->Cast<TypeExpression>();
		auto entry = Catalog::GetEntry(context, named.GetCatalog(), named.GetSchema(),
		                               EntryLookupInfo(CatalogType::TYPE_ENTRY, named.GetTypeName()),
		                               OnEntryNotFound::RETURN_NULL);
		if (entry && !entry->internal) {
			NoteEntry(entry);
		}
	}

	void NoteEntry(optional_ptr<CatalogEntry> entry) {
		if (entry && entry->ParentCatalog().GetCatalogType() != "tolvane") {
			Found(StringUtil::Format("%s \"%s\"", StringUtil::Lower(CatalogTypeToString(entry->type)), entry->name));
		}
	}

	void Found(const string &name) {
		FoundReason("it names " + name + ", which exists only on this connection, so the server would not know it");
	}

	void FoundReason(const string &reason) {
		if (!found) {
			found = true;
			found_reason = reason;
		}
	}
};

} // namespace

bool TolvaneTextNamesOnlyServiceObjects(ClientContext &context, const TolvaneStatementText &statement, string *reason) {
	auto single = statement.Single();
	if (!single) {
		return false;
	}
	try {
		LocalNameFinder finder(context);
		auto found = finder.Finds(*single);
		if (reason) {
			*reason = finder.found_reason;
		}
		return !found;
	} catch (...) {
		return false;
	}
}

} // namespace duckdb
