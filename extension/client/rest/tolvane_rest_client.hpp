#pragma once

#include "client/http/tolvane_http.hpp"
#include "client/rest/tolvane_change_outcome.hpp"
#include "client/rest/tolvane_ndjson_lines.hpp"
#include "client/rest/tolvane_rest_records.hpp"

#include "duckdb/common/optional_idx.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/unordered_map.hpp"

#include <functional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace duckdb {

class FileHandle;
class TolvaneListedTableSink;

class ClientContext;
class TolvaneSession;

enum class TolvaneRequestMethod : uint8_t { GET = 0, POST = 1, PUT = 2, PATCH = 3, DELETE = 4 };

//! One request to the service, as an operation fills it in for the one send path.
struct AuthenticatedRequest {
	TolvaneRequestMethod method = TolvaneRequestMethod::GET;
	//! Begins with '/'; appended to the session's endpoint.
	string path;
	//! JSON; sent only with POST, PUT and PATCH.
	string body;
	//! Replace the default headers of the same name.
	tolvane_http::Header headers;
	//! Send exactly once, without retrying 429 and 503 (requests whose repetition could do harm).
	bool single_attempt = false;
	//! May go out again when a kept connection closes before any answer; a GET always may.
	bool resendable = false;
	optional_ptr<const tolvane_http::HeaderCallback> header_callback;
	//! When set, the body goes to it instead of the response text.
	optional_ptr<const tolvane_http::WriteCallback> write_callback;
	//! When set, is shown a successful answer's body while it arrives.
	optional_ptr<const tolvane_http::BodyObserver> body_observer;
	//! Asked while a best-effort request is under way; false stops it.
	optional_ptr<const tolvane_http::ProgressCallback> progress_callback;
	//! Set on a request that changes something: an interrupt after it went out says that its outcome is unknown.
	optional_ptr<const TolvaneChange> change;
	//! The most bytes of the answer read; 0 for the cap of every whole answer.
	uint64_t body_limit = 0;
};

//! The intent of every staged insert's slots and commit.
extern const char *const TOLVANE_INTENT_APPEND;

//! One uploaded file that a commit adds to the table.
struct TolvaneCommitFile {
	//! The upload slot's expected_path.
	string path;
	int64_t size_bytes = 0;
	int64_t row_count = 0;
};

struct TolvaneStagingAnswer {
	bool relation_protected = false;
	string staging_id;
	vector<TolvaneStagingFileGrant> files;
};

//! At most one of the three first flags is set.
struct TolvaneCommitAnswer {
	bool committed = false;
	bool stale_base_snapshot = false;
	bool relation_protected = false;
	//! With committed: an earlier send whose answer was lost had been applied; the ids below are then unknown (0).
	bool already_committed = false;
	int64_t new_snapshot_id = 0;
	int64_t committed_files = 0;
};

//! A table listing asked with the entity tag of the one the caller holds.
struct TolvaneTableListingAnswer {
	//! The service answered 304: the caller's listing is current, and `tables` is empty.
	bool not_modified = false;
	vector<TolvaneListedTable> tables;
	//! The listing's entity tag, empty when the service sent none.
	string etag;
};

struct TolvaneRunQueryAnswer {
	int64_t affected_rows = 0;
	//! The service refused the statement with the error code the caller declared tolerable.
	bool tolerated_error_seen = false;
};

//! The service's REST operations over one session; built on the stack by each caller.
class TolvaneRestClient {
public:
	explicit TolvaneRestClient(TolvaneSession &session) : session(session) {
	}

	//! The catalogs the service lists; a record it cannot read refuses the listing, naming the record and field.
	vector<TolvaneCatalogInfo> ListCatalogs();
	TolvaneClientExecutionPolicy GetClientExecutionPolicy();
	//! Who the current token belongs to; never raises for the answer (only for a rejected token).
	TolvaneCallerIdentityAnswer GetCallerIdentity();
	//! The same, asked once with a short time-out and without following the secret.
	TolvaneCallerIdentityAnswer GetCallerIdentityOnce();
	vector<TolvaneSchemaInfo> ListSchemas(int64_t catalog_id);
	vector<TolvaneTableInfo> ListTables(int64_t catalog_id, int64_t schema_id);
	//! The same listing, each table read only as far as finding it by name needs; ReadListedTable reads the rest.
	vector<TolvaneListedTable> ListTablesByName(int64_t catalog_id, int64_t schema_id);
	//! The same, sent with `etag` as If-None-Match when it is not empty. `sink`, when given, takes each record while
	//! the answer arrives; what it took stands for the answer's `tables` once this returns.
	TolvaneTableListingAnswer ListTablesByNameIfChanged(int64_t catalog_id, int64_t schema_id, const string &etag,
	                                                    optional_ptr<TolvaneListedTableSink> sink = nullptr);
	//! The table a listed record stands for, or empty with the reason the record cannot stand for one.
	static string ReadListedTable(const TolvaneListedTable &listed, TolvaneTableInfo &table);
	//! The same, of the record's text.
	static string ReadListedTable(std::string_view record, TolvaneTableInfo &table);
	vector<TolvaneViewInfo> ListViews(int64_t catalog_id, int64_t schema_id);
	//! `etag`, when not empty, is sent as If-None-Match.
	TolvaneViewAnswer GetView(int64_t catalog_id, int64_t schema_id, int64_t view_id, const string &etag);
	TolvaneSnapshotAnswer GetSnapshot(int64_t catalog_id, int64_t schema_id, int64_t table_id, const string &etag);

	TolvaneSchemaInfo CreateSchema(int64_t catalog_id, const string &name);
	//! False when the service did not know the schema.
	bool DropSchema(int64_t catalog_id, int64_t schema_id);
	//! The new table's id and current snapshot id.
	std::pair<int64_t, int64_t> CreateTable(int64_t catalog_id, int64_t schema_id, const string &name,
	                                        const vector<TolvaneColumnInfo> &columns);
	std::pair<int64_t, int64_t> PatchTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                       const vector<TolvaneColumnInfo> &add_columns,
	                                       const vector<string> &drop_columns, const string &rename_from,
	                                       const string &rename_to);
	std::pair<int64_t, int64_t> PatchTableComment(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                              bool is_column, const string &column_name, bool comment_is_null,
	                                              const string &comment);
	bool DropTable(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	int64_t CreateView(int64_t catalog_id, int64_t schema_id, const string &name,
	                   const vector<TolvaneColumnInfo> &columns, const string &sql);
	int64_t ReplaceView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
	                    const vector<TolvaneColumnInfo> &columns, const string &sql);
	bool DropView(int64_t catalog_id, int64_t schema_id, int64_t view_id);

	//! Presigned read URLs for the paths, in batches of at most `batch_size` (0: the default).
	vector<TolvaneSignedFile> SignFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	                                    const vector<string> &paths, idx_t batch_size,
	                                    optional_ptr<ClientContext> context);
	TolvaneStagingAnswer CreateStaging(int64_t catalog_id, int64_t schema_id, int64_t table_id, const string &intent,
	                                   int64_t count);
	TolvaneCommitAnswer CommitFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id, const string &staging_id,
	                                int64_t base_snapshot_id, const string &intent,
	                                const vector<TolvaneCommitFile> &files);
	//! The bytes of an object behind a presigned URL.
	string FetchUrl(const string &url);
	//! Uploads a staged Parquet file to its presigned URL, read in pieces while it is sent, so that it is never held
	//! in memory whole.
	void PutFile(const string &url, FileHandle &file);

	//! Posts a statement and hands each line of the answer to `on_line` as it arrives; answers the lines accepted.
	//! With `change`, the statement changes something: a failure after it was sent says its outcome is unknown,
	//! unless the answer proves that nothing was applied; and its answer is its row count, an answer without lines a
	//! failure, unless `change_returns_rows` (a RETURNING, whose answer holds no line when it wrote no row).
	uint64_t RunQueryStreaming(const string &text, int64_t catalog_id, optional_idx schema_id,
	                           const TolvaneLineCallback &on_line, const vector<TolvaneQueryParameter> &parameters,
	                           optional_ptr<const TolvaneChange> change = nullptr, bool change_returns_rows = false);
	//! Posts a statement that changes something and whose answer is a row count; its failures say what happened as
	//! RunQueryStreaming's with a change do, by `change` or else as the statement's outcome.
	TolvaneRunQueryAnswer RunQuery(const string &text, int64_t catalog_id, optional_idx schema_id,
	                               const vector<TolvaneQueryParameter> &parameters, const string &tolerated_error_code,
	                               optional_ptr<const TolvaneChange> change = nullptr);
	//! `keep_going`, when set, can stop the request under way.
	int64_t StartQueryHistory(int64_t catalog_id, const string &text,
	                          optional_ptr<const tolvane_http::ProgressCallback> keep_going = nullptr);
	void FinishQueryHistory(int64_t catalog_id, int64_t query_id, bool success, int64_t duration_ms,
	                        const string &message,
	                        optional_ptr<const tolvane_http::ProgressCallback> keep_going = nullptr);

private:
	std::pair<int64_t, int64_t> SendTablePatch(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                           const nlohmann::ordered_json &body);

	TolvaneSession &session;
};

} // namespace duckdb
