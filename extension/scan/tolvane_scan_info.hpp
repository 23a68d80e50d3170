#pragma once

#include "duckdb/function/table_function.hpp"

namespace duckdb {

class TolvaneSession;

//! A service table as its scans see it: what a scan tells the catalog that holds the table, and asks of it. The
//! catalog's table entries are one.
class TolvaneScannedTable {
public:
	virtual ~TolvaneScannedTable() = default;

	virtual const string &ScannedName() const = 0;
	//! Whether statements on the table's catalog must execute on the service.
	virtual bool LocalExecutionDisabled(ClientContext &context) const = 0;
	//! Has the table's schema list its tables anew before they are next used.
	virtual void MarkTablesStale() = 0;
	//! The current statement reads the table, for its catalog's query history; called before the scan asks for the
	//! table's snapshot, which may then be asked for together with those of the statement's other tables.
	virtual void MarkRead(ClientContext &context) = 0;
	//! Takes a data file's types for the declared columns whose type differs.
	virtual void ReconcileColumnTypes(const vector<string> &file_names, const vector<LogicalType> &file_types) = 0;
};

//! A service catalog as the file system sees it: the attachment whose session reads its files. The catalog is one.
class TolvaneScannedCatalog {
public:
	virtual ~TolvaneScannedCatalog() = default;

	virtual int64_t ScannedCatalogId() const = 0;
	//! Null when the attachment has no session.
	virtual optional_ptr<TolvaneSession> ScanSession() const = 0;
};

//! What a scan of a service table hands to the host's Parquet scan through its function_info.
struct TolvaneScanInfo : public TableFunctionInfo {
	TolvaneScanInfo(TolvaneSession &session, TolvaneScannedTable &table_entry)
	    : session(session), table_entry(&table_entry) {
	}

	//! Kept alive by the catalog.
	TolvaneSession &session;
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	//! The view id for a view stand-in.
	int64_t table_id = 0;
	vector<string> column_names;
	//! The entry's declared types.
	vector<LogicalType> column_types;
	//! Stays valid in the table set's retired list after a refresh replaced it.
	optional_ptr<TolvaneScannedTable> table_entry;
	//! The host scan's own virtual-columns callback; may be empty.
	table_function_get_virtual_columns_t host_get_virtual_columns = nullptr;
	//! The host scan's own global initialisation.
	table_function_init_global_t host_init_global = nullptr;
	bool declared_types_exact = true;
	bool column_restricted_for_principal = false;
	bool view_stand_in = false;
	//! Set by the scan binding when the service refuses the relation under a row-level policy.
	bool relation_protected = false;
};

} // namespace duckdb
