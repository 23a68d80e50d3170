#pragma once

#include "catalog/tolvane_catalog_set.hpp"

namespace duckdb {

class TolvaneCatalog;

//! The schemas of an attached catalog, mirrored from the service's schema listing.
class TolvaneSchemaSet : public TolvaneCatalogSet {
public:
	explicit TolvaneSchemaSet(TolvaneCatalog &catalog);

protected:
	void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                 const case_insensitive_set_t &names_to_skip) override;

private:
	TolvaneCatalog &tolvane_catalog;
};

} // namespace duckdb
