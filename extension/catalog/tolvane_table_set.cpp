#include "catalog/tolvane_table_set.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/tolvane_data_type.hpp"
#include "client/tolvane_rest_client.hpp"

#include "duckdb/parser/parsed_data/create_table_info.hpp"

namespace duckdb {

namespace {

// Why the engine cannot hold the table's columns, or empty: it refuses two names that differ only in letter case.
string ColumnNamesRefusal(const TolvaneTableInfo &table) {
	case_insensitive_map_t<string> seen;
	for (auto &column : table.columns) {
		auto first = seen.emplace(column.name, column.name);
		if (!first.second) {
			return StringUtil::Format("Tolvane table \"%s\" is refused: its columns \"%s\" and \"%s\" differ only in "
			                          "letter case",
			                          table.name, first.first->second, column.name);
		}
	}
	return string();
}

} // namespace

TolvaneTableSet::TolvaneTableSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema)
    : TolvaneCatalogSet(catalog, catalog.entry_epochs), tolvane_catalog(catalog), schema(schema) {
}

unique_ptr<CatalogEntry> TolvaneTableSet::MakeEntry(ClientContext &context, const TolvaneTableInfo &table) {
	CreateTableInfo info(tolvane_catalog.GetName(), schema.name, table.name);
	if (table.has_description) {
		info.comment = Value(table.description);
	}
	bool exact = true;
	for (auto &column : table.columns) {
		// The service's nullability is not declared: the files decide.
		ColumnDefinition definition(column.name, ResolveWireColumnType(context, column, exact));
		if (column.has_description) {
			definition.SetComment(Value(column.description));
		}
		info.columns.AddColumn(std::move(definition));
	}
	return make_uniq<TolvaneTableEntry>(tolvane_catalog, schema, info, tolvane_catalog.catalog_id, schema.schema_id,
	                                    table.id, exact, table.column_restricted_for_principal, false);
}

void TolvaneTableSet::LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
                                  const case_insensitive_set_t &names_to_skip) {
	auto catalog_id = tolvane_catalog.catalog_id;
	for (auto &table : tolvane_catalog.RestClient().ListTables(catalog_id, schema.schema_id)) {
		listing.listed_names.insert(table.name);
		if (names_to_skip.find(table.name) != names_to_skip.end()) {
			continue;
		}
		auto refusal = ColumnNamesRefusal(table);
		if (!refusal.empty()) {
			listing.deferred.erase(table.name);
			listing.refused[table.name] = refusal;
			continue;
		}
		listing.refused.erase(table.name);
		// A schema can list tens of thousands of tables, of which a statement names a few: each entry is built
		// when it is first reached.
		auto name = table.name;
		listing.deferred[name] = [this, record = std::move(table)](ClientContext &entry_context) {
			return MakeEntry(entry_context, record);
		};
	}
}

} // namespace duckdb
