/*
 * Turns the service's schema listing into catalog entries: one call lists the schemas under the
 * attached catalog's id, and each becomes an entry under its name unless the caller asked to skip
 * it.
 */
#include "catalog/tolvane_schema_set.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "client/rest/tolvane_rest_client.hpp"

#include "duckdb/parser/parsed_data/create_schema_info.hpp"

namespace duckdb {

TolvaneSchemaSet::TolvaneSchemaSet(TolvaneCatalog &catalog)
    : TolvaneCatalogSet(catalog, catalog.entry_epochs), tolvane_catalog(catalog) {
}

void TolvaneSchemaSet::LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
                                   const case_insensitive_set_t &names_to_skip) {
	for (auto &schema : tolvane_catalog.RestClient().ListSchemas(tolvane_catalog.catalog_id)) {
		// Noted before the skip, so a skipped schema still counts as listed although it gets no
		// new entry.
		listing.listed_names.insert(schema.name);
		if (names_to_skip.find(schema.name) != names_to_skip.end()) {
			continue;
		}
		CreateSchemaInfo info;
		info.catalog = tolvane_catalog.GetName();
		info.schema = schema.name;
		listing.entries[schema.name] = make_uniq<TolvaneSchemaEntry>(tolvane_catalog, info, schema.id);
	}
}

} // namespace duckdb
