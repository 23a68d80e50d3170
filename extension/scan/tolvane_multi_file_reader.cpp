/*
 * Lets DuckDB's multi-file Parquet scan read a Tolvane table by supplying the file list, the
 * columns and the per-file adjustments. CreateFileList settles which snapshot a statement reads,
 * or hands back a list without files when the service must read the table; Bind then declares the
 * catalog's columns, and ComplexFilterPushdown drops files by their statistics. While running,
 * InitializeReader may skip an opened file, and the base class's part of it leads through
 * FinalizeBind and CreateMapping. TolvaneScanInfo identifies the table, while TolvaneScanState,
 * made anew by CreateFileList and shared by reader copies, holds the files, statistics, stored
 * types and row id offsets. Its lock guards what is filled in lazily while files are read in
 * parallel.
 */
#include "scan/tolvane_multi_file_reader.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "client/http/tolvane_request_check.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "scan/tolvane_declared_type_reads.hpp"
#include "scan/tolvane_file_system.hpp"
#include "scan/tolvane_first_reads.hpp"
#include "scan/tolvane_manifest.hpp"
#include "scan/tolvane_positional_deletes.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_scan_info.hpp"
#include "scan/tolvane_scan_starts.hpp"
#include "scan/tolvane_statement_reads.hpp"
#include "scan/tolvane_stats_pruning.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/catalog/catalog_entry/table_function_catalog_entry.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/multi_file/base_file_reader.hpp"
#include "duckdb/common/multi_file/multi_file_data.hpp"
#include "duckdb/common/multi_file/multi_file_function.hpp"
#include "duckdb/common/multi_file/multi_file_states.hpp"
#include "duckdb/execution/execution_context.hpp"
#include "duckdb/function/cast/cast_function_set.hpp"
#include "duckdb/function/cast/default_casts.hpp"
#include "duckdb/function/scalar/operators.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/parallel/thread_context.hpp"
#include "duckdb/parser/expression/constant_expression.hpp"
#include "duckdb/parser/tableref/table_function_ref.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/planner/filter/conjunction_filter.hpp"
#include "duckdb/planner/filter/expression_filter.hpp"
#include "duckdb/planner/filter/struct_filter.hpp"
#include "duckdb/planner/table_filter.hpp"
#include "duckdb/transaction/transaction_context.hpp"

namespace duckdb {

namespace {

// Each data file's first row id: the rows of the files before it, in snapshot order. Empty when a file states no
// row count, since the ids of every later file would then be guesses.
unique_ptr<unordered_map<string, int64_t>> CountFirstRowIds(const TolvaneFileList &files) {
	// Record counts of 100, 50 and 25 give first ids 0, 100 and 150. The map is keyed by the
	// object path, which is why FirstRowId translates an opened name through ObjectPathOf before
	// looking it up.
	auto first_row_ids = make_uniq<unordered_map<string, int64_t>>();
	int64_t rows_before = 0;
	for (idx_t i = 0; i < files.size(); i++) {
		// A count of zero is treated like an unstated one. Clearing the map, rather than keeping
		// the files counted so far, makes FirstRowId refuse for every file, so a query cannot get
		// ids for some rows and an error for others depending on which file is read first.
		if (files.RecordCount(i) <= 0) {
			first_row_ids->clear();
			break;
		}
		first_row_ids->emplace(string(files.Path(i)), rows_before);
		rows_before += files.RecordCount(i);
	}
	return first_row_ids;
}

// Shared by both column checks: the one on a protected table's service record and the one on a
// snapshot's column names.
constexpr const char *COLUMNS_DRIFTED = "Tolvane table schema changed on the server (columns added or dropped)";

// "-s0" at the end of the tag, or before a minus sign or a double quote: the service withheld the file list
// because this account may not read object storage directly.
bool TagSaysFilesWithheld(const string &etag) {
	// The search resumes one character after each hit, so a tag that contains the marker in an
	// earlier, unrelated place is still checked to its end. For example, 7-s01-s0 fails at the
	// first hit, which is followed by 1, and matches at the second, which ends the tag.
	for (auto hit = etag.find("-s0"); hit != string::npos; hit = etag.find("-s0", hit + 1)) {
		auto after = hit + 3;
		if (after == etag.size() || etag[after] == '-' || etag[after] == '"') {
			return true;
		}
	}
	return false;
}

// The declared columns must be the service's, ignoring case (types are compared per file).
bool SameColumnNames(const vector<string> &declared, const vector<string> &service) {
	// Order does not matter: declared Id, Name matches name, Id. Service names that differ only in
	// case collapse into one set entry, which makes the sizes differ and the comparison fail.
	case_insensitive_set_t service_names(service.begin(), service.end());
	if (service_names.size() != declared.size()) {
		return false;
	}
	for (auto &name : declared) {
		if (service_names.find(name) == service_names.end()) {
			return false;
		}
	}
	return true;
}

// The service's record of the scanned table, the only one of the schema's listing read in full: the record named
// as the entry is, else (the table was renamed) the first whose id is the table's.
bool FindServiceRecord(TolvaneScanInfo &scan_info, TolvaneTableInfo &record) {
	// The record is overwritten by each candidate that is read, so its content means something to
	// the caller only when this returns true.
	TolvaneRestClient client(scan_info.session);
	auto listed = client.ListTablesByName(scan_info.catalog_id, scan_info.schema_id);
	// An empty result from ReadListedTable counts as a successful read. The id must match as well,
	// since a table dropped and created again under the same name would otherwise pass for the
	// scanned one.
	auto is_scanned_table = [&](const TolvaneListedTable &candidate) {
		return TolvaneRestClient::ReadListedTable(candidate, record).empty() && record.id == scan_info.table_id;
	};
	auto name = TolvaneTableNameOf(scan_info);
	for (auto &candidate : listed) {
		if (candidate.name == name && is_scanned_table(candidate)) {
			return true;
		}
	}
	// Candidates bearing the expected name were already read and rejected above, so they are left
	// out here to avoid requesting them twice.
	for (auto &candidate : listed) {
		if (candidate.name != name && is_scanned_table(candidate)) {
			return true;
		}
	}
	return false;
}

// Returns only when the service's record is found and its column names match the declared ones. A
// table that can't be found and one whose columns differ both end in the same stale-catalog error,
// which has the user run the query again against refreshed columns.
void CheckProtectedTableColumns(TolvaneScanInfo &scan_info) {
	TolvaneTableInfo record;
	if (FindServiceRecord(scan_info, record)) {
		vector<string> names;
		for (auto &column : record.columns) {
			names.push_back(column.name);
		}
		if (SameColumnNames(scan_info.column_names, names)) {
			return;
		}
	}
	ThrowStaleCatalog(scan_info, COLUMNS_DRIFTED);
}

MultiFileColumnDefinition DeclaredColumn(const string &name, const LogicalType &type) {
	auto column = MultiFileColumnDefinition::CreateFromNameAndType(name, type);
	// A typed NULL as the default lets a data file written before the column was added still be
	// scanned: its rows read as NULL there. Without a default, the engine's mapping by name would
	// fail on the missing column.
	column.default_expression = make_uniq<ConstantExpression>(Value(type));
	return column;
}

// Compares the type id only, so two VARCHAR types that differ in collation or alias count as the
// same here although their full types are unequal.
bool IsVarchar(const LogicalType &type) {
	return type.id() == LogicalTypeId::VARCHAR;
}

// Differences the reader absorbs without a conversion of note.
bool CompatibleWithoutWarning(const LogicalType &expected, const LogicalType &file) {
	if (expected == file || (IsVarchar(expected) && IsVarchar(file))) {
		return true;
	}
	// Works in one direction only: a declared TIMESTAMP_SEC or TIMESTAMP_MS over a file's
	// microsecond TIMESTAMP passes silently, while a declared TIMESTAMP over a file's TIMESTAMP_MS
	// does not and is reported by VerifyDeclaredTypesAgainstFile.
	return file.id() == LogicalTypeId::TIMESTAMP &&
	       (expected.id() == LogicalTypeId::TIMESTAMP_SEC || expected.id() == LogicalTypeId::TIMESTAMP_MS);
}

// The extension carries its own copy of the engine, so the host's cast set hands out the host's copy of the
// "no cast" function, which never equals ours: ask our copy of the built-in casts, then whether the host knows a
// cast that an extension registered.
bool HasCast(ClientContext &context, const LogicalType &from, const LogicalType &to) {
	auto &casts = CastFunctionSet::Get(context);
	BindCastInput input(casts, nullptr, &context);
	auto built_in = DefaultCasts::GetDefaultCastFunction(input, from, to);
	// DefaultCasts answers an unsupported pair with a function that yields NULLs rather than with
	// no function, so a non-null pointer alone does not prove that a cast exists.
	if (built_in.function && built_in.function != DefaultCasts::TryVectorNullCast) {
		return true;
	}
	// A negative cost is the engine's way of saying that there is no implicit cast.
	return casts.ImplicitCastCost(&context, from, to) >= 0;
}

// The snapshot's decoded manifest, from the session's cache or fetched and decoded once for this snapshot.
shared_ptr<const TolvaneDecodedManifest> ManifestOf(TolvaneScanInfo &scan_info, const TolvaneSnapshot &snapshot) {
	auto &session = scan_info.session;
	auto &manifests = TolvaneScanCaches::Of(session).manifests;
	// The snapshot id is part of the key, so a table that moved on to a new snapshot misses here
	// and gets its own manifest instead of the file list of the older one.
	auto manifest = manifests.Get(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, snapshot.snapshot_id);
	if (!manifest) {
		TolvaneRestClient client(session);
		manifest = make_shared_ptr<const TolvaneDecodedManifest>(FetchAndDecodeManifest(client, snapshot.manifest_url));
		manifests.Put(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, snapshot.snapshot_id, manifest);
	}
	return manifest;
}

// Appends to both vectors at matching positions; callers pass them empty so that a name and its
// type share an index.
void ReaderColumns(BaseFileReader &reader, vector<string> &names, vector<LogicalType> &types) {
	for (auto &column : reader.GetColumns()) {
		names.push_back(column.name);
		types.push_back(column.type);
	}
}

// Filters whose whole meaning is in their constants, so that one compared in another type can mean another thing.
bool ComparesConstants(const TableFilter &filter) {
	switch (filter.filter_type) {
	case TableFilterType::CONSTANT_COMPARISON:
	case TableFilterType::IN_FILTER:
	case TableFilterType::IS_NULL:
	case TableFilterType::IS_NOT_NULL:
		return true;
	case TableFilterType::CONJUNCTION_AND:
	case TableFilterType::CONJUNCTION_OR: {
		auto &children = filter.filter_type == TableFilterType::CONJUNCTION_AND
		                     ? filter.Cast<ConjunctionAndFilter>().child_filters
		                     : filter.Cast<ConjunctionOrFilter>().child_filters;
		for (auto &child : children) {
			// One child of another kind disqualifies the whole conjunction, because it is
			// converted to an expression as a unit. Such a filter is then handed to the engine
			// unchanged.
			if (!ComparesConstants(*child)) {
				return false;
			}
		}
		return true;
	}
	case TableFilterType::STRUCT_EXTRACT:
		return ComparesConstants(*filter.Cast<StructFilter>().child_filter);
	// Kinds not listed above are left for the engine to apply in its own way, even on a column
	// whose file type differs from the declared one.
	default:
		return false;
	}
}

// The engine casts a filter's constants into the type a file keeps the column in, which for a HUGEINT kept as
// DOUBLE rounds them; as an expression, the filter is evaluated on the column cast to its declared type instead.
unique_ptr<TableFilterSet> FiltersInDeclaredTypes(BaseFileReader &reader,
                                                  const vector<MultiFileColumnDefinition> &global_columns,
                                                  const vector<ColumnIndex> &global_column_ids,
                                                  const TableFilterSet &filters) {
	// Returns null when no filter needs rewriting, which callers take to mean that the original
	// set is to be used. The file's types are looked up by name, ignoring case, since a file's
	// column order need not be the table's.
	case_insensitive_map_t<LogicalType> file_types;
	for (auto &column : reader.GetColumns()) {
		file_types.emplace(column.name, column.type);
	}
	unique_ptr<TableFilterSet> result;
	for (auto &entry : filters.filters) {
		// A filter's key is a position in global_column_ids, not a table column. With column ids 5
		// and 2, the filter under key 1 belongs to table column 2. Virtual columns have no
		// declared type to compare, so their filters stay as they are.
		if (entry.first >= global_column_ids.size() || global_column_ids[entry.first].IsVirtualColumn() ||
		    global_column_ids[entry.first].GetPrimaryIndex() >= global_columns.size()) {
			continue;
		}
		auto &declared = global_columns[global_column_ids[entry.first].GetPrimaryIndex()];
		auto file_type = file_types.find(declared.name);
		if (file_type == file_types.end() || file_type->second == declared.type || !ComparesConstants(*entry.second)) {
			continue;
		}
		// The whole set is copied at the first filter that needs rewriting, so the result also
		// carries the filters that stay unchanged. The caller's set is left untouched, as it
		// serves the other files of the scan, which may store the column differently.
		if (!result) {
			result = make_uniq<TableFilterSet>();
			for (auto &copied : filters.filters) {
				result->filters.emplace(copied.first, copied.second->Copy());
			}
		}
		// An expression filter sees a single column, hence reference 0. As an example, the HUGEINT
		// constant 9007199254740993 becomes 9007199254740992 as a DOUBLE and would match a stored
		// 9007199254740992; compared as HUGEINT, the two differ.
		BoundReferenceExpression column(declared.type, 0);
		result->filters[entry.first] = make_uniq<ExpressionFilter>(entry.second->ToExpression(column));
	}
	return result;
}

} // namespace

// Looks up the host's parquet_scan in the system catalog, loading the parquet extension first if
// needed, and picks the overload that takes one VARCHAR path. The caller supplies the text of the
// error raised when the function still is not registered after that.
TableFunction TolvaneHostParquetScan(ClientContext &context, const string &missing) {
	auto &db = DatabaseInstance::GetDatabase(context);
	if (!db.ExtensionIsLoaded("parquet")) {
		// Must precede the lookup: until the extension is loaded, the system schema has no entry
		// for the function.
		Catalog::AutoLoadExtensionByCatalogEntry(db, CatalogType::TABLE_FUNCTION_ENTRY, "parquet_scan");
	}
	auto transaction = CatalogTransaction::GetSystemCatalogTransaction(context);
	auto &schema = Catalog::GetSystemCatalog(context).GetSchema(transaction, DEFAULT_SCHEMA);
	auto entry = schema.GetEntry(transaction, CatalogType::TABLE_FUNCTION_ENTRY, "parquet_scan");
	if (!entry) {
		throw InvalidInputException(missing);
	}
	return entry->Cast<TableFunctionCatalogEntry>().functions.GetFunctionByArguments(context, {LogicalType::VARCHAR});
}

// Calls the table function's own bind as the engine's binder would, with the path as its single
// positional argument. The map of named parameters is taken by value because the bind input refers
// to a modifiable one; names and types are filled by the bind.
unique_ptr<FunctionData> TolvaneBindParquetScan(ClientContext &context, TableFunction &scan, const string &path,
                                                named_parameter_map_t named_parameters, vector<string> &names,
                                                vector<LogicalType> &types) {
	vector<Value> inputs {Value(path)};
	vector<LogicalType> input_table_types;
	vector<string> input_table_names;
	TableFunctionRef no_reference;
	// The bind input refers to these locals instead of owning them, so they have to live until
	// bind returns. The scan's function_info goes along for the bind to use.
	TableFunctionBindInput bind_input(inputs, named_parameters, input_table_types, input_table_names,
	                                  scan.function_info.get(), nullptr, scan, no_reference);
	return scan.bind(context, bind_input, types, names);
}

namespace {

// The host scan's bind data, offered for a plan the engine may run again: the catalog's version moves on once the
// scan ran, so the engine binds anew, and asks for the snapshot anew, before any later run.
struct ReusableScanBindData : public MultiFileBindData {
	bool SupportStatementCache() const override {
		return true;
	}
};

} // namespace

// The engine asks the bind data object itself whether its plan may be cached, so the answer can
// only be changed by moving the content into an object of the derived type. The argument must hold
// MultiFileBindData and is emptied and destroyed here.
unique_ptr<FunctionData> TolvaneAllowPlanReuse(unique_ptr<FunctionData> bind_data) {
	auto &bound = bind_data->Cast<MultiFileBindData>();
	auto result = make_uniq<ReusableScanBindData>();
	// Moved member by member because the object already exists as the base type. A member left out
	// of this list would keep its default in the result and be lost with the old object.
	result->column_ids = std::move(bound.column_ids);
	result->bind_data = std::move(bound.bind_data);
	result->file_list = std::move(bound.file_list);
	result->multi_file_reader = std::move(bound.multi_file_reader);
	result->interface = std::move(bound.interface);
	result->columns = std::move(bound.columns);
	result->reader_bind = std::move(bound.reader_bind);
	result->file_options = std::move(bound.file_options);
	result->types = std::move(bound.types);
	result->names = std::move(bound.names);
	result->virtual_columns = std::move(bound.virtual_columns);
	result->table_columns = std::move(bound.table_columns);
	result->initial_reader = std::move(bound.initial_reader);
	result->union_readers = std::move(bound.union_readers);
	return std::move(result);
}

// Chooses who reads the table. Disabled local execution is tested first and so wins when the table
// is also protected; LOCAL remains when neither holds. Without a table entry only the protection
// counts.
TolvaneScanRoute TolvaneScanRouteOf(ClientContext &context, const TolvaneScanInfo &scan_info) {
	if (scan_info.table_entry && scan_info.table_entry->LocalExecutionDisabled(context)) {
		return TolvaneScanRoute::SERVICE_LOCAL_EXECUTION_DISABLED;
	}
	return scan_info.relation_protected ? TolvaneScanRoute::SERVICE_RELATION_PROTECTED : TolvaneScanRoute::LOCAL;
}

// Recovers the scan's info from any bind data and answers null when the data is absent or belongs
// to another scan. The info is returned modifiable even though the bind data is const, since it is
// held through a shared pointer.
TolvaneScanInfo *TolvaneScanInfoOf(optional_ptr<const FunctionData> bind_data) {
	auto multi_file_data = dynamic_cast<const MultiFileBindData *>(bind_data.get());
	if (!multi_file_data || !multi_file_data->multi_file_reader) {
		return nullptr;
	}
	auto reader = dynamic_cast<const TolvaneMultiFileReader *>(multi_file_data->multi_file_reader.get());
	if (!reader || !reader->function_info) {
		return nullptr;
	}
	return &reader->function_info->Cast<TolvaneScanInfo>();
}

// Does not return. The entry is marked stale before the throw, so that the refresh promised by the
// message applies when the query is run again; without a table entry there is nothing to mark and
// only the error remains.
void ThrowStaleCatalog(TolvaneScanInfo &scan_info, const string &reason) {
	if (scan_info.table_entry) {
		scan_info.table_entry->MarkTablesStale();
	}
	throw CatalogException(TolvaneRebindInfo(),
	                       reason + "; the tolvane catalog cache was refreshed -- re-run the query.");
}

void ThrowTableDropped(TolvaneScanInfo &scan_info) {
	ThrowStaleCatalog(scan_info, "Tolvane table was dropped or replaced on the server (TABLE_NOT_FOUND)");
}

string TolvaneTableNameOf(const TolvaneScanInfo &scan_info) {
	return scan_info.table_entry ? scan_info.table_entry->ScannedName() : "<unknown>";
}

// Remembers, for the scan and the session, the column types a data file of the scan's snapshot stores; the first
// file read decides.
shared_ptr<const TolvaneColumnTypes> TolvaneLearnStoredTypes(TolvaneScanState &state, TolvaneScanInfo &info,
                                                             const vector<string> &names,
                                                             const vector<LogicalType> &types) {
	shared_ptr<const TolvaneColumnTypes> learned;
	{
		// The lock covers just the check and the assignment. When several files are opened at
		// once, one thread sets the types and the others leave with that same object, so the
		// entire scan works with a single set.
		lock_guard<mutex> guard(state.lock);
		if (state.stored_types) {
			return state.stored_types;
		}
		state.stored_types = make_shared_ptr<const TolvaneColumnTypes>(TolvaneColumnTypesOf(names, types));
		learned = state.stored_types;
	}
	// Done after the state's lock is released, so that lock isn't held while the session's cache
	// is updated. Only the thread that set the types gets here, and the snapshot id ties them to
	// the files they were read from.
	TolvaneScanCaches::Of(info.session)
	    .snapshots.PutStoredTypes(info.catalog_id, info.schema_id, info.table_id, state.snapshot_id, learned);
	return learned;
}

// Null until a data file's types were learned or carried over from the session's cache. The lock
// is needed because a running scan may set the pointer at the same time; the types themselves are
// const and can be read without it.
shared_ptr<const TolvaneColumnTypes> TolvaneKnownStoredTypes(TolvaneScanState &state) {
	lock_guard<mutex> guard(state.lock);
	return state.stored_types;
}

// ---- the reader ----

unique_ptr<MultiFileReader> TolvaneMultiFileReader::CreateInstance(const TableFunction &function) {
	auto reader = make_uniq<TolvaneMultiFileReader>();
	reader->function_info = function.function_info;
	// Created once per original reader and then shared by its copies, so that a mismatch reported
	// through one copy is not reported again through another.
	reader->type_mismatch_log = make_shared_ptr<TypeMismatchLog>();
	return std::move(reader);
}

// A shallow copy on purpose: the scan state and the mismatch log are shared, so the copy sees the
// same snapshot, learned types and row id offsets. A reader copied before CreateFileList has no
// state to share and needs its own call.
unique_ptr<MultiFileReader> TolvaneMultiFileReader::Copy() const {
	auto copy = make_uniq<TolvaneMultiFileReader>();
	copy->function_name = function_name;
	copy->function_info = function_info;
	copy->type_mismatch_log = type_mismatch_log;
	copy->scan_state = scan_state;
	return std::move(copy);
}

unique_ptr<Expression> TolvaneMultiFileReader::GetVirtualColumnExpression(
    ClientContext &context, MultiFileReaderData &reader_data, const vector<MultiFileColumnDefinition> &local_columns,
    idx_t &column_id, const LogicalType &type, MultiFileLocalIndex local_index,
    optional_ptr<MultiFileColumnDefinition> &global_column_reference) {
	// Only the row id is replaced; other virtual columns keep the engine's handling.
	if (column_id != COLUMN_IDENTIFIER_ROW_ID) {
		return MultiFileReader::GetVirtualColumnExpression(context, reader_data, local_columns, column_id, type,
		                                                   local_index, global_column_reference);
	}
	// The host's Parquet reader numbers the rows of one file only; the rows of the files before it make the id the
	// row's place in the snapshot, dense as a DuckDB table's.
	column_id = COLUMN_IDENTIFIER_FILE_ROW_NUMBER;
	auto first_row_id = FirstRowId(reader_data.reader->file.path);
	vector<unique_ptr<Expression>> operands;
	operands.push_back(make_uniq<BoundReferenceExpression>(LogicalType::BIGINT, local_index.GetIndex()));
	operands.push_back(make_uniq<BoundConstantExpression>(Value::BIGINT(first_row_id)));
	return make_uniq<BoundFunctionExpression>(LogicalType::BIGINT,
	                                          AddFunction::GetFunction(LogicalType::BIGINT, LogicalType::BIGINT),
	                                          std::move(operands), nullptr);
}

// Throws where function_info is unset; callers that can work without it test function_info
// themselves first.
TolvaneScanInfo &TolvaneMultiFileReader::ScanInfo() const {
	if (!function_info) {
		throw InternalException("tolvane_scan: TableFunction::function_info not set; expected a TolvaneScanInfo.");
	}
	return function_info->Cast<TolvaneScanInfo>();
}

shared_ptr<MultiFileList> TolvaneMultiFileReader::ProtectedRelationPath(ClientContext &context,
                                                                        TolvaneScanInfo &scan_info) {
	// Setting the flag makes TolvaneScanRouteOf answer with a service route from now on. What the
	// file system keeps for this table is dropped too, and the list returned has snapshot id 0 and
	// no files, so nothing is left here to open locally.
	scan_info.relation_protected = true;
	TolvaneFileSystem::ForgetTableEverywhere(context, scan_info.session, scan_info.catalog_id, scan_info.schema_id,
	                                         scan_info.table_id);
	TolvaneNoteRefusedRelation(context);
	scan_state = make_shared_ptr<TolvaneScanState>();
	return make_shared_ptr<TolvaneMultiFileList>(context, function_info, scan_state, 0, TolvaneFileSelection(),
	                                             vector<TolvaneFileEntry>(), scan_info.session.insecure);
}

// Ignores the given paths: the files come from the table's snapshot. Sources are tried in order:
// the snapshot this statement already used, the session's copy if the plan will not run, then the
// service. A protected table leaves early through ProtectedRelationPath; otherwise a new scan
// state is filled and wrapped in the returned list.
shared_ptr<MultiFileList> TolvaneMultiFileReader::CreateFileList(ClientContext &context, const vector<string> &paths,
                                                                 const FileGlobInput &glob_input) {
	auto &scan_info = ScanInfo();
	TolvaneInterruptScope interrupt_scope(context);
	if (scan_info.table_entry) {
		scan_info.table_entry->MarkRead(context);
	}
	auto &session = scan_info.session;
	auto &snapshots = TolvaneScanCaches::Of(session).snapshots;
	// Tested before any snapshot is looked up or requested, as this kind of scan goes to the
	// service regardless of what a snapshot would say.
	if (scan_info.view_stand_in) {
		return ProtectedRelationPath(context, scan_info);
	}
	auto cached = snapshots.Get(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id);
	// Every scan of the table in one statement reads the snapshot its first scan was given.
	TolvaneSessionTableKey statement_key {&session, scan_info.catalog_id, scan_info.schema_id, scan_info.table_id};
	auto remembered = TolvaneStatementSnapshotOf(context, statement_key);
	if (!remembered && cached && TolvanePlansOnly(context)) {
		// A plan that never runs reads no rows: the snapshot the session holds tells what it would read.
		remembered = TolvaneStatementSnapshot {cached->snapshot, cached->etag};
	}
	TolvaneRestClient client(session);
	TolvaneFirstReadTable first_read {statement_key, TolvaneTableNameOf(scan_info)};
	// The service reads the table, as it is now, when its catalog executes on the service or a row-level policy
	// protects it.
	if (remembered && (remembered->relation_protected ||
	                   (scan_info.table_entry && scan_info.table_entry->LocalExecutionDisabled(context)))) {
		TolvaneRefuseMovedSinceFirstRead(context, client, first_read);
	}
	// A remembered snapshot is dressed as an answer, so the code below treats it like one just
	// received and no request is sent. Otherwise the cached etag makes the request conditional,
	// and an unchanged table need not have its snapshot sent again; an empty etag asks
	// unconditionally.
	auto answer = remembered ? TolvaneSnapshotAnswer {false, false, remembered->relation_protected,
	                                                  remembered->snapshot, remembered->etag}
	                         : client.GetSnapshot(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id,
	                                              cached ? cached->etag : string());
	if (answer.relation_protected) {
		// Checked before the first read is remembered, so a scan that fails on stale columns
		// leaves no such record. A column-restricted principal is exempt here, as in the snapshot
		// check further down.
		if (!scan_info.column_restricted_for_principal) {
			CheckProtectedTableColumns(scan_info);
		}
		TolvaneRememberProtectedFirstRead(context, client, first_read);
		return ProtectedRelationPath(context, scan_info);
	}
	if (answer.not_found) {
		ThrowTableDropped(scan_info);
	}
	TolvaneSnapshot snapshot;
	string etag;
	if (answer.not_modified) {
		// Only a conditional request may be answered "not modified"; without a cached snapshot there is nothing to
		// keep, and reading it as an empty table would be wrong.
		if (!cached) {
			throw IOException("Tolvane GET snapshot of table \"%s\" answered 304 Not Modified to a request without "
			                  "If-None-Match",
			                  TolvaneTableNameOf(scan_info));
		}
		// Moved: of the cached copy only its snapshot id is read below.
		snapshot = std::move(cached->snapshot);
		etag = cached->etag;
	} else {
		// The cache is filled before the moves below empty the answer.
		snapshots.Put(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, answer.snapshot, answer.etag);
		snapshot = std::move(answer.snapshot);
		etag = std::move(answer.etag);
	}
	// From here on, later scans of the same table in this statement find this snapshot and skip
	// the request. Without it, a self-join could read two different states of the table.
	if (!remembered) {
		TolvaneRememberStatementSnapshot(context, statement_key, TolvaneStatementSnapshot {snapshot, etag});
	}
	auto route = TolvaneScanRouteOf(context, scan_info);
	if (route == TolvaneScanRoute::LOCAL && !TolvaneExternalAccessAllowed(context)) {
		// The engine would refuse to open the first file, under a name of this client's own.
		throw PermissionException("Tolvane table \"%s\" cannot be read here: its files are read from object "
		                          "storage, which enable_external_access = false forbids",
		                          TolvaneTableNameOf(scan_info));
	}
	if (TagSaysFilesWithheld(etag) && route == TolvaneScanRoute::LOCAL) {
		throw InvalidInputException(
		    "Tolvane table \"" + TolvaneTableNameOf(scan_info) +
		    "\": this account's policy no longer permits clients to read object storage directly, so the server "
		    "returned no files for it. The policy is read once at ATTACH, so it changed since this one -- re-ATTACH "
		    "and the plugin will route statements to the server instead, or SET tolvane_disable_local_execution = "
		    "true for this session. (Refusing rather than returning the zero rows the empty file list would otherwise "
		    "produce.)");
	}
	// The check is skipped if either side states no column names, because an absent list proves no
	// drift.
	if (!scan_info.column_restricted_for_principal && !snapshot.column_names.empty() &&
	    !scan_info.column_names.empty() && !SameColumnNames(scan_info.column_names, snapshot.column_names)) {
		ThrowStaleCatalog(scan_info, COLUMNS_DRIFTED);
	}
	// A new state replaces the one from any earlier call on this reader, so file lists, offsets
	// and learned types of two snapshots are not mixed.
	scan_state = make_shared_ptr<TolvaneScanState>();
	vector<TolvaneFileEntry> delete_files;
	// A snapshot without a manifest lists its files itself. One with a manifest costs a fetch and
	// a decode, which is spent only when this client reads the files; on a service route the
	// state's file list is left as it was created.
	if (!snapshot.has_manifest) {
		scan_state->statistics =
		    snapshots.StatisticsOf(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, snapshot, etag);
		scan_state->files = scan_state->statistics->SharedFiles();
		delete_files = std::move(snapshot.delete_files);
	} else if (route == TolvaneScanRoute::LOCAL) {
		// The manifest's entries, and their typed statistics, are shared with the session's cache, not copied.
		auto manifest = ManifestOf(scan_info, snapshot);
		// Points at the manifest's file list while sharing ownership of the manifest as a whole,
		// so the list stays valid even if the session's cache lets the manifest go.
		scan_state->files = shared_ptr<const TolvaneFileList>(manifest, &manifest->data_files);
		scan_state->statistics = TolvaneScanCaches::Of(session).manifests.StatisticsOf(
		    scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, manifest);
		delete_files = manifest->delete_files;
	}
	scan_state->snapshot_id = snapshot.snapshot_id;
	// Stored types describe the files of one snapshot, so they are reused only when the ids agree.
	// That spares this scan from opening a data file just to learn them, and lets
	// GetColumnStatistics answer before any file is read.
	if (cached && cached->snapshot.snapshot_id == snapshot.snapshot_id && cached->stored_types) {
		scan_state->stored_types = cached->stored_types;
		snapshots.PutStoredTypes(scan_info.catalog_id, scan_info.schema_id, scan_info.table_id, snapshot.snapshot_id,
		                         cached->stored_types);
	}
	return make_shared_ptr<TolvaneMultiFileList>(context, function_info, scan_state, snapshot.snapshot_id,
	                                             TolvaneFileSelection(scan_state->files), delete_files,
	                                             session.insecure);
}

// Returning false leaves the engine to derive the schema from the files. Returning true fixes the
// schema to the catalog's columns, which requires at least one name and exactly one type for each.
bool TolvaneMultiFileReader::Bind(MultiFileOptions &options, MultiFileList &files, vector<LogicalType> &return_types,
                                  vector<string> &names, MultiFileReaderBindData &bind_data) {
	if (!function_info) {
		return false;
	}
	auto &scan_info = function_info->Cast<TolvaneScanInfo>();
	if (scan_info.column_names.empty() || scan_info.column_names.size() != scan_info.column_types.size()) {
		return false;
	}
	// Also when some declared type is a guess: the engine binds the columns of the table entry, so the scan must
	// produce those, by name, whatever the first file holds.
	bind_data.schema.clear();
	// The schema, the returned types and the returned names must keep the same order, because the
	// engine addresses the columns by position across all three.
	for (idx_t i = 0; i < scan_info.column_names.size(); i++) {
		bind_data.schema.push_back(DeclaredColumn(scan_info.column_names[i], scan_info.column_types[i]));
	}
	return_types = scan_info.column_types;
	names = scan_info.column_names;
	return true;
}

// Runs once for each opened file. The type check comes before the learning of types, so a file
// that can't be converted throws without leaving its types behind in the scan or the session.
void TolvaneMultiFileReader::FinalizeBind(MultiFileReaderData &reader_data, const MultiFileOptions &file_options,
                                          const MultiFileReaderBindData &options,
                                          const vector<MultiFileColumnDefinition> &global_columns,
                                          const vector<ColumnIndex> &global_column_ids, ClientContext &context,
                                          optional_ptr<MultiFileReaderGlobalState> global_state) {
	MultiFileReader::FinalizeBind(reader_data, file_options, options, global_columns, global_column_ids, context,
	                              global_state);
	if (!reader_data.reader) {
		throw InternalException("tolvane scan: FinalizeBind without a file reader");
	}
	VerifyDeclaredTypesAgainstFile(*reader_data.reader, global_columns, global_column_ids, context);
	if (scan_state && function_info) {
		vector<string> names;
		vector<LogicalType> types;
		ReaderColumns(*reader_data.reader, names, types);
		auto &info = ScanInfo();
		TolvaneLearnStoredTypes(*scan_state, info, names, types);
		// Only declared types marked as inexact are corrected from the file; exact ones stay, and
		// the file's values are converted to them instead.
		if (!info.declared_types_exact && !info.relation_protected && info.table_entry) {
			info.table_entry->ReconcileColumnTypes(names, types);
		}
	}
	InstallDeleteFilter(*reader_data.reader);
}

// Wraps the base mapping with two adjustments. Filters are rewritten beforehand because the base
// call maps them onto the file's columns; the treatment of instants follows it because it works on
// the reader data which that call fills in.
ReaderInitializeType TolvaneMultiFileReader::CreateMapping(
    ClientContext &context, MultiFileReaderData &reader_data, const vector<MultiFileColumnDefinition> &global_columns,
    const vector<ColumnIndex> &global_column_ids, optional_ptr<TableFilterSet> filters, MultiFileList &multi_file_list,
    const MultiFileReaderBindData &bind_data, const virtual_column_map_t &virtual_columns,
    MultiFileColumnMappingMode mapping_mode) {
	if (!reader_data.reader) {
		throw InternalException("tolvane scan: a column mapping without a file reader");
	}
	auto &reader = *reader_data.reader;
	auto in_declared_types = TolvaneFiltersInDeclaredTypes(reader, global_columns, global_column_ids, filters);
	auto initialized = MultiFileReader::CreateMapping(context, reader_data, global_columns, global_column_ids,
	                                                  in_declared_types ? in_declared_types.get() : filters,
	                                                  multi_file_list, bind_data, virtual_columns, mapping_mode);
	TolvaneConvertInstantsInUtc(reader, reader_data);
	return initialized;
}

// Turns the name a file was opened under into the object path that keys the row id and delete
// maps. An encoded identity carries the path itself; otherwise the URL is looked up, and an
// unknown name is returned as it is. Callers hold the scan state's lock, since path_by_url is read
// here.
string TolvaneMultiFileReader::ObjectPathOf(const string &opened) const {
	TolvaneFileSystem::Identity identity;
	if (TolvaneFileSystem::DecodeIdentity(opened, identity)) {
		return identity.path;
	}
	auto entry = scan_state->path_by_url.find(opened);
	return entry != scan_state->path_by_url.end() ? entry->second : opened;
}

int64_t TolvaneMultiFileReader::FirstRowId(const string &opened) const {
	if (!scan_state) {
		throw InternalException("tolvane scan: a row id asked for without a scan state");
	}
	lock_guard<mutex> guard(scan_state->lock);
	// Counted on first demand, so queries that do not ask for row ids skip the work. It happens
	// under the lock, which keeps parallel readers from building the map twice or reading it half
	// filled.
	if (!scan_state->first_row_ids) {
		scan_state->first_row_ids = CountFirstRowIds(*scan_state->files);
	}
	auto first = scan_state->first_row_ids->find(ObjectPathOf(opened));
	// Reached for every file when some count was not stated, because the map is then empty, and
	// also for a path the snapshot does not list. Throwing here is what keeps made-up ids out of a
	// result.
	if (first == scan_state->first_row_ids->end()) {
		throw TolvaneRefusal("Tolvane table \"%s\": its rowid numbers the rows of its snapshot by the row counts "
		                     "of its data files, and the server states none for some of them, so the row ids "
		                     "would not be the table's. Refusing to answer them.",
		                     TolvaneTableNameOf(ScanInfo()));
	}
	return first->second;
}

// Attaches to the reader the positions deleted from its file. Most of the cost is avoided by
// leaving the reader without a filter when the scan has no deletes, the file has none, or its set
// of rows is empty.
void TolvaneMultiFileReader::InstallDeleteFilter(BaseFileReader &reader) const {
	if (!scan_state) {
		return;
	}
	lock_guard<mutex> guard(scan_state->lock);
	if (scan_state->deletes_by_file.empty()) {
		return;
	}
	auto deletes = scan_state->deletes_by_file.find(ObjectPathOf(reader.file.path));
	if (deletes != scan_state->deletes_by_file.end() && !deletes->second->deleted_rows.empty()) {
		reader.deletion_filter = make_uniq<TolvaneDeleteFilter>(deletes->second);
	}
}

// Compares the types of the columns the query reads with those in the file, once per opened file.
// A harmless difference passes, a convertible one is warned about once per combination, and an
// inconvertible one stops the scan.
void TolvaneMultiFileReader::VerifyDeclaredTypesAgainstFile(BaseFileReader &reader,
                                                            const vector<MultiFileColumnDefinition> &global_columns,
                                                            const vector<ColumnIndex> &global_column_ids,
                                                            ClientContext &context) {
	case_insensitive_map_t<LogicalType> file_types;
	for (auto &column : reader.GetColumns()) {
		file_types.emplace(column.name, column.type);
	}
	for (auto &column_index : global_column_ids) {
		auto global_index = column_index.GetPrimaryIndex();
		// Also passes over virtual columns such as the row id, whose ids lie far above the number
		// of table columns.
		if (global_index >= global_columns.size()) {
			continue;
		}
		auto &expected = global_columns[global_index];
		auto file_type = file_types.find(expected.name);
		// A column the file lacks is no mismatch: it is filled from the NULL default set by
		// DeclaredColumn.
		if (file_type == file_types.end() || CompatibleWithoutWarning(expected.type, file_type->second)) {
			continue;
		}
		// A guessed type that the file's replaces is warned about by the reconciliation of the entry.
		bool guessed = function_info && !ScanInfo().declared_types_exact;
		auto expected_text = expected.type.ToString();
		auto file_text = file_type->second.ToString();
		// The key holds no file name, so a thousand files storing a DECIMAL(10,2) column price as
		// DOUBLE share the key price|DECIMAL(10,2)|DOUBLE and cause one warning.
		auto key = StringUtil::Format("%s|%s|%s", expected.name, expected_text, file_text);
		{
			lock_guard<mutex> guard(type_mismatch_log->lock);
			// A key enters the log only after its cast was found, so a known key needs no second
			// lookup. The lock is released before HasCast and taken again for the insert.
			if (type_mismatch_log->reported.count(key)) {
				continue;
			}
		}
		if (!HasCast(context, file_type->second, expected.type)) {
			throw InvalidInputException("Tolvane column \"%s\": the scan expects %s but this Parquet file stores %s, "
			                            "and there is no conversion between them. Refusing to scan rather than return "
			                            "wrong values \xE2\x80\x94 the table's metadata and its data files have "
			                            "drifted apart.",
			                            expected.name, expected_text, file_text);
		}
		auto warning = StringUtil::Format(
		    "column \"%s\": the scan expects %s but this Parquet file stores %s; converting the file's values to %s. "
		    "The expected type is the server's when it sends one, otherwise the first data file's \xE2\x80\x94 if "
		    "this is not what you expect, the table's metadata and its data files have drifted apart.",
		    expected.name, expected_text, file_text, expected_text);
		lock_guard<mutex> guard(type_mismatch_log->lock);
		// Two threads can both pass the earlier check; the insert succeeds for just one of them,
		// and that one warns. A guessed type's key is recorded as well, so later files skip the
		// check even though no warning is emitted.
		if (type_mismatch_log->reported.insert(key).second && !guessed) {
			EmitTolvaneWarning(warning);
		}
	}
}

// Null means that nothing is known, and the optimizer then assumes nothing about the column.
// Statistics are given only once the stored types are known and comparable with the declared type,
// because bounds taken in another type could make the optimizer discard rows that match.
unique_ptr<BaseStatistics> TolvaneMultiFileReader::GetColumnStatistics(column_t column_index) const {
	if (!function_info || !scan_state || scan_state->files->empty()) {
		return nullptr;
	}
	auto &info = ScanInfo();
	if (column_index >= info.column_names.size() || column_index >= info.column_types.size()) {
		return nullptr;
	}
	auto stored_types = TolvaneKnownStoredTypes(*scan_state);
	auto &name = info.column_names[column_index];
	auto &type = info.column_types[column_index];
	if (!stored_types || !TolvaneStatisticsComparable(type, *stored_types, name)) {
		return nullptr;
	}
	// Merges over the complete file list of the snapshot, so the result does not depend on files
	// dropped by a filter.
	return scan_state->statistics->Merged(name, type);
}

// Returns a narrowed list, or null to keep the list as it is. Files are tested against the filters
// by their statistics alone; the filters are not removed, so rows in the remaining files are still
// checked by the engine.
unique_ptr<MultiFileList> TolvaneMultiFileReader::ComplexFilterPushdown(ClientContext &context, MultiFileList &files,
                                                                        const MultiFileOptions &options,
                                                                        MultiFilePushdownInfo &info,
                                                                        vector<unique_ptr<Expression>> &filters) {
	auto list = dynamic_cast<TolvaneMultiFileList *>(&files);
	// Noted before the early return below, so that the list knows of the filters even when it has
	// no files to drop.
	if (list && !filters.empty()) {
		list->NoteFiltersOffered();
	}
	if (filters.empty() || !list || list->DataFiles().empty()) {
		return nullptr;
	}
	TolvaneColumnTypes declared;
	if (function_info) {
		declared = TolvaneColumnTypesOf(ScanInfo().column_names, ScanInfo().column_types);
	}
	auto &data_files = list->DataFiles();
	auto kept_under = [&](const TolvaneColumnTypes &comparable, string &description) {
		return TolvaneFilesPassingFilters(context, data_files, list->Statistics(), comparable, info, filters,
		                                  description);
	};
	// Once the stored types are known one pass decides; before, a file is dropped only after they were read.
	auto known = list->Route() == TolvaneScanRoute::LOCAL ? list->KnownStoredTypes() : nullptr;
	string description;
	// Without known stored types the declared ones are tried first, as if the files agreed with
	// them. If that pass drops nothing, the answer is settled without opening a file.
	auto kept = kept_under(known ? TolvaneComparableTypes(declared, *known) : declared, description);
	if (kept.size() != data_files.size() && !known) {
		if (list->Route() != TolvaneScanRoute::LOCAL) {
			return nullptr;
		}
		// Before a file is dropped, its statistics must be known to be in the types compared.
		auto stored_types = list->StoredTypes(kept);
		// The second pass replaces the first one's result. Say 3 of 10 files were kept under the
		// declared types, but the filtered column turns out to be stored in a type that can't be
		// compared: all 10 are kept again and null is returned.
		kept = kept_under(TolvaneComparableTypes(declared, *stored_types), description);
	}
	if (!description.empty()) {
		info.extra_info.file_filters = description;
		// The total is set by the first pushdown only. If a first one narrows 100 files to 20 and
		// a later one 20 to 5, the plan shows 5 of 100 rather than 5 of 20.
		if (!info.extra_info.total_files.IsValid()) {
			info.extra_info.total_files = data_files.size();
		}
		info.extra_info.filtered_files = kept.size();
	}
	return kept.size() == data_files.size() ? nullptr : list->Narrowed(kept);
}

unique_ptr<MultiFileReaderGlobalState>
TolvaneMultiFileReader::InitializeGlobalState(ClientContext &context, const MultiFileOptions &file_options,
                                              const MultiFileReaderBindData &bind_data, const MultiFileList &file_list,
                                              const vector<MultiFileColumnDefinition> &global_columns,
                                              const vector<ColumnIndex> &global_column_ids) {
	// Noted here because the engine creates the global state when a scan starts to run; a plan
	// that is only bound or explained does not get this far.
	TolvaneScanStarts::Get(context).NoteStart();
	return MultiFileReader::InitializeGlobalState(context, file_options, bind_data, file_list, global_columns,
	                                              global_column_ids);
}

shared_ptr<BaseFileReader> TolvaneMultiFileReader::CreateReader(ClientContext &context,
                                                                GlobalTableFunctionState &gstate,
                                                                const OpenFileInfo &file, idx_t file_idx,
                                                                const MultiFileBindData &bind_data) {
	try {
		return MultiFileReader::CreateReader(context, gstate, file, file_idx, bind_data);
	} catch (std::exception &error) {
		// Expected to throw in every case, as the handler has no reader to return. Passing the
		// failure through here lets an error from opening a file be restated in Tolvane's terms.
		TolvaneRethrowOpenFailed(error);
	}
}

// Gives a file one more chance to be skipped, now with the table filters present at run time and
// the types read from the file itself. A file that survives goes on to the base class with its
// filters rewritten to the declared types where needed.
ReaderInitializeType TolvaneMultiFileReader::InitializeReader(MultiFileReaderData &reader_data,
                                                              const MultiFileBindData &bind_data,
                                                              const vector<MultiFileColumnDefinition> &global_columns,
                                                              const vector<ColumnIndex> &global_column_ids,
                                                              optional_ptr<TableFilterSet> table_filters,
                                                              ClientContext &context, MultiFileGlobalState &gstate) {
	auto list = dynamic_cast<const TolvaneMultiFileList *>(&gstate.file_list);
	auto &reader = reader_data.reader;
	// Each part of this condition is needed by the pruning below: filters to test, an opened
	// reader, and an index that falls within this list's files. If one is missing, the file is
	// simply read.
	if (table_filters && !table_filters->filters.empty() && reader && reader->file_list_idx.IsValid() && list &&
	    reader->file_list_idx.GetIndex() < list->DataFiles().size()) {
		auto index = reader->file_list_idx.GetIndex();
		// Table filters are keyed by position in the scan's column list, so the pruner needs this
		// translation from positions to table columns.
		vector<column_t> column_ids;
		for (auto &column : global_column_ids) {
			column_ids.push_back(column.GetPrimaryIndex());
		}
		vector<string> names;
		vector<LogicalType> types;
		ReaderColumns(*reader, names, types);
		auto stored_types = TolvaneColumnTypesOf(names, types);
		if (list->DataFiles().HasColumnStats(index) &&
		    TolvaneTableFilterPruner(list->Statistics(), bind_data.names,
		                             TolvaneComparableTypes(bind_data.names, bind_data.types, stored_types), column_ids,
		                             *table_filters)
		        .Excluded(list->DataFiles().Position(index))) {
			return ReaderInitializeType::SKIP_READING_FILE;
		}
	}
	// The rewrite depends on how this particular file stores its columns, so it is made per file.
	// The local pointer keeps the new set alive during the base call, and null falls back to the
	// engine's own filters.
	auto declared_filters = table_filters && reader
	                            ? FiltersInDeclaredTypes(*reader, global_columns, global_column_ids, *table_filters)
	                            : nullptr;
	return MultiFileReader::InitializeReader(reader_data, bind_data, global_columns, global_column_ids,
	                                         declared_filters ? declared_filters.get() : table_filters, context,
	                                         gstate);
}

} // namespace duckdb
