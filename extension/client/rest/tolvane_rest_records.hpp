#pragma once

#include "client/rest/tolvane_file_list.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/types.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/common/vector.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace duckdb {

//! One bound value of a statement sent to the service, in placeholder order.
struct TolvaneQueryParameter {
	//! May be empty; the first parameter's name decides whether the values go by name or as a list.
	string name;
	//! The JSON text of the value's wire data type.
	string data_type;
	//! The value's text; not sent when is_null.
	string value;
	bool is_null = false;
};

//! One column of a table or view as the service describes it (also what the DDL requests send).
struct TolvaneColumnInfo {
	string name;
	//! Engine SQL text of the type its wire name stands for, such as "BIGINT" or "DECIMAL(18,3)"; empty when
	//! has_exact_type, as `type` then says it all (a listing's million columns need no text of it).
	string type_text;
	//! VARCHAR unless has_exact_type.
	LogicalType type = LogicalType::VARCHAR;
	bool has_exact_type = false;
	bool nullable = true;
	//! False when only a degraded wire type name was sent.
	bool type_is_precise = true;
	string description;
	bool has_description = false;
};

struct TolvaneCatalogInfo {
	int64_t id = 0;
	string name;
	string type;
	string catalog_version_etag;
	string storage_kind;
	bool storage_presigning = true;
};

struct TolvaneSchemaInfo {
	int64_t id = 0;
	string name;
};

struct TolvaneTableInfo {
	int64_t id = 0;
	string name;
	//! 0 when the table has no snapshot yet.
	int64_t current_snapshot_id = 0;
	vector<TolvaneColumnInfo> columns;
	bool column_restricted_for_principal = false;
	string description;
	bool has_description = false;
};

//! One record of a table listing, read only as far as finding it by name needs: the rest of its text is read
//! when the table is first used (a listing can hold tens of thousands of tables, of which a statement uses a few).
struct TolvaneListedTable {
	string name;
	//! 1 for the listing's first record.
	idx_t position = 0;
	//! The whole listing's text, shared by its records, and where this record's element lies in it.
	shared_ptr<const string> listing;
	idx_t offset = 0;
	idx_t length = 0;
};

struct TolvaneViewInfo {
	int64_t id = 0;
	string name;
	vector<TolvaneColumnInfo> columns;
	bool column_restricted_for_principal = false;
};

struct TolvaneViewDefinition {
	int64_t id = 0;
	string name;
	vector<TolvaneColumnInfo> columns;
	string sql;
};

struct TolvaneViewAnswer {
	bool not_modified = false;
	bool not_found = false;
	bool relation_protected = false;
	TolvaneViewDefinition definition;
	bool column_restricted_for_principal = false;
	string etag;
};

//! Statistics of one column in one file; bounds are VARCHAR texts, or NULL without has_min_max.
struct TolvaneColumnStats {
	bool has_min_max = false;
	Value min;
	Value max;
	bool has_null_count = false;
	int64_t null_count = 0;
	bool has_contains_nan = false;
	bool contains_nan = false;
};

//! One data or delete file of a snapshot or manifest.
struct TolvaneFileEntry {
	//! Never empty.
	string path;
	int64_t size_bytes = 0;
	//! 0 or less means unknown.
	int64_t record_count = 0;
	case_insensitive_map_t<TolvaneColumnStats> column_stats;
};

struct TolvaneSnapshot {
	int64_t snapshot_id = 0;
	int64_t row_count_estimate = 0;
	string catalog_version_etag;
	vector<string> column_names;
	vector<TolvaneFileEntry> data_files;
	vector<TolvaneFileEntry> delete_files;
	//! When set, the file lists live in the manifest instead of inline.
	bool has_manifest = false;
	string manifest_url;
	string manifest_format;
	int64_t manifest_size_bytes = 0;
};

struct TolvaneSnapshotAnswer {
	bool not_modified = false;
	bool not_found = false;
	bool relation_protected = false;
	TolvaneSnapshot snapshot;
	string etag;
};

//! One presigned object-storage URL.
struct TolvaneSignedFile {
	string path;
	string url;
	//! The expiry as the service sent it.
	string url_expires_at;
	//! Epoch seconds of url_expires_at; 0 when it did not parse.
	int64_t expires_at = 0;
	string etag;
	int64_t last_modified = 0;
	bool has_last_modified = false;
	//! -1 when the service sent no size.
	int64_t size_bytes = -1;
};

//! One upload slot of a staged insert.
struct TolvaneStagingFileGrant {
	string expected_path;
	string upload_url;
	string url_expires_at;
	int64_t expires_at = 0;
};

struct TolvaneCallerIdentity {
	int64_t principal_id = 0;
	int64_t role_id = 0;
};

enum class TolvaneCallerIdentityState : uint8_t { KNOWN = 0, ROUTE_ABSENT = 1, UNKNOWN = 2 };

struct TolvaneCallerIdentityAnswer {
	TolvaneCallerIdentityState state = TolvaneCallerIdentityState::UNKNOWN;
	TolvaneCallerIdentity identity;
};

struct TolvaneClientExecutionPolicy {
	bool local_execution_allowed = true;
	bool local_result_cache_allowed = true;
	string policy_version;
	bool query_parameters_supported = false;
	//! Set once a policy object was read from the service.
	bool fetched = false;
};

//! The file lists of a snapshot as its manifest holds them; immutable once built and shared by the cache. The data
//! files, which can be a million, are held compactly; the delete files are few.
struct TolvaneDecodedManifest {
	int64_t snapshot_id = 0;
	int64_t table_id = 0;
	int64_t row_count_estimate = 0;
	TolvaneFileList data_files;
	vector<TolvaneFileEntry> delete_files;
};

//! Appends one column per element of the object's "columns" array.
void ParseColumns(const nlohmann::ordered_json &object, vector<TolvaneColumnInfo> &columns);
//! The object's integer "current_snapshot_id", or 0 when it is absent, null or not an integer.
int64_t ParseNullableInt(const nlohmann::ordered_json &object);
//! Epoch seconds of an ISO-8601 time stamp ("Z" or no zone is UTC; "+02:00" / "-0500" are applied); 0 when it
//! does not parse.
int64_t ParseIso8601Utc(const string &text);
//! The epoch seconds now, read from the precise clock: time() reads a coarse one that may still show the second
//! before, so a URL signed at the start of a second would seem to live one second longer than it does.
int64_t TolvaneEpochSecondsNow();

// The file-entry readers serve both the service's answers (nlohmann::ordered_json) and the table manifests
// (nlohmann::json); they are instantiated for exactly these two.

//! A JSON number as int64: a floating-point value is truncated toward zero and a value beyond the int64 range
//! saturates at its nearest end; a value of another kind fails with the library's type error.
template <class JSON>
int64_t JsonNumberToInt64(const JSON &number);
//! JsonNumberToInt64 of the object's member `key`, or 0 when it is absent.
template <class JSON>
int64_t JsonNumberMemberToInt64(const JSON &object, const char *key);
//! The statistics of a "column_stats" object; of two names equal ignoring case the first in iteration order wins.
template <class JSON>
case_insensitive_map_t<TolvaneColumnStats> ParseColumnStats(const JSON &stats);
//! One file entry; `context` names the answer or manifest in the error of an entry without a path.
template <class JSON>
TolvaneFileEntry ParseFileEntry(const JSON &value, const string &context);
//! Appends the entries of the object's array member `key`; nothing when it is absent or not an array.
template <class JSON>
void ParseFileArray(const JSON &object, const string &key, const string &context, vector<TolvaneFileEntry> &entries);

} // namespace duckdb
