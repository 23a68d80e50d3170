#include "routing/remote/tolvane_default_schema.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "routing/sql/tolvane_statement_text.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/statement/create_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/tableref/basetableref.hpp"

namespace duckdb {

namespace {

//! Where a name resolves: a catalog and a schema of it, or nowhere.
struct NamePlace {
	optional_ptr<Catalog> catalog;
	string schema;

	bool Same(const NamePlace &other) const {
		return catalog.get() == other.catalog.get() && StringUtil::CIEquals(schema, other.schema);
	}

	string ToString() const {
		return catalog ? StringUtil::Format("\"%s\".\"%s\"", catalog->GetName(), schema) : string("no relation");
	}
};

//! A table name of the text written without its schema or catalog, and where it resolved here.
struct UnqualifiedName {
	string name;
	//! The statement creates it (CREATE TABLE AS) rather than reading or writing it.
	bool created = false;
	NamePlace here;
};

optional_ptr<CatalogEntry> TableOrView(ClientContext &context, const string &catalog, const string &schema,
                                       const string &name) {
	return Catalog::GetEntry(context, catalog, schema, EntryLookupInfo(CatalogType::TABLE_ENTRY, name),
	                         OnEntryNotFound::RETURN_NULL);
}

class UnqualifiedNameCollector {
public:
	explicit UnqualifiedNameCollector(ClientContext &context) : context(context) {
	}

	vector<UnqualifiedName> names;

	void Statement(SQLStatement &statement) {
		vector<reference<BaseTableRef>> tables;
		case_insensitive_set_t cte_names;
		TolvaneWalkStatement(
		    statement, [](ParsedExpression &) {},
		    [&](TableRef &ref) {
			    if (ref.type == TableReferenceType::BASE_TABLE) {
				    tables.push_back(ref.Cast<BaseTableRef>());
			    }
		    },
		    [&](const string &name) { cte_names.insert(name); });
		for (auto &table : tables) {
			auto &ref = table.get();
			// The binder, here as on the service, takes the name of a common table expression for it first.
			if (!cte_names.count(ref.table_name)) {
				Resolved(ref.catalog_name, ref.schema_name, ref.table_name);
			}
		}
		if (statement.type == StatementType::INSERT_STATEMENT) {
			auto &insert = statement.Cast<InsertStatement>();
			Resolved(insert.catalog, insert.schema, insert.table);
		} else if (statement.type == StatementType::CREATE_STATEMENT) {
			auto &info = *statement.Cast<CreateStatement>().info;
			if (info.type == CatalogType::TABLE_ENTRY && info.catalog.empty() && info.schema.empty()) {
				Created(info.Cast<CreateTableInfo>().table);
			}
		}
	}

private:
	ClientContext &context;

	// The binder looks an unqualified name up along the search path; a name it finds nowhere is a common table
	// expression of the statement, which the service binds alike.
	void Resolved(const string &catalog, const string &schema, const string &name) {
		if (!catalog.empty() || !schema.empty()) {
			return;
		}
		auto entry = TableOrView(context, INVALID_CATALOG, INVALID_SCHEMA, name);
		if (entry) {
			names.push_back(
			    UnqualifiedName {name, false, NamePlace {&entry->ParentCatalog(), entry->ParentSchema().name}});
		}
	}

	// The binder creates an unqualified table in the search path's default schema.
	void Created(const string &name) {
		auto &default_entry = ClientData::Get(context).catalog_search_path->GetDefault();
		auto catalog_name =
		    default_entry.catalog.empty() ? DatabaseManager::GetDefaultDatabase(context) : default_entry.catalog;
		auto catalog = Catalog::GetCatalogEntry(context, catalog_name);
		names.push_back(UnqualifiedName {name, true, NamePlace {catalog, default_entry.schema}});
	}
};

// The service runs the text in its catalog with the schema as the current one; an unqualified name resolves in that
// schema, then in the catalog's main schema, as the engine's search path has it there.
NamePlace ServicePlace(ClientContext &context, TolvaneCatalog &catalog, const string &schema,
                       const UnqualifiedName &name) {
	if (name.created || TableOrView(context, catalog.GetName(), schema, name.name)) {
		return NamePlace {&catalog, schema};
	}
	auto fallback = catalog.GetDefaultSchema();
	if (TableOrView(context, catalog.GetName(), fallback, name.name)) {
		return NamePlace {&catalog, fallback};
	}
	return NamePlace();
}

optional_ptr<const UnqualifiedName> FirstDisagreement(ClientContext &context, TolvaneCatalog &catalog,
                                                      const string &schema, const vector<UnqualifiedName> &names) {
	for (auto &name : names) {
		if (!ServicePlace(context, catalog, schema, name).Same(name.here)) {
			return &name;
		}
	}
	return nullptr;
}

} // namespace

TolvaneDefaultSchema TolvaneDefaultSchemaFor(ClientContext &context, TolvaneCatalog &catalog,
                                             const TolvaneStatementText &text) {
	TolvaneDefaultSchema result;
	// A statement planned before its text is known is planned again once it is.
	if (text.Text().empty()) {
		return result;
	}
	auto statement = text.Single();
	if (!statement) {
		result.no_default_schema_reason = "its text could not be parsed here to tell where its unqualified names "
		                                  "resolve";
		return result;
	}
	UnqualifiedNameCollector collector(context);
	collector.Statement(*statement);
	auto &names = collector.names;
	// Each schema an unqualified name resolved in here is a candidate; the first under which the service resolves
	// every name where the binder did is sent.
	for (auto &candidate : names) {
		if (candidate.here.catalog.get() != &catalog) {
			continue;
		}
		auto &schema = candidate.here.schema;
		if (!FirstDisagreement(context, catalog, schema, names)) {
			auto entry = catalog.GetSchema(context, schema, OnEntryNotFound::RETURN_NULL);
			if (entry) {
				result.schema_id = optional_idx(NumericCast<idx_t>(entry->Cast<TolvaneSchemaEntry>().schema_id));
				return result;
			}
		}
	}
	if (names.empty()) {
		return result;
	}
	auto &first = names[0];
	auto schema = first.here.catalog.get() == &catalog ? first.here.schema : catalog.GetDefaultSchema();
	auto differing = FirstDisagreement(context, catalog, schema, names);
	if (differing) {
		result.no_default_schema_reason = StringUtil::Format(
		    "its unqualified name \"%s\" resolves to %s here but would resolve to %s on the server; qualify the "
		    "name with its schema",
		    differing->name, differing->here.ToString(), ServicePlace(context, catalog, schema, *differing).ToString());
	}
	return result;
}

} // namespace duckdb
