#pragma once

#include "duckdb/catalog/catalog_entry/view_catalog_entry.hpp"
#include "duckdb/common/mutex.hpp"

namespace duckdb {

class TolvaneCatalog;
class TolvaneSchemaEntry;
class TolvaneTableEntry;

//! A view of the service, bound locally from its SQL text; a view whose definition a row-level policy withholds
//! is read through its stand-in table instead.
class TolvaneViewEntry : public ViewCatalogEntry {
public:
	TolvaneViewEntry(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema, CreateViewInfo &info, int64_t catalog_id,
	                 int64_t schema_id, int64_t view_id, string etag, bool withheld, bool declared_types_exact);
	~TolvaneViewEntry() override;

	string Etag() const;
	void SetEtag(string new_etag);
	//! The table that stands in for a withheld view, built on first use.
	TolvaneTableEntry &ProtectedStandIn();

	const int64_t catalog_id;
	const int64_t schema_id;
	const int64_t view_id;
	//! Built without the definition: its query is a placeholder that fails when run.
	const bool withheld;
	const bool declared_types_exact;
	//! As the service described them.
	const vector<string> column_names;
	const vector<LogicalType> column_types;

private:
	mutable mutex etag_lock;
	string etag;
	unique_ptr<TolvaneTableEntry> stand_in;
};

} // namespace duckdb
