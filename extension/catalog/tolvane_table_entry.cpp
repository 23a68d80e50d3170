#include "catalog/tolvane_table_entry.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_catalog_hooks.hpp"
#include "catalog/tolvane_schema_entry.hpp"
#include "catalog/tolvane_table_set.hpp"
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "scan/tolvane_multi_file_reader.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/common/multi_file/multi_file_states.hpp"
#include "duckdb/common/serializer/serializer.hpp"

#include "duckdb/catalog/catalog_entry/table_function_catalog_entry.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/storage/table_storage_info.hpp"

namespace duckdb {

namespace {

// The name of every scan of a service table, under which the engine's plan copies look the scan up.
constexpr const char *SCAN_FUNCTION_NAME = "tolvane_scan";

// The cardinality the cached snapshot states, if it states one; never asks the service.
optional_idx CachedCardinality(const TolvaneSnapshot &snapshot) {
	if (snapshot.row_count_estimate > 0) {
		return optional_idx(NumericCast<idx_t>(snapshot.row_count_estimate));
	}
	idx_t total = 0;
	for (auto &file : snapshot.data_files) {
		if (file.record_count <= 0) {
			return optional_idx();
		}
		total += NumericCast<idx_t>(file.record_count);
	}
	return optional_idx(total);
}

unique_ptr<BaseStatistics> ScanStatistics(ClientContext &context, const FunctionData *bind_data,
                                          column_t column_index) {
	auto multi_file_data = dynamic_cast<const MultiFileBindData *>(bind_data);
	if (!multi_file_data || !multi_file_data->multi_file_reader) {
		return nullptr;
	}
	return multi_file_data->multi_file_reader->Cast<TolvaneMultiFileReader>().GetColumnStatistics(column_index);
}

// Scans of a service table name the table behind them, so that the engine's lookups of it reach the entry.
BindInfo ScanBindInfo(const optional_ptr<FunctionData> bind_data) {
	auto scan_info = TolvaneScanInfoOf(bind_data.get());
	if (scan_info && scan_info->table_entry) {
		// The entry made the scan info with itself.
		return BindInfo(static_cast<TolvaneTableEntry &>(*scan_info->table_entry));
	}
	return BindInfo(ScanType::EXTERNAL);
}

const TolvaneMultiFileList *ScannedFileList(const FunctionData *bind_data) {
	auto multi_file_data = dynamic_cast<const MultiFileBindData *>(bind_data);
	return multi_file_data ? dynamic_cast<const TolvaneMultiFileList *>(multi_file_data->file_list.get()) : nullptr;
}

vector<PartitionStatistics> ScanPartitionStats(ClientContext &context, GetPartitionStatsInput &input) {
	auto list = ScannedFileList(input.bind_data.get());
	return list ? list->GetPartitionStats() : vector<PartitionStatistics>();
}

// The host scan's own virtual columns, plus the row id unless the host offers one already.
virtual_column_map_t ScanVirtualColumns(ClientContext &context, optional_ptr<FunctionData> bind_data) {
	virtual_column_map_t columns;
	auto scan_info = TolvaneScanInfoOf(bind_data.get());
	if (scan_info && scan_info->host_get_virtual_columns) {
		columns = scan_info->host_get_virtual_columns(context, bind_data);
	}
	columns.emplace(COLUMN_IDENTIFIER_ROW_ID, TableColumn("rowid", LogicalType::BIGINT));
	if (bind_data) {
		auto multi_file_data = dynamic_cast<MultiFileBindData *>(bind_data.get());
		if (multi_file_data) {
			multi_file_data->virtual_columns = columns;
		}
	}
	return columns;
}

// The engine gives the scan of a single file as many threads as the row groups it found in the file at bind, and
// this scan's bind opens no file: a table of one file would be read on one thread. The file list counts them from
// the file's rows instead.
unique_ptr<GlobalTableFunctionState> ScanInitGlobal(ClientContext &context, TableFunctionInitInput &input) {
	auto scan_info = TolvaneScanInfoOf(input.bind_data);
	if (!scan_info || !scan_info->host_init_global) {
		throw InternalException("tolvane scan: initialised without the host scan's initialisation");
	}
	auto state = scan_info->host_init_global(context, input);
	auto engine_threads = NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads());
	auto files = dynamic_cast<const TolvaneMultiFileList *>(input.bind_data->Cast<MultiFileBindData>().file_list.get());
	state->Cast<MultiFileGlobalState>().max_threads = files ? files->ScanThreads(engine_threads) : engine_threads;
	return state;
}

// The engine finds repeated subplans by comparing their serialized forms. A local scan writes what makes its rows:
// the table, the snapshot and the files of it that it reads (its columns and filters are the plan's own), so that
// two scans of the same files share their work, and scans of two tables never do, whatever their columns. A scan
// the service executes writes nothing: its routing is not in any form the engine could share or copy.
void SerializeScanIdentity(Serializer &serializer, const optional_ptr<FunctionData> bind_data,
                           const TableFunction &function) {
	auto scan_info = TolvaneScanInfoOf(bind_data.get());
	auto list = ScannedFileList(bind_data.get());
	if (!scan_info || !scan_info->table_entry || !list || list->Route() != TolvaneScanRoute::LOCAL) {
		throw NotImplementedException("tolvane scan: a scan that the service executes cannot be serialized");
	}
	// The entry made the scan info with itself.
	auto &entry = static_cast<TolvaneTableEntry &>(*scan_info->table_entry);
	auto &files = list->DataFiles();
	serializer.WriteProperty(100, "database", entry.ParentCatalog().GetName());
	serializer.WriteProperty(101, "catalog_id", scan_info->catalog_id);
	serializer.WriteProperty(102, "schema_id", scan_info->schema_id);
	serializer.WriteProperty(103, "table_id", scan_info->table_id);
	serializer.WriteProperty(104, "snapshot_id", list->SnapshotId());
	serializer.WriteProperty(105, "every_file", files.IsEveryFile());
	if (!files.IsEveryFile()) {
		serializer.WriteList(106, "file_positions", files.size(),
		                     [&](Serializer::List &positions, idx_t i) { positions.WriteElement(files.Position(i)); });
	}
}

// Read back, the form would make a scan without the routing, the deletes and the signing. Refusing keeps the
// engine's plan copies (CTE inlining, plan verification) to the original plan, as they do for any operator that
// cannot be copied.
unique_ptr<FunctionData> RefuseScanDeserialize(Deserializer &deserializer, TableFunction &function) {
	throw NotImplementedException("tolvane scan: a scan of a service table cannot be deserialized");
}

unique_ptr<FunctionData> RefuseScanByName(ClientContext &context, TableFunctionBindInput &input,
                                          vector<LogicalType> &return_types, vector<string> &names) {
	throw TolvaneRefusal("%s reads the tables of an attached tolvane catalog and cannot be called by name: "
	                     "name the table instead (SELECT * FROM catalog.schema.table)",
	                     SCAN_FUNCTION_NAME);
}

} // namespace

TolvaneTableEntry::TolvaneTableEntry(TolvaneCatalog &catalog, TolvaneSchemaEntry &schema, CreateTableInfo &info,
                                     int64_t catalog_id, int64_t schema_id, int64_t table_id, bool declared_types_exact,
                                     bool column_restricted_for_principal, bool view_stand_in)
    : TableCatalogEntry(catalog, schema, info), catalog_id(catalog_id), schema_id(schema_id), table_id(table_id),
      declared_types_exact(declared_types_exact), column_restricted_for_principal(column_restricted_for_principal),
      view_stand_in(view_stand_in) {
}

TolvaneTableEntry::~TolvaneTableEntry() {
}

unique_ptr<BaseStatistics> TolvaneTableEntry::GetStatistics(ClientContext &context, column_t column_id) {
	// Column statistics come through the scan function's statistics callback.
	return nullptr;
}

void TolvaneTableEntry::DeclaredColumns(vector<string> &names, vector<LogicalType> &types) const {
	names.clear();
	types.clear();
	for (auto &column : columns.Logical()) {
		names.push_back(column.Name());
		types.push_back(column.Type());
	}
}

TableFunction TolvaneTableEntry::GetScanFunction(ClientContext &context, unique_ptr<FunctionData> &bind_data) {
	auto scan = TolvaneHostParquetScan(context, "tolvane scan: the parquet extension is required but is not loaded. "
	                                            "Run INSTALL parquet; LOAD parquet; before querying tolvane tables.");
	auto &catalog = ParentCatalog().Cast<TolvaneCatalog>();
	scan.name = SCAN_FUNCTION_NAME;
	scan.get_multi_file_reader = TolvaneMultiFileReader::CreateInstance;
	if (view_stand_in || catalog.LocalExecutionDisabled(context)) {
		scan.late_materialization = false;
	}
	scan.statistics = ScanStatistics;
	scan.get_bind_info = ScanBindInfo;
	scan.get_partition_stats = ScanPartitionStats;
	scan.serialize = SerializeScanIdentity;
	scan.deserialize = RefuseScanDeserialize;
	auto host_get_virtual_columns = scan.get_virtual_columns;
	scan.get_virtual_columns = ScanVirtualColumns;
	auto host_init_global = scan.init_global;
	scan.init_global = ScanInitGlobal;

	vector<string> names;
	vector<LogicalType> types;
	DeclaredColumns(names, types);
	auto info = make_shared_ptr<TolvaneScanInfo>(catalog.Session(), *this);
	info->catalog_id = catalog_id;
	info->schema_id = schema_id;
	info->table_id = table_id;
	info->column_names = std::move(names);
	info->column_types = std::move(types);
	info->host_get_virtual_columns = host_get_virtual_columns;
	info->host_init_global = host_init_global;
	info->declared_types_exact = declared_types_exact;
	info->column_restricted_for_principal = column_restricted_for_principal;
	info->view_stand_in = view_stand_in;
	scan.function_info = info;

	// The placeholder path is never opened: the reader's file list comes from the service.
	vector<LogicalType> bound_types;
	vector<string> bound_names;
	bind_data = TolvaneBindParquetScan(context, scan, "tolvane://internal/scan",
	                                   {{"can_have_nan", Value::BOOLEAN(true)}}, bound_names, bound_types);

	if (info->relation_protected) {
		scan.late_materialization = false;
	}
	if (TolvaneScanRouteOf(context, *info) == TolvaneScanRoute::LOCAL) {
		bind_data = TolvaneAllowPlanReuse(std::move(bind_data));
	}
	return scan;
}

TableFunction TolvaneTableEntry::CatalogScanFunction() {
	TableFunction scan(SCAN_FUNCTION_NAME, {LogicalType::VARCHAR}, nullptr, RefuseScanByName);
	scan.serialize = SerializeScanIdentity;
	scan.deserialize = RefuseScanDeserialize;
	return scan;
}

TableStorageInfo TolvaneTableEntry::GetStorageInfo(ClientContext &context) {
	TableStorageInfo info;
	auto &session = ParentCatalog().Cast<TolvaneCatalog>().Session();
	auto cached = TolvaneScanCaches::Of(session).snapshots.Get(catalog_id, schema_id, table_id);
	if (cached) {
		info.cardinality = CachedCardinality(cached->snapshot);
	}
	return info;
}

const string &TolvaneTableEntry::ScannedName() const {
	return name;
}

bool TolvaneTableEntry::LocalExecutionDisabled(ClientContext &context) const {
	return ParentCatalog().Cast<TolvaneCatalog>().LocalExecutionDisabled(context);
}

void TolvaneTableEntry::MarkTablesStale() {
	ParentSchema().Cast<TolvaneSchemaEntry>().MarkTablesStale();
}

void TolvaneTableEntry::MarkRead(ClientContext &context) {
	auto &catalog = ParentCatalog().Cast<TolvaneCatalog>();
	catalog.Hooks().MarkQuery(context, catalog);
	catalog.Hooks().AskStatementSnapshots(context);
}

void TolvaneTableEntry::ReconcileColumnTypes(const vector<string> &file_names, const vector<LogicalType> &file_types) {
	if (file_names.size() != file_types.size()) {
		return;
	}
	lock_guard<mutex> guard(reconcile_lock);
	if (reconciled) {
		return;
	}
	reconciled = true;
	case_insensitive_map_t<LogicalType> file_type_by_name;
	for (idx_t i = 0; i < file_names.size(); i++) {
		file_type_by_name[file_names[i]] = file_types[i];
	}
	auto info = GetInfo();
	auto &table_info = info->Cast<CreateTableInfo>();
	bool changed = false;
	for (auto &column : table_info.columns.Logical()) {
		auto file_type = file_type_by_name.find(column.Name());
		if (file_type == file_type_by_name.end() || file_type->second == column.Type()) {
			continue;
		}
		EmitTolvaneWarning(StringUtil::Format(
		    "column \"%s.%s\" is typed %s by the catalog but %s in the Parquet file; using the file's type. The "
		    "server sent a parameter-less type_name with no precision/scale \xE2\x80\x94 upgrade the backend so "
		    "/tables "
		    "returns a full `data_type` for this column.",
		    name, column.Name(), column.Type().ToString(), file_type->second.ToString()));
		table_info.columns.GetColumnMutable(column.Logical()).SetType(file_type->second);
		changed = true;
	}
	if (!changed) {
		return;
	}
	auto &schema_entry = ParentSchema().Cast<TolvaneSchemaEntry>();
	auto replacement = make_uniq<TolvaneTableEntry>(ParentCatalog().Cast<TolvaneCatalog>(), schema_entry, table_info,
	                                                catalog_id, schema_id, table_id, declared_types_exact,
	                                                column_restricted_for_principal, view_stand_in);
	replacement->reconciled = true;
	// Only in the place of this entry: a reload may have put a newer one there meanwhile.
	schema_entry.Tables().ReplaceEntry(name, *this, std::move(replacement));
}

TolvaneTableEntry &TolvaneTableEntry::AsWriteTarget(TableCatalogEntry &table) {
	auto &entry = table.Cast<TolvaneTableEntry>();
	if (entry.view_stand_in) {
		throw BinderException("\"%s\" is a view, and a view cannot be written to", entry.name);
	}
	return entry;
}

} // namespace duckdb
