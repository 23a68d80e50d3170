#pragma once

#include "catalog/tolvane_catalog_set.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/mutex.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneListingBuilds;
class TolvaneSchemaEntry;

//! The tables of one schema, mirrored from the service's table listing.
class TolvaneTableSet : public TolvaneCatalogSet {
public:
	TolvaneTableSet(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema);

protected:
	//! May run on another thread than the statement's (a statement naming several schemas lists them at once), so
	//! it reads nothing of the context but whether its statement was interrupted.
	void LoadEntries(ClientContext &context, TolvaneCatalogListing &listing,
	                 const case_insensitive_set_t &names_to_skip) override;
	//! Without a tag of the last listing, lists in full.
	bool ListIfChanged(ClientContext &context, const string &etag, TolvaneCatalogListing &listing) override;
	TolvaneCatalogVersion AskCatalogVersion(ClientContext &context) override;
	TolvaneCatalogVersion NotedCatalogVersion() override;

private:
	void TakeListed(TolvaneTableListingAnswer answer, const case_insensitive_set_t &names_to_skip,
	                TolvaneCatalogListing &listing);
	//! Takes the entries built of the answer's records while it arrived; those whose building raised stay deferred.
	void TakeBuilt(TolvaneTableListingAnswer answer, TolvaneListingBuilds &builds, TolvaneCatalogListing &listing);
	//! The record's entry is built when a lookup or a scan first reaches it.
	void Defer(TolvaneListedTable listed, TolvaneCatalogListing &listing);
	//! Null, with `refusal` set, when the record of table `name` cannot stand for a table.
	unique_ptr<CatalogEntry> MakeEntry(ClientContext &context, const string &name, std::string_view record,
	                                   string &refusal);
	//! MakeEntry of a record read into `table`, with why its reading refused it (empty: it did not).
	unique_ptr<CatalogEntry> MakeEntryOf(ClientContext &context, const string &name, TolvaneTableInfo &table,
	                                     string record_refusal, string &refusal);
	//! May run on several threads at once.
	LogicalType ColumnType(ClientContext &context, const TolvaneColumnInfo &column, bool &exact);

	TolvaneCatalog &tolvane_catalog;
	TolvaneSchemaEntry &schema;
	mutex type_text_lock;
};

} // namespace duckdb
