#pragma once

#include "client/rest/tolvane_rest_records.hpp"
#include "scan/tolvane_file_selection.hpp"
#include "scan/tolvane_file_system.hpp"
#include "scan/tolvane_positional_deletes.hpp"
#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/multi_file/multi_file_data.hpp"
#include "duckdb/common/multi_file/multi_file_list.hpp"
#include "duckdb/common/multi_file/multi_file_reader.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/function/partition_stats.hpp"

#include <atomic>

namespace duckdb {

struct TolvaneScanInfo;
class TableFunctionInfo;

//! Where a scan of a service table is executed.
enum class TolvaneScanRoute : uint8_t {
	//! Read object storage locally.
	LOCAL = 0,
	//! Through the service: the catalog has local execution disabled.
	SERVICE_LOCAL_EXECUTION_DISABLED = 1,
	//! Through the service: a row-level policy protects the relation.
	SERVICE_RELATION_PROTECTED = 2,
};

TolvaneScanRoute TolvaneScanRouteOf(ClientContext &context, const TolvaneScanInfo &scan_info);
//! The host's parquet_scan over one VARCHAR path, autoloading its extension when needed; refuses with `missing`
//! when the host has none.
TableFunction TolvaneHostParquetScan(ClientContext &context, const string &missing);
//! Binds `scan` over the one path, as a query naming it would; fills the names and types the scan returns.
//! The bound host scan of a table read from object storage, marked fit for a plan the engine keeps: it runs once
//! with this bind and is bound again before every later run (TolvaneCatalog::GetCatalogVersion).
unique_ptr<FunctionData> TolvaneAllowPlanReuse(unique_ptr<FunctionData> bind_data);
unique_ptr<FunctionData> TolvaneBindParquetScan(ClientContext &context, TableFunction &scan, const string &path,
                                                named_parameter_map_t named_parameters, vector<string> &names,
                                                vector<LogicalType> &types);
//! The scan info behind the bind data of a scan of a service table; null when there is none.
TolvaneScanInfo *TolvaneScanInfoOf(optional_ptr<const FunctionData> bind_data);
//! Marks the schema's tables stale and raises the catalog error after which the statement is bound again.
[[noreturn]] void ThrowStaleCatalog(TolvaneScanInfo &scan_info, const string &reason);
//! The stale-catalog error of a table the service no longer has.
[[noreturn]] void ThrowTableDropped(TolvaneScanInfo &scan_info);
//! The table entry's name, or "<unknown>" without one.
string TolvaneTableNameOf(const TolvaneScanInfo &scan_info);

//! What one bound scan shares between its reader, its file list and every copy or pruned list of it.
struct TolvaneScanState {
	//! The data files of the bound snapshot, shared with the session's caches.
	shared_ptr<const TolvaneFileList> files = make_shared_ptr<const TolvaneFileList>();
	//! Their statistics as typed values, shared by the scans of the snapshot.
	shared_ptr<TolvaneTypedStatistics> statistics = make_shared_ptr<TolvaneTypedStatistics>(files);
	int64_t snapshot_id = 0;
	mutex lock;
	//! The column types the data files store, once known (from the session or from a file read); else null.
	shared_ptr<const case_insensitive_map_t<LogicalType>> stored_types;
	//! Data-file object path to the signed URL in use.
	unordered_map<string, TolvaneSignedFile> signed_by_path;
	bool deletes_loaded = false;
	//! A re-sign answered URLs that expire within the open margin themselves: stop re-signing on hand-out.
	bool resign_futile = false;
	//! Signed URL to the object path of the data file it signs, so that an opened URL maps back to its object.
	unordered_map<string, string> path_by_url;
	//! Data-file delete key (TolvaneDeleteKey) to the rows deleted from that file.
	TolvaneDeletesByFile deletes_by_file;
	//! Presigned URLs handed out without the file cache; the engine forgets them when the scan ends.
	TolvanePresignedCacheEntries presigned_cache_entries;
	//! Data-file object path to the row id of its first row, counted when a row id is first asked for; null before,
	//! and empty when some data file states no row count.
	unique_ptr<unordered_map<string, int64_t>> first_row_ids;
};

//! The column types the scan's data files store, once known; null before.
shared_ptr<const case_insensitive_map_t<LogicalType>> TolvaneKnownStoredTypes(TolvaneScanState &state);
//! Remembers, for the scan and the session, the column types a data file of the scan's snapshot stores; the first
//! file read decides. Answers the types remembered.
shared_ptr<const case_insensitive_map_t<LogicalType>> TolvaneLearnStoredTypes(TolvaneScanState &state,
                                                                              TolvaneScanInfo &scan_info,
                                                                              const vector<string> &names,
                                                                              const vector<LogicalType> &types);

class TolvaneSession;

//! Signs a table's data files before its scan is bound, into the session's signed-URL cache where the scan's
//! signing pass finds them, so that the tables of one statement are signed at once rather than one bind after the
//! other. Only what that pass would sign the same way: inline files of one batch at most, no delete files (whose
//! URLs the pass asks for anyway), with the file cache on. Built on the statement's thread; Sign runs on another,
//! and the pass waits for it (TolvaneAwaitSigningAhead).
class TolvaneSigningAhead {
public:
	explicit TolvaneSigningAhead(ClientContext &context);

	//! Failures are left to the scan's own pass, which signs what is missing and reports what goes wrong.
	void Sign(ClientContext &context, TolvaneSession &session, int64_t catalog_id, int64_t schema_id, int64_t table_id,
	          const TolvaneSnapshot &snapshot) const;

private:
	bool file_cache;
	int64_t batch_size;
	int64_t reuse_margin;
};

//! The files of one bound scan of a service table, signed in batches when the engine first asks for one.
class TolvaneMultiFileList : public MultiFileList {
public:
	TolvaneMultiFileList(ClientContext &context, const shared_ptr<TableFunctionInfo> &scan_info,
	                     const shared_ptr<TolvaneScanState> &state, int64_t snapshot_id,
	                     TolvaneFileSelection data_files, const vector<TolvaneFileEntry> &delete_files, bool insecure);

	unique_ptr<MultiFileList> DynamicFilterPushdown(ClientContext &context, const MultiFileOptions &options,
	                                                const vector<string> &names, const vector<LogicalType> &types,
	                                                const vector<column_t> &column_ids,
	                                                TableFilterSet &filters) const override;
	vector<OpenFileInfo> GetAllFiles() const override;
	FileExpandResult GetExpandResult() const override;
	idx_t GetTotalFileCount() const override;
	vector<OpenFileInfo> GetDisplayFileList(optional_idx max_files = optional_idx()) const override;
	unique_ptr<NodeStatistics> GetCardinality(ClientContext &context) const override;
	unique_ptr<MultiFileList> Copy() const override;
	//! A list of the data files at the `kept` indexes, sharing this list's scan state.
	unique_ptr<MultiFileList> Narrowed(const vector<idx_t> &kept) const;

	//! Returns only when the scan may read object storage.
	void EnsureNotRouted() const;
	//! With stable paths, re-signs file i and every later file whose URL expires within the open margin.
	void MaybeResignExpiring(idx_t i) const;
	//! Counts and statistics for the engine, a partition a file once filters were offered for the scan, else one
	//! partition for all; none unless the declared types are exact.
	vector<PartitionStatistics> GetPartitionStats() const;
	//! The threads a scan of these files may use, as for a read of Parquet files: all of the engine's for several
	//! files; for a single file one a row group, counted from its rows in row groups of the size files are written
	//! with (a parallel plan's per-thread state, random() among it, then matches a read of the same file).
	idx_t ScanThreads(idx_t engine_threads) const;
	//! The engine offered filters for this scan: the plan may judge each file by them.
	void NoteFiltersOffered() {
		filters_offered = true;
	}
	//! The column types the data files store: known already, or read from the footer of the first of the data files
	//! `likely_kept` (file 0 when it is empty), which are all signed in the same pass. Only for a scan that reads
	//! object storage.
	shared_ptr<const case_insensitive_map_t<LogicalType>> StoredTypes(const vector<idx_t> &likely_kept) const;
	//! The column types the data files store when they are known already; else null.
	shared_ptr<const case_insensitive_map_t<LogicalType>> KnownStoredTypes() const {
		return TolvaneKnownStoredTypes(*state);
	}

	const TolvaneFileSelection &DataFiles() const {
		return data_files;
	}
	int64_t SnapshotId() const {
		return snapshot_id;
	}
	TolvaneTypedStatistics &Statistics() const {
		return *state->statistics;
	}
	TolvaneScanRoute Route() const;

protected:
	OpenFileInfo GetFile(idx_t i) const override;

private:
	TolvaneScanInfo &ScanInfo() const;
	//! The sum of the files' row counts, and whether every one of them states one.
	std::pair<idx_t, bool> RecordTotal() const;
	vector<TolvaneSignedFile> Sign(const vector<string> &paths) const;
	void Materialize() const;
	void LoadDeletes(const unordered_map<string, TolvaneSignedFile> &signed_by_path, bool file_cache) const;
	OpenFileInfo HandOut(const string &path, const TolvaneSignedFile &signed_file) const;
	//! Maps the URL back to its object path where the scan opens URLs themselves; the state's lock is held.
	void NoteUrlOf(const string &path, const string &url) const;

	ClientContext &context;
	shared_ptr<TableFunctionInfo> scan_info;
	shared_ptr<TolvaneScanState> state;
	int64_t snapshot_id;
	TolvaneFileSelection data_files;
	vector<TolvaneFileEntry> delete_files;
	bool insecure;
	//! The statement's settings, read once rather than for each file handed out.
	bool file_cache;
	int64_t open_margin;
	bool filters_offered = false;
	mutable std::atomic<bool> materialized {false};
};

//! The multi-file reader of the host's Parquet scan when it reads a service table.
class TolvaneMultiFileReader : public MultiFileReader {
public:
	//! Columns whose drift was warned about in this scan, so that each is warned about once.
	struct TypeMismatchLog {
		mutex lock;
		case_insensitive_set_t reported;
	};

	static unique_ptr<MultiFileReader> CreateInstance(const TableFunction &function);

	shared_ptr<MultiFileList> CreateFileList(ClientContext &context, const vector<string> &paths,
	                                         const FileGlobInput &glob_input) override;
	unique_ptr<MultiFileList> ComplexFilterPushdown(ClientContext &context, MultiFileList &files,
	                                                const MultiFileOptions &options, MultiFilePushdownInfo &info,
	                                                vector<unique_ptr<Expression>> &filters) override;
	bool Bind(MultiFileOptions &options, MultiFileList &files, vector<LogicalType> &return_types, vector<string> &names,
	          MultiFileReaderBindData &bind_data) override;
	void FinalizeBind(MultiFileReaderData &reader_data, const MultiFileOptions &file_options,
	                  const MultiFileReaderBindData &options, const vector<MultiFileColumnDefinition> &global_columns,
	                  const vector<ColumnIndex> &global_column_ids, ClientContext &context,
	                  optional_ptr<MultiFileReaderGlobalState> global_state) override;
	//! Notes that the bound scan runs, so that a prepared plan holding this bind's snapshot binds again next time.
	unique_ptr<MultiFileReaderGlobalState>
	InitializeGlobalState(ClientContext &context, const MultiFileOptions &file_options,
	                      const MultiFileReaderBindData &bind_data, const MultiFileList &file_list,
	                      const vector<MultiFileColumnDefinition> &global_columns,
	                      const vector<ColumnIndex> &global_column_ids) override;
	//! Skips a data file whose statistics rule out every row under the pushed table filters.
	ReaderInitializeType InitializeReader(MultiFileReaderData &reader_data, const MultiFileBindData &bind_data,
	                                      const vector<MultiFileColumnDefinition> &global_columns,
	                                      const vector<ColumnIndex> &global_column_ids,
	                                      optional_ptr<TableFilterSet> table_filters, ClientContext &context,
	                                      MultiFileGlobalState &gstate) override;
	using MultiFileReader::CreateMapping;
	//! Reads a data file's columns in the declared types before any filter, instants converted as the service does.
	ReaderInitializeType CreateMapping(ClientContext &context, MultiFileReaderData &reader_data,
	                                   const vector<MultiFileColumnDefinition> &global_columns,
	                                   const vector<ColumnIndex> &global_column_ids,
	                                   optional_ptr<TableFilterSet> filters, MultiFileList &multi_file_list,
	                                   const MultiFileReaderBindData &bind_data,
	                                   const virtual_column_map_t &virtual_columns,
	                                   MultiFileColumnMappingMode mapping_mode) override;
	//! Opens a data file; an error of the host's HTTPS file system, which names the presigned URL it opened, is shown
	//! with the URL's signature redacted.
	shared_ptr<BaseFileReader> CreateReader(ClientContext &context, GlobalTableFunctionState &gstate,
	                                        const OpenFileInfo &file, idx_t file_idx,
	                                        const MultiFileBindData &bind_data) override;
	//! Makes the row id from the rows of the snapshot's files before the file and the row's number in the file.
	unique_ptr<Expression>
	GetVirtualColumnExpression(ClientContext &context, MultiFileReaderData &reader_data,
	                           const vector<MultiFileColumnDefinition> &local_columns, idx_t &column_id,
	                           const LogicalType &type, MultiFileLocalIndex local_index,
	                           optional_ptr<MultiFileColumnDefinition> &global_column_reference) override;
	unique_ptr<MultiFileReader> Copy() const override;

	//! Statistics of one declared column merged over the scan's files; null when any file cannot say.
	unique_ptr<BaseStatistics> GetColumnStatistics(column_t column_index) const;
	//! Warns once per drifted column type and refuses a file whose type cannot be converted.
	void VerifyDeclaredTypesAgainstFile(BaseFileReader &reader, const vector<MultiFileColumnDefinition> &global_columns,
	                                    const vector<ColumnIndex> &global_column_ids, ClientContext &context);

	shared_ptr<TableFunctionInfo> function_info;
	shared_ptr<TypeMismatchLog> type_mismatch_log;
	shared_ptr<TolvaneScanState> scan_state;

private:
	TolvaneScanInfo &ScanInfo() const;
	//! Gives the reader of a data file with deleted rows the filter that drops them.
	void InstallDeleteFilter(BaseFileReader &reader) const;
	//! The object path of the data file opened under `opened`; the scan state's lock is held.
	string ObjectPathOf(const string &opened) const;
	//! The row id of the first row of the data file opened under `opened`.
	int64_t FirstRowId(const string &opened) const;
	shared_ptr<MultiFileList> ProtectedRelationPath(ClientContext &context, TolvaneScanInfo &scan_info);
};

} // namespace duckdb
