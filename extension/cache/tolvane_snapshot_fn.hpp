#pragma once

#include "duckdb/common/string.hpp"
#include "duckdb/common/typedefs.hpp"

#include <cstdint>

namespace duckdb {

class ClientContext;
class ExtensionLoader;
class TolvaneCatalog;

enum class TolvaneSnapshotStatus : uint8_t {
	CURRENT = 0,
	//! The service no longer has the table.
	GONE = 1,
	//! A row-level policy protects the table: only the service may read it.
	PROTECTED = 2
};

struct TolvaneSnapshotResolution {
	TolvaneSnapshotStatus status = TolvaneSnapshotStatus::CURRENT;
	//! 0 unless current.
	int64_t snapshot_id = 0;
	//! What identifies the table's columns: a hash of the column names the service lists and of the snapshot's
	//! entity tag, which changes with them; 0 unless current.
	int64_t columns_hash = 0;
};

//! What a table name resolves to.
struct TolvaneResolvedSnapshot {
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
	//! 0 unless current.
	int64_t snapshot_id = 0;
	//! The attachment's endpoint exactly as its credential holds it.
	string endpoint;
};

//! The table's current snapshot, asking the service with a conditional request unless `allow_cached` lets the
//! session's snapshot cache answer; keeps that cache current.
TolvaneSnapshotResolution TolvaneResolveSnapshotId(ClientContext &context, TolvaneCatalog &catalog, int64_t catalog_id,
                                                   int64_t schema_id, int64_t table_id, bool allow_cached);
//! Resolves a name written as in SQL (table, schema.table or catalog.schema.table) to a service table and its
//! current snapshot; false when the table is gone or protected. Refuses names that are no service table.
bool TolvaneResolveTableSnapshotForName(ClientContext &context, const string &name, TolvaneResolvedSnapshot &out);

//! The decimal byte length, "|" and the value.
string LenPrefixed(const string &value);
//! SHA-256 of the text as 64 lower-case hexadecimal characters.
string TolvaneSha256Hex(const string &text);
string TolvaneToHex(const uint8_t *data, idx_t count);

//! The scalar functions tolvane_snapshot_id and tolvane_snapshot_token.
void RegisterTolvaneSnapshotFunctions(ExtensionLoader &loader);

} // namespace duckdb
