#pragma once

#include "catalog/tolvane_catalog_set.hpp"

namespace duckdb {

class CatalogEntry;
class SelectStatement;
class TolvaneCatalog;
class TolvaneSchemaEntry;
class TolvaneViewEntry;
struct CreateViewInfo;
struct TolvaneColumnInfo;
struct TolvaneViewDefinition;
struct TolvaneViewInfo;

//! The views of one schema, mirrored from the service's view listing and definitions.
class TolvaneViewSet : public TolvaneCatalogSet {
public:
	TolvaneViewSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema);

	//! None when the SQL text does not parse.
	unique_ptr<TolvaneViewEntry> EntryFromDefinition(ClientContext &context, const TolvaneViewDefinition &definition,
	                                                 const string &etag);
	unique_ptr<TolvaneViewEntry> WithheldEntry(ClientContext &context, const TolvaneViewInfo &record);
	//! Re-validates the view once per statement: the entry to bind (the view, its replacement or its stand-in).
	CatalogEntry &ResolveForQuery(ClientContext &context, TolvaneViewEntry &entry);

protected:
	void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                 const case_insensitive_set_t &names_to_skip) override;

private:
	CatalogEntry &ResolveProtected(ClientContext &context, TolvaneViewEntry &given);
	bool WithheldEntryMatches(ClientContext &context, TolvaneViewEntry &entry, const TolvaneViewInfo &record);

	TolvaneCatalog &tolvane_catalog;
	TolvaneSchemaEntry &schema;
};

//! A view description of the attached catalog.
unique_ptr<CreateViewInfo> NewViewInfo(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema, const string &name,
                                       const string &sql, unique_ptr<SelectStatement> query);
//! Appends the service columns' names and resolved types; true when every type was resolved exactly.
bool AddColumns(ClientContext &context, CreateViewInfo &info, const vector<TolvaneColumnInfo> &columns);

} // namespace duckdb
