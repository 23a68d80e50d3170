#pragma once

#include "catalog/tolvane_catalog_set.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneSchemaEntry;

//! The tables of one schema, mirrored from the service's table listing.
class TolvaneTableSet : public TolvaneCatalogSet {
public:
	TolvaneTableSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema);

protected:
	void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                 const case_insensitive_set_t &names_to_skip) override;

private:
	TolvaneCatalog &tolvane_catalog;
	TolvaneSchemaEntry &schema;
};

} // namespace duckdb
