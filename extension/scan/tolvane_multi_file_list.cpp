#include "scan/tolvane_multi_file_reader.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "scan/tolvane_file_system.hpp"
#include "scan/tolvane_positional_deletes.hpp"
#include "scan/tolvane_scan_caches.hpp"
#include "scan/tolvane_scan_info.hpp"
#include "scan/tolvane_statement_reads.hpp"
#include "scan/tolvane_stats_pruning.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/open_file_info.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/storage/statistics/node_statistics.hpp"

namespace duckdb {

namespace {

constexpr int64_t DEFAULT_REUSE_MARGIN_SECONDS = 120;
constexpr int64_t DEFAULT_OPEN_MARGIN_SECONDS = 60;
constexpr int64_t DEFAULT_SIGN_FILES_BATCH = 900;
constexpr int64_t MAX_SIGN_FILES_BATCH = 1000000;

// A setting of this connection, or `fallback` when it is unset or NULL.
template <class T>
T SettingOr(ClientContext &context, const char *name, T fallback) {
	Value value;
	if (!context.TryGetCurrentSetting(name, value) || value.IsNull()) {
		return fallback;
	}
	return value.GetValue<T>();
}

bool FileCacheEnabled(ClientContext &context) {
	return !SettingOr<bool>(context, "tolvane_disable_file_cache", false);
}

int64_t SignFilesBatchSize(ClientContext &context) {
	auto batch = SettingOr<int64_t>(context, "tolvane_sign_files_batch_size", DEFAULT_SIGN_FILES_BATCH);
	return batch <= 0 ? DEFAULT_SIGN_FILES_BATCH : MinValue(batch, MAX_SIGN_FILES_BATCH);
}

TolvaneSignedUrlCache &SignedUrlCacheOf(TolvaneSession &session) {
	return TolvaneScanCaches::Of(session).signed_urls;
}

//! What the engine's views of a snapshot's data files share.
struct TolvanePartitionFiles {
	//! Owns the views: they live as long as the snapshot's statistics.
	TolvaneTypedStatistics &statistics;
	vector<string> column_names;
	vector<LogicalType> column_types;
	shared_ptr<const TolvaneColumnTypes> stored_types;
	bool min_max_exact;
};

class TolvanePartitionRowGroups;

//! The engine's view of one data file's statistics, for its partition-aware optimisations.
class TolvanePartitionRowGroup : public PartitionRowGroup {
public:
	TolvanePartitionRowGroup(TolvanePartitionRowGroups &all, idx_t position) : all(all), position(position) {
	}

	unique_ptr<BaseStatistics> GetColumnStatistics(const StorageIndex &storage_index) override;
	bool MinMaxIsExact(const BaseStatistics &stats, const StorageIndex &storage_index) override;

private:
	TolvanePartitionRowGroups &all;
	//! This group is the file at `position` of the snapshot.
	idx_t position;
};

//! The views of every data file of a snapshot in one allocation, with the files' ranges of each column looked up
//! once: a manifest may list a million files, and the engine asks for them whenever a statement aggregates a scan.
//! They are made once per snapshot and set of declared columns and kept with the snapshot's statistics.
class TolvanePartitionRowGroups {
public:
	explicit TolvanePartitionRowGroups(TolvanePartitionFiles shared_p) : shared(std::move(shared_p)) {
		auto count = shared.statistics.Files().size();
		groups.reserve(count);
		for (idx_t i = 0; i < count; i++) {
			groups.emplace_back(*this, i);
		}
	}

	//! The key of the views made for these columns and stored types.
	static string KeyOf(const TolvaneScanInfo &info, const shared_ptr<const TolvaneColumnTypes> &stored_types,
	                    bool min_max_exact) {
		auto key = std::to_string(reinterpret_cast<uintptr_t>(stored_types.get())) + (min_max_exact ? "|exact" : "|");
		for (idx_t i = 0; i < info.column_names.size() && i < info.column_types.size(); i++) {
			key += "|" + info.column_names[i] + ":" + info.column_types[i].ToString();
		}
		return key;
	}

	unique_ptr<BaseStatistics> ColumnStatistics(idx_t position, const StorageIndex &storage_index) {
		if (!storage_index.HasPrimaryIndex()) {
			return nullptr;
		}
		auto index = storage_index.GetPrimaryIndex();
		auto ranges = RangesOfColumn(index);
		if (!ranges) {
			return nullptr;
		}
		auto &files = shared.statistics.Files();
		return FileColumnStatistics(files, files.Column(shared.column_names[index]), *ranges, position,
		                            shared.column_types[index]);
	}

	TolvanePartitionFiles shared;
	vector<TolvanePartitionRowGroup> groups;

private:
	//! The files' ranges of the declared column, null when its statistics are not comparable.
	shared_ptr<const TolvaneTypedStatistics::Ranges> RangesOfColumn(idx_t index) {
		if (index >= shared.column_names.size() || index >= shared.column_types.size()) {
			return nullptr;
		}
		lock_guard<mutex> guard(lock);
		auto known = ranges_by_column.find(index);
		if (known != ranges_by_column.end()) {
			return known->second;
		}
		auto &name = shared.column_names[index];
		auto &type = shared.column_types[index];
		auto comparable = shared.stored_types && TolvaneStatisticsComparable(type, *shared.stored_types, name);
		auto ranges = comparable ? shared.statistics.RangesOf(name, type) : nullptr;
		ranges_by_column.emplace(index, ranges);
		return ranges;
	}

	mutex lock;
	unordered_map<idx_t, shared_ptr<const TolvaneTypedStatistics::Ranges>> ranges_by_column;
};

unique_ptr<BaseStatistics> TolvanePartitionRowGroup::GetColumnStatistics(const StorageIndex &storage_index) {
	return all.ColumnStatistics(position, storage_index);
}

bool TolvanePartitionRowGroup::MinMaxIsExact(const BaseStatistics &stats, const StorageIndex &storage_index) {
	return all.shared.min_max_exact;
}

//! The engine's view of a selection of data files as one partition. Without table filters the engine takes from a
//! scan's partitions only their total and each column's extremes over all of them, so the range of a column is the
//! merge of the files' ranges, and none when any one file's range is unknown, as any such file stops the engine.
class TolvaneMergedPartitionRowGroup : public PartitionRowGroup {
public:
	TolvaneMergedPartitionRowGroup(shared_ptr<TolvanePartitionRowGroups> all, TolvaneFileSelection files)
	    : all(std::move(all)), files(std::move(files)) {
	}

	unique_ptr<BaseStatistics> GetColumnStatistics(const StorageIndex &storage_index) override {
		unique_ptr<BaseStatistics> merged;
		for (idx_t i = 0; i < files.size(); i++) {
			auto file_stats = all->ColumnStatistics(files.Position(i), storage_index);
			if (!file_stats) {
				return nullptr;
			}
			if (merged) {
				merged->Merge(*file_stats);
			} else {
				merged = std::move(file_stats);
			}
		}
		return merged;
	}
	bool MinMaxIsExact(const BaseStatistics &stats, const StorageIndex &storage_index) override {
		return all->shared.min_max_exact;
	}

private:
	shared_ptr<TolvanePartitionRowGroups> all;
	TolvaneFileSelection files;
};

} // namespace

TolvaneSigningAhead::TolvaneSigningAhead(ClientContext &context)
    : file_cache(FileCacheEnabled(context)), batch_size(SignFilesBatchSize(context)),
      reuse_margin(
          SettingOr<int64_t>(context, "tolvane_signed_url_reuse_margin_seconds", DEFAULT_REUSE_MARGIN_SECONDS)) {
}

void TolvaneSigningAhead::Sign(ClientContext &context, TolvaneSession &session, int64_t catalog_id, int64_t schema_id,
                               int64_t table_id, const TolvaneSnapshot &snapshot) const {
	auto &files = snapshot.data_files;
	if (!file_cache || snapshot.has_manifest || !snapshot.delete_files.empty() || files.empty() ||
	    files.size() > NumericCast<idx_t>(batch_size)) {
		return;
	}
	vector<string> paths;
	for (auto &file : files) {
		paths.push_back(file.path);
	}
	auto &cache = SignedUrlCacheOf(session);
	auto live = cache.GetLive(catalog_id, schema_id, table_id, snapshot.snapshot_id, paths, reuse_margin);
	vector<string> to_sign;
	for (auto &path : paths) {
		if (!live.count(path)) {
			to_sign.push_back(path);
		}
	}
	if (to_sign.empty()) {
		return;
	}
	auto answer = TolvaneRestClient(session).SignFiles(catalog_id, schema_id, table_id, snapshot.snapshot_id, to_sign,
	                                                   NumericCast<idx_t>(batch_size), &context);
	unordered_map<string, TolvaneSignedFile> by_path;
	for (auto &signed_file : answer) {
		by_path.emplace(signed_file.path, std::move(signed_file));
	}
	vector<TolvaneSignedFile> collected;
	for (auto &path : to_sign) {
		auto signed_file = by_path.find(path);
		// The scan's pass refuses such an answer with its own message, naming what it lacks.
		if (signed_file == by_path.end() || signed_file->second.url.empty()) {
			return;
		}
		RequireHttpsUrl(signed_file->second.url, "data-file URL from /sign-files", session.insecure);
		collected.push_back(std::move(signed_file->second));
	}
	cache.PutSigned(catalog_id, schema_id, table_id, snapshot.snapshot_id, collected);
}

TolvaneMultiFileList::TolvaneMultiFileList(ClientContext &context, const shared_ptr<TableFunctionInfo> &scan_info,
                                           const shared_ptr<TolvaneScanState> &state, int64_t snapshot_id,
                                           TolvaneFileSelection data_files,
                                           const vector<TolvaneFileEntry> &delete_files, bool insecure)
    : context(context), scan_info(scan_info), state(state), snapshot_id(snapshot_id), data_files(std::move(data_files)),
      delete_files(delete_files), insecure(insecure), file_cache(FileCacheEnabled(context)),
      open_margin(SettingOr<int64_t>(context, "tolvane_signed_url_open_margin_seconds", DEFAULT_OPEN_MARGIN_SECONDS)) {
}

TolvaneScanInfo &TolvaneMultiFileList::ScanInfo() const {
	return scan_info->Cast<TolvaneScanInfo>();
}

void TolvaneMultiFileList::EnsureNotRouted() const {
	auto &info = ScanInfo();
	auto route = TolvaneScanRouteOf(context, info);
	if (route == TolvaneScanRoute::LOCAL) {
		return;
	}
	auto name = "\"" + TolvaneTableNameOf(info) + "\"";
	auto &config = DBConfig::GetConfig(context);
	bool routing_pass_off = !ClientConfig::GetConfig(context).enable_optimizer ||
	                        config.options.disabled_optimizers.count(OptimizerType::EXTENSION) > 0;
	bool protected_relation = route == TolvaneScanRoute::SERVICE_RELATION_PROTECTED;
	if (routing_pass_off && protected_relation) {
		throw TolvaneRefusal("A row-level policy protects " + name +
		                     " for your active role, so the server serves it only through SQL -- but the "
		                     "optimizer pass that routes tolvane scans to the server is disabled "
		                     "(enable_optimizer / disabled_optimizers). Re-enable the optimizer to read it.");
	}
	if (routing_pass_off) {
		throw TolvaneRefusal(
		    "tolvane_disable_local_execution is on for the catalog holding " + name +
		    ", but the optimizer pass that routes tolvane scans to the server is disabled (enable_optimizer / "
		    "disabled_optimizers), so the scan would read object storage -- which this mode forbids. Re-enable the "
		    "optimizer, or turn the mode off (a catalog whose storage cannot presign stays in it regardless).");
	}
	if (protected_relation) {
		throw InternalException("tolvane: a scan of " + name +
		                        ", which a row-level policy protects, reached execution; it should have been read "
		                        "through the server. This is a plugin bug -- please report it.");
	}
	throw InternalException("tolvane: a scan of " + name +
	                        " reached execution with tolvane_disable_local_execution on; it should have been routed "
	                        "to the server. This is a plugin bug -- please report it.");
}

vector<TolvaneSignedFile> TolvaneMultiFileList::Sign(const vector<string> &paths) const {
	auto &info = ScanInfo();
	TolvaneInterruptScope interrupt_scope(context);
	TolvaneRestClient client(info.session);
	try {
		return client.SignFiles(info.catalog_id, info.schema_id, info.table_id, snapshot_id, paths,
		                        NumericCast<idx_t>(SignFilesBatchSize(context)), &context);
	} catch (IOException &error) {
		// The table went away after this statement was bound: the same re-run as when the bind finds it gone.
		ErrorData data(error);
		auto status = data.ExtraInfo().find("tolvane_http_status");
		if (status != data.ExtraInfo().end() && status->second == "404") {
			info.session.ForgetTable(info.catalog_id, info.schema_id, info.table_id);
			ThrowTableDropped(info);
		}
		throw;
	}
}

// Signs every data file the scan state lacks a URL for (reusing URLs the session still holds), once per state.
void TolvaneMultiFileList::Materialize() const {
	auto &info = ScanInfo();
	auto &session = info.session;
	// A signing sent for the table before its bind leaves its URLs where the lookup below finds them.
	TolvaneAwaitSigningAhead(context, {&session, info.catalog_id, info.schema_id, info.table_id});
	lock_guard<mutex> guard(state->lock);
	vector<string> pending;
	for (idx_t i = 0; i < data_files.size(); i++) {
		auto path = data_files.Path(i);
		if (state->signed_by_path.find(path) == state->signed_by_path.end()) {
			pending.push_back(std::move(path));
		}
	}
	unordered_map<string, TolvaneSignedFile> live;
	if (file_cache && !pending.empty()) {
		auto margin =
		    SettingOr<int64_t>(context, "tolvane_signed_url_reuse_margin_seconds", DEFAULT_REUSE_MARGIN_SECONDS);
		live = SignedUrlCacheOf(session).GetLive(info.catalog_id, info.schema_id, info.table_id, snapshot_id, pending,
		                                         margin);
	}
	vector<string> to_sign;
	for (auto &path : pending) {
		auto reused = live.find(path);
		if (reused == live.end()) {
			to_sign.push_back(path);
			continue;
		}
		RequireHttpsUrl(reused->second.url, "reused data-file URL", insecure);
		NoteUrlOf(path, reused->second.url);
		state->signed_by_path.emplace(path, std::move(reused->second));
	}
	bool load_deletes = !state->deletes_loaded && !delete_files.empty();
	if (load_deletes) {
		for (auto &file : delete_files) {
			to_sign.push_back(file.path);
		}
	}
	if (to_sign.empty()) {
		return;
	}
	auto answer = Sign(to_sign);
	unordered_map<string, TolvaneSignedFile> by_path;
	for (auto &signed_file : answer) {
		by_path.emplace(signed_file.path, std::move(signed_file));
	}
	vector<TolvaneSignedFile> collected;
	for (auto &path : pending) {
		if (state->signed_by_path.count(path)) {
			continue;
		}
		auto signed_file = by_path.find(path);
		if (signed_file == by_path.end() || signed_file->second.url.empty()) {
			throw InvalidInputException(
			    "Tolvane path missing from /sign-files response: %s; refusing to drop it from scan", path);
		}
		RequireHttpsUrl(signed_file->second.url, "data-file URL from /sign-files", insecure);
		state->signed_by_path.emplace(path, signed_file->second);
		NoteUrlOf(path, signed_file->second.url);
		collected.push_back(signed_file->second);
	}
	if (file_cache && !collected.empty()) {
		TolvaneScanCaches::Of(session).signed_urls.PutSigned(info.catalog_id, info.schema_id, info.table_id,
		                                                     snapshot_id, collected);
	}
	if (load_deletes) {
		LoadDeletes(by_path, file_cache);
	}
}

// Reads every delete file of the snapshot into the scan state; called with the state's mutex held.
void TolvaneMultiFileList::LoadDeletes(const unordered_map<string, TolvaneSignedFile> &signed_by_path,
                                       bool file_cache) const {
	auto &info = ScanInfo();
	// Matched against every data file of the snapshot, not only those this (possibly pruned) list kept.
	vector<string> data_paths;
	for (idx_t i = 0; i < state->files->size(); i++) {
		data_paths.emplace_back(state->files->Path(i));
	}
	TolvaneDataFileNames data_file_names(data_paths);
	for (auto &file : delete_files) {
		auto signed_file = signed_by_path.find(file.path);
		if (signed_file == signed_by_path.end() || signed_file->second.url.empty()) {
			throw InvalidInputException(
			    "Tolvane delete-file path missing from /sign-files response: %s; refusing to read stale data",
			    file.path);
		}
		RequireHttpsUrl(signed_file->second.url, "delete-file URL from /sign-files", insecure);
		if (!file_cache) {
			state->presigned_cache_entries.Note(context, signed_file->second.url);
			TolvaneDeleteRowsByPath rows;
			try {
				rows = LoadDeleteVectorInto(context, signed_file->second.url);
			} catch (std::exception &error) {
				TolvaneRethrowOpenFailed(error);
			}
			TolvaneAssignDeletes(file.path, rows, data_file_names, state->deletes_by_file);
			continue;
		}
		SignedUrlCacheOf(info.session)
		    .PutSigned(info.catalog_id, info.schema_id, info.table_id, snapshot_id, {signed_file->second});
		auto stable_path = TolvaneFileSystem::EncodeStablePath(
		    {info.session.id, info.catalog_id, info.schema_id, info.table_id, snapshot_id, file.path});
		TolvaneAssignDeletes(file.path, LoadDeleteVectorInto(context, stable_path), data_file_names,
		                     state->deletes_by_file);
	}
	state->deletes_loaded = true;
}

void TolvaneMultiFileList::MaybeResignExpiring(idx_t i) const {
	if (i >= data_files.size() || !file_cache) {
		return;
	}
	auto margin = open_margin;
	auto now = TolvaneEpochSecondsNow();
	auto expiring = [&](const string &path) {
		auto signed_file = state->signed_by_path.find(path);
		return signed_file != state->signed_by_path.end() && signed_file->second.expires_at > 0 &&
		       signed_file->second.expires_at - now < margin;
	};
	auto &info = ScanInfo();
	vector<string> paths;
	unordered_set<string> collected;
	{
		lock_guard<mutex> guard(state->lock);
		if (state->resign_futile || !expiring(data_files.Path(i))) {
			return;
		}
		auto lifetime =
		    SignedUrlCacheOf(info.session).LifetimeSeconds(info.catalog_id, info.schema_id, info.table_id, snapshot_id);
		if (lifetime > 0 && lifetime < margin) {
			// Signing anew would give a URL as short-lived as this one: open with it as it is.
			state->resign_futile = true;
			EmitTolvaneWarning(StringUtil::Format(
			    "the service signs URLs of table \"%s\" for %lld seconds, less than "
			    "tolvane_signed_url_open_margin_seconds (%lld); its files are opened without signing them again",
			    TolvaneTableNameOf(info), static_cast<long long>(lifetime), static_cast<long long>(margin)));
			return;
		}
		for (idx_t j = i; j < data_files.size(); j++) {
			auto path = data_files.Path(j);
			if (expiring(path)) {
				paths.push_back(path);
				collected.insert(std::move(path));
			}
		}
	}
	auto answer = Sign(paths);
	{
		lock_guard<mutex> guard(state->lock);
		int64_t latest_expiry = 0;
		for (auto &signed_file : answer) {
			if (signed_file.url.empty()) {
				throw InvalidInputException("Tolvane re-sign returned an empty URL for %s; refusing to open a dead URL",
				                            signed_file.path);
			}
			RequireHttpsUrl(signed_file.url, "re-signed data-file URL", insecure);
			state->signed_by_path[signed_file.path] = signed_file;
			if (collected.count(signed_file.path)) {
				NoteUrlOf(signed_file.path, signed_file.url);
			}
			latest_expiry = MaxValue(latest_expiry, signed_file.expires_at);
		}
		if (!answer.empty() && latest_expiry - now < margin) {
			state->resign_futile = true;
		}
	}
	SignedUrlCacheOf(info.session).PutSigned(info.catalog_id, info.schema_id, info.table_id, snapshot_id, answer);
}

void TolvaneMultiFileList::NoteUrlOf(const string &path, const string &url) const {
	// A stable path names its object itself: only a URL handed out as it is needs mapping back.
	if (!file_cache) {
		state->path_by_url[url] = path;
	}
}

OpenFileInfo TolvaneMultiFileList::HandOut(const string &path, const TolvaneSignedFile &signed_file) const {
	if (!file_cache) {
		state->presigned_cache_entries.Note(context, signed_file.url);
		return SignedFileToOpenFileInfo(signed_file);
	}
	auto &info = ScanInfo();
	return OpenFileInfo(TolvaneFileSystem::EncodeStablePath(
	    {info.session.id, info.catalog_id, info.schema_id, info.table_id, snapshot_id, path}));
}

OpenFileInfo TolvaneMultiFileList::GetFile(idx_t i) const {
	if (i >= data_files.size()) {
		EnsureNotRouted();
		return OpenFileInfo();
	}
	// The route holds for the whole statement: checked with the first file, not each.
	if (!materialized) {
		EnsureNotRouted();
		Materialize();
		materialized = true;
	}
	MaybeResignExpiring(i);
	auto path = data_files.Path(i);
	lock_guard<mutex> guard(state->lock);
	auto signed_file = state->signed_by_path.find(path);
	if (signed_file == state->signed_by_path.end()) {
		return OpenFileInfo();
	}
	return HandOut(path, signed_file->second);
}

vector<OpenFileInfo> TolvaneMultiFileList::GetAllFiles() const {
	if (!materialized) {
		EnsureNotRouted();
		Materialize();
		materialized = true;
	}
	MaybeResignExpiring(0);
	vector<OpenFileInfo> files;
	lock_guard<mutex> guard(state->lock);
	for (idx_t i = 0; i < data_files.size(); i++) {
		auto path = data_files.Path(i);
		auto signed_file = state->signed_by_path.find(path);
		if (signed_file != state->signed_by_path.end()) {
			files.push_back(HandOut(path, signed_file->second));
		}
	}
	return files;
}

FileExpandResult TolvaneMultiFileList::GetExpandResult() const {
	if (data_files.empty()) {
		return FileExpandResult::NO_FILES;
	}
	return data_files.size() == 1 ? FileExpandResult::SINGLE_FILE : FileExpandResult::MULTIPLE_FILES;
}

idx_t TolvaneMultiFileList::GetTotalFileCount() const {
	return data_files.size();
}

vector<OpenFileInfo> TolvaneMultiFileList::GetDisplayFileList(optional_idx max_files) const {
	auto count = max_files.IsValid() ? MinValue<idx_t>(max_files.GetIndex(), data_files.size()) : data_files.size();
	vector<OpenFileInfo> files;
	for (idx_t i = 0; i < count; i++) {
		files.emplace_back(data_files.Path(i));
	}
	return files;
}

unique_ptr<MultiFileList> TolvaneMultiFileList::Copy() const {
	auto copy =
	    make_uniq<TolvaneMultiFileList>(context, scan_info, state, snapshot_id, data_files, delete_files, insecure);
	copy->filters_offered = filters_offered;
	return std::move(copy);
}

unique_ptr<MultiFileList> TolvaneMultiFileList::Narrowed(const vector<idx_t> &kept) const {
	auto narrowed = make_uniq<TolvaneMultiFileList>(context, scan_info, state, snapshot_id, data_files.Subset(kept),
	                                                delete_files, insecure);
	narrowed->filters_offered = filters_offered;
	return std::move(narrowed);
}

unique_ptr<MultiFileList>
TolvaneMultiFileList::DynamicFilterPushdown(ClientContext &context, const MultiFileOptions &options,
                                            const vector<string> &names, const vector<LogicalType> &types,
                                            const vector<column_t> &column_ids, TableFilterSet &filters) const {
	if (filters.filters.empty() || data_files.empty()) {
		return nullptr;
	}
	auto kept_under = [&](const vector<LogicalType> &comparable) {
		TolvaneTableFilterPruner pruner(Statistics(), names, comparable, column_ids, filters);
		return TolvaneKeptInRanges(context, data_files.size(), [&](idx_t begin, idx_t end, vector<idx_t> &kept) {
			for (idx_t i = begin; i < end; i++) {
				if (!data_files.HasColumnStats(i) || !pruner.Excluded(data_files.Position(i))) {
					kept.push_back(i);
				}
			}
		});
	};
	// Once the stored types are known one pass decides; before, a file is dropped only after they were read.
	auto known = TolvaneKnownStoredTypes(*state);
	auto kept = kept_under(known ? TolvaneComparableTypes(names, types, *known) : types);
	if (kept.size() == data_files.size()) {
		return nullptr;
	}
	if (Route() != TolvaneScanRoute::LOCAL) {
		return nullptr;
	}
	if (!known) {
		kept = kept_under(TolvaneComparableTypes(names, types, *StoredTypes(kept)));
	}
	return kept.size() == data_files.size() ? nullptr : Narrowed(kept);
}

TolvaneScanRoute TolvaneMultiFileList::Route() const {
	return TolvaneScanRouteOf(context, ScanInfo());
}

shared_ptr<const TolvaneColumnTypes> TolvaneMultiFileList::StoredTypes(const vector<idx_t> &likely_kept) const {
	auto known = TolvaneKnownStoredTypes(*state);
	if (known) {
		return known;
	}
	// Unless a column is stored in another type than declared, pruning keeps the same files under both: signed
	// together with the file read, they need no second signing pass before the scan opens them. Files pruning drops
	// are not signed: this list may hold far more of them than it keeps.
	auto signed_together = likely_kept.empty() ? vector<idx_t> {0} : likely_kept;
	TolvaneMultiFileList probe(context, scan_info, state, snapshot_id, data_files.Subset(signed_together), delete_files,
	                           insecure);
	auto file = probe.GetFile(0);
	auto scan = TolvaneHostParquetScan(context, "tolvane scan: the parquet extension is required but is not loaded.");
	vector<string> names;
	vector<LogicalType> types;
	TolvaneBindParquetScan(context, scan, file.path, named_parameter_map_t(), names, types);
	return TolvaneLearnStoredTypes(*state, ScanInfo(), names, types);
}

std::pair<idx_t, bool> TolvaneMultiFileList::RecordTotal() const {
	// The snapshot's own total is counted once; a narrowed list's files are counted each time.
	return data_files.IsAllOf(state->files) ? state->statistics->RecordTotal() : TolvaneRecordTotal(data_files);
}

unique_ptr<NodeStatistics> TolvaneMultiFileList::GetCardinality(ClientContext &context) const {
	if (data_files.empty()) {
		if (scan_info && TolvaneScanRouteOf(context, ScanInfo()) != TolvaneScanRoute::LOCAL) {
			return make_uniq<NodeStatistics>(0);
		}
		return make_uniq<NodeStatistics>(0, 0);
	}
	auto counted = RecordTotal();
	auto total = counted.first;
	if (counted.second) {
		return make_uniq<NodeStatistics>(total, total);
	}
	// Without an estimate the engine opens the files to count their rows, which a scan served by the service
	// must never do.
	if (scan_info && TolvaneScanRouteOf(context, ScanInfo()) != TolvaneScanRoute::LOCAL) {
		return make_uniq<NodeStatistics>(total);
	}
	return nullptr;
}

idx_t TolvaneMultiFileList::ScanThreads(idx_t engine_threads) const {
	if (data_files.size() != 1) {
		return engine_threads;
	}
	auto counted = RecordTotal();
	if (!counted.second) {
		return engine_threads;
	}
	auto row_groups = (counted.first + DEFAULT_ROW_GROUP_SIZE - 1) / DEFAULT_ROW_GROUP_SIZE;
	return MinValue<idx_t>(engine_threads, MaxValue<idx_t>(row_groups, 1));
}

vector<PartitionStatistics> TolvaneMultiFileList::GetPartitionStats() const {
	vector<PartitionStatistics> partitions;
	if (!scan_info || !ScanInfo().declared_types_exact || data_files.empty()) {
		return partitions;
	}
	// Column statistics only where they are known to be in the types the files store (finding that out is not
	// worth a request here); the files' row counts hold whatever the types.
	auto stored_types = TolvaneKnownStoredTypes(*state);
	bool has_deletes = !delete_files.empty();
	// A file's column statistics say nothing before the stored types are known; the counts need no view.
	shared_ptr<TolvanePartitionRowGroups> groups;
	if (stored_types) {
		auto &info = ScanInfo();
		auto &statistics = *state->statistics;
		groups = statistics.Kept<TolvanePartitionRowGroups>(
		    TolvanePartitionRowGroups::KeyOf(info, stored_types, !has_deletes), [&]() {
			    return make_shared_ptr<TolvanePartitionRowGroups>(TolvanePartitionFiles {
			        statistics, info.column_names, info.column_types, stored_types, !has_deletes});
		    });
	}
	PartitionStatistics common;
	common.row_start = 0;
	common.count_type = has_deletes ? CountType::COUNT_APPROXIMATE : CountType::COUNT_EXACT;
	if (!filters_offered) {
		// A list of a million files' partitions is a 40 MB allocation, which the allocator maps and zeroes anew for
		// every statement; with no filter to judge each file by, one partition answers the engine the same.
		auto counted = RecordTotal();
		common.count = counted.first;
		if (!counted.second) {
			common.count_type = CountType::COUNT_APPROXIMATE;
		}
		if (groups) {
			common.partition_row_group = make_shared_ptr<TolvaneMergedPartitionRowGroup>(groups, data_files);
		}
		partitions.push_back(std::move(common));
		return partitions;
	}
	// Copies of one entry, each then given its file's count.
	partitions.assign(data_files.size(), common);
	for (idx_t i = 0; i < partitions.size(); i++) {
		auto record_count = data_files.RecordCount(i);
		auto &partition = partitions[i];
		if (record_count > 0) {
			partition.count = static_cast<idx_t>(record_count);
		} else {
			partition.count_type = CountType::COUNT_APPROXIMATE;
		}
		if (groups) {
			// The snapshot's statistics own the views, and outlive the plan that asks: counting a million references
			// up and down for each statement would cost more than the rest of it.
			partition.partition_row_group =
			    shared_ptr<PartitionRowGroup>(shared_ptr<PartitionRowGroup>(), &groups->groups[data_files.Position(i)]);
		}
	}
	return partitions;
}

} // namespace duckdb
