#include "catalog/tolvane_view_entry.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_entry.hpp"

#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_data/create_view_info.hpp"

namespace duckdb {

TolvaneViewEntry::TolvaneViewEntry(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema, CreateViewInfo &info,
                                   int64_t catalog_id, int64_t schema_id, int64_t view_id, string etag_p, bool withheld,
                                   bool declared_types_exact)
    : ViewCatalogEntry(catalog, schema, info), catalog_id(catalog_id), schema_id(schema_id), view_id(view_id),
      withheld(withheld), declared_types_exact(declared_types_exact), column_names(info.names),
      column_types(info.types), etag(std::move(etag_p)) {
}

TolvaneViewEntry::~TolvaneViewEntry() {
}

string TolvaneViewEntry::Etag() const {
	lock_guard<mutex> guard(etag_lock);
	return etag;
}

void TolvaneViewEntry::SetEtag(string new_etag) {
	lock_guard<mutex> guard(etag_lock);
	etag = std::move(new_etag);
}

TolvaneTableEntry &TolvaneViewEntry::ProtectedStandIn() {
	lock_guard<mutex> guard(etag_lock);
	if (stand_in) {
		return *stand_in;
	}
	auto &tolvane_catalog = ParentCatalog().Cast<TolvaneCatalog>();
	auto &tolvane_schema = ParentSchema().Cast<TolvaneSchemaEntry>();
	CreateTableInfo info(tolvane_catalog.GetName(), tolvane_schema.name, name);
	// The lists may differ in length: three names and two types declare two columns, and neither
	// list is read past its end.
	auto count = MinValue(column_names.size(), column_types.size());
	for (idx_t i = 0; i < count; i++) {
		info.columns.AddColumn(ColumnDefinition(column_names[i], column_types[i]));
	}
	// The view's id goes where a listed table passes its own id, and the last flag is true here,
	// where listed tables pass false.
	stand_in = make_uniq<TolvaneTableEntry>(tolvane_catalog, tolvane_schema, info, catalog_id, schema_id, view_id,
	                                        declared_types_exact, false, true);
	return *stand_in;
}

} // namespace duckdb
