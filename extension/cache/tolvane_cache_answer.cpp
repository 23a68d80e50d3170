#include "cache/tolvane_cache_answer.hpp"

#include "cache/tolvane_result_cache_owner.hpp"
#include "cache/tolvane_snapshot_fn.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/tolvane_rest_client.hpp"
#include "client/tolvane_session.hpp"
#include "routing/tolvane_remote_exec.hpp"
#include "routing/tolvane_sql_text.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/pending_query_result.hpp"
#include "duckdb/main/prepared_statement.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <sys/stat.h>

namespace duckdb {

namespace {

constexpr int64_t DEFAULT_MAX_BYTES = 5368709120LL;

int64_t UnixNow() {
	return static_cast<int64_t>(std::time(nullptr));
}

string ResultTable(const string &key) {
	return "r_" + key;
}

string Qualified(const string &alias, const string &table) {
	return TolvaneQuoteIdentifier(alias) + "." + TolvaneQuoteIdentifier(table);
}

string MetaTable(const string &alias) {
	return TolvaneQuoteIdentifier(alias) + ".__qc_meta";
}

string TagsTable(const string &alias) {
	return TolvaneQuoteIdentifier(alias) + ".__qc_tags";
}

void RemoveRows(Connection &connection, const string &alias, const string &key) {
	connection.Query("DROP TABLE IF EXISTS " + Qualified(alias, ResultTable(key)));
	connection.Query("DELETE FROM " + TagsTable(alias) + " WHERE key = " + SingleQuote(key));
}

//! Whether the key has a meta row, and the time it was last used.
bool ReadMetaRow(Connection &connection, const string &alias, const string &key, int64_t &last_access) {
	auto result = connection.Query("SELECT COALESCE(last_access_unix, 0) FROM " + MetaTable(alias) +
	                               " WHERE key = " + SingleQuote(key));
	if (result->HasError() || result->RowCount() == 0) {
		return false;
	}
	last_access = result->GetValue(0, 0).GetValue<int64_t>();
	return true;
}

//! The stored tags of the key; false when they cannot be read.
bool ReadTags(Connection &connection, const string &alias, const string &key, vector<TolvaneCacheTag> &tags) {
	// A tag stored before columns were tagged has none: it never matches, so its result is computed again.
	auto result = connection.Query(
	    "SELECT catalog_id, schema_id, table_id, snapshot_id, COALESCE(columns_hash, -1) FROM " + TagsTable(alias) +
	    " WHERE key = " + SingleQuote(key));
	if (result->HasError()) {
		return false;
	}
	for (idx_t row = 0; row < result->RowCount(); row++) {
		tags.push_back({result->GetValue(0, row).GetValue<int64_t>(), result->GetValue(1, row).GetValue<int64_t>(),
		                result->GetValue(2, row).GetValue<int64_t>(), result->GetValue(3, row).GetValue<int64_t>(),
		                result->GetValue(4, row).GetValue<int64_t>()});
	}
	return true;
}

//! Writes the time of a use, ignoring the outcome.
void TouchStored(DatabaseInstance &db, const string &alias, const string &key, int64_t now) {
	try {
		Connection touch(db);
		touch.Query(StringUtil::Format("UPDATE %s SET last_access_unix = %lld WHERE key = %s", MetaTable(alias), now,
		                               SingleQuote(key)));
	} catch (std::exception &) {
		// Only the eviction order would have gained from it.
	}
}

enum class TagState : uint8_t { SAME, CHANGED, STALE };

TagState ViewTagState(TolvaneCatalog &primary, const TolvaneCacheTag &tag) {
	try {
		auto answer = primary.RestClient().GetView(tag.catalog_id, tag.schema_id, tag.table_id, "");
		if (answer.not_found || answer.relation_protected) {
			return TagState::STALE;
		}
		return TolvaneViewDefinitionHash(answer.definition.sql) == tag.snapshot_id ? TagState::SAME
		                                                                          : TagState::CHANGED;
	} catch (std::exception &) {
		return TagState::STALE;
	}
}

TagState TableTagState(ClientContext &context, TolvaneCatalog &primary, const TolvaneCacheTag &tag) {
	auto resolution =
	    TolvaneResolveSnapshotId(context, primary, tag.catalog_id, tag.schema_id, tag.table_id, false);
	if (resolution.status != TolvaneSnapshotStatus::CURRENT) {
		return TagState::STALE;
	}
	bool same = resolution.snapshot_id == tag.snapshot_id && resolution.columns_hash == tag.columns_hash;
	return same ? TagState::SAME : TagState::CHANGED;
}

constexpr idx_t TAGS_ASKED_AT_ONCE = 8;

//! SAME when every tag is unchanged. The tags are asked together, so that a hit waits for one round trip rather
//! than one per table; their answers count in order, as if asked one by one until one is stale.
TagState ValidateTags(ClientContext &context, TolvaneCatalog &primary, const vector<TolvaneCacheTag> &tags) {
	auto tag_state = [&context, &primary](const TolvaneCacheTag &tag) {
		return tag.snapshot_id < 0 ? ViewTagState(primary, tag) : TableTagState(context, primary, tag);
	};
	auto state = TagState::SAME;
	for (idx_t wave = 0; wave < tags.size(); wave += TAGS_ASKED_AT_ONCE) {
		auto wave_end = MinValue<idx_t>(wave + TAGS_ASKED_AT_ONCE, tags.size());
		vector<std::future<TagState>> others;
		for (idx_t i = wave + 1; i < wave_end; i++) {
			auto &tag = tags[i];
			others.push_back(std::async(std::launch::async, [&tag_state, &tag]() { return tag_state(tag); }));
		}
		auto tag_state_in_order = tag_state(tags[wave]);
		for (idx_t i = wave;; i++) {
			if (tag_state_in_order == TagState::STALE) {
				return TagState::STALE;
			}
			if (tag_state_in_order == TagState::CHANGED) {
				state = TagState::CHANGED;
			}
			if (i + 1 == wave_end) {
				break;
			}
			tag_state_in_order = others[i - wave].get();
		}
	}
	return state;
}

//! What storing the statement computes, with the tags of what it reads; false when it must run uncached.
bool PrepareStore(ClientContext &context, const ResolvedCacheOwner &owner, const string &sql,
                  TolvaneStoreRequest &request) {
	auto child = MakeChildConnection(context);
	ClientConfig::GetConfig(*child->context).enable_optimizer = false;
	auto planned = PlanStatementForCache(*child->context, sql);
	if (!planned.cacheable || TolvaneStatementReadRefusedRelation(*child->context)) {
		return false;
	}
	auto &tags = request.tags;
	set<std::tuple<int64_t, int64_t, int64_t>> seen;
	if (!CollectTolvaneTags(*child->context, *planned.plan, owner, seen, tags) || tags.empty()) {
		return false;
	}
	for (auto &view : TolvaneBoundViews(*child->context)) {
		tags.push_back({view.catalog_id, view.schema_id, view.view_id, TolvaneViewDefinitionHash(view.sql), 0});
	}
	request.text = std::move(planned.stored_text);
	request.names = std::move(planned.names);
	request.types = std::move(planned.types);
	return true;
}

bool IsOwnersCatalog(const ResolvedCacheOwner &owner, Catalog &catalog) {
	for (auto &candidate : owner.catalogs) {
		if (&candidate.get() == &catalog) {
			return true;
		}
	}
	return false;
}

void AddScannedCatalogs(LogicalOperator &op, unordered_set<Catalog *> &scanned) {
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto table = op.Cast<LogicalGet>().GetTable();
		if (table) {
			scanned.insert(&table->ParentCatalog());
		}
	}
	for (auto &child : op.children) {
		AddScannedCatalogs(*child, scanned);
	}
}

//! The service catalogs the statement reads, in the order of `attached`; empty when that cannot be told apart (a
//! view of a catalog none of its tables comes from).
vector<reference<TolvaneCatalog>> CatalogsTheStatementReads(ClientContext &context, const string &sql,
                                                            const vector<reference<TolvaneCatalog>> &attached) {
	auto child = MakeChildConnection(context);
	ClientConfig::GetConfig(*child->context).enable_optimizer = false;
	auto planned = PlanStatementForCache(*child->context, sql);
	unordered_set<Catalog *> scanned;
	AddScannedCatalogs(*planned.plan, scanned);
	vector<reference<TolvaneCatalog>> read;
	for (auto &catalog : attached) {
		if (scanned.count(&catalog.get())) {
			read.push_back(catalog);
		}
	}
	for (auto &view : TolvaneBoundViews(*child->context)) {
		bool among_read = false;
		for (auto &catalog : read) {
			among_read = among_read || catalog.get().catalog_id == view.catalog_id;
		}
		if (!among_read) {
			return {};
		}
	}
	return read;
}

//! The statement's owner: that of every attached service catalog, or, when they belong to several, that of the
//! catalogs the statement reads.
unique_ptr<ResolvedCacheOwner> NarrowedToReadCatalogs(ClientContext &context, TolvaneResultCache &cache,
                                                      const string &sql, unique_ptr<ResolvedCacheOwner> resolved) {
	if (resolved->owner || !resolved->owners_differ) {
		return resolved;
	}
	vector<reference<TolvaneCatalog>> read;
	try {
		read = CatalogsTheStatementReads(context, sql, resolved->catalogs);
	} catch (std::exception &) {
		// A statement that cannot be planned runs uncached, and fails there as it would.
	}
	if (read.empty() || read.size() == resolved->catalogs.size()) {
		return resolved;
	}
	return ResolvedCacheOwner::Resolve(cache, std::move(read));
}

string ApplicationName(ClientContext &context) {
	Value application;
	if (context.TryGetCurrentSetting("tolvane_cache_application", application) && !application.IsNull()) {
		return application.ToString();
	}
	return string();
}

//! What the owner's cache database holds for the statement.
struct StoredLookup {
	//! Empty when no cache database could be attached: the statement runs uncached.
	shared_ptr<TolvaneResultCache::Handle> handle;
	string key;
	//! A meta row with tags was found.
	bool found = false;
	int64_t last_access = 0;
	//! Whether the found result is current.
	TagState state = TagState::CHANGED;
	//! The write of the time of use, when one was needed.
	std::shared_future<bool> touch;

	//! Waits for the write of the time of use, before the result is replaced or removed.
	void WaitForTouch() const {
		if (touch.valid()) {
			touch.get();
		}
	}
};

//! Attaches the owner's cache database and looks the statement's result up, asking the service for its tags.
StoredLookup LookUpStored(ClientContext &context, TolvaneResultCache &cache, const ResolvedCacheOwner &resolved,
                          const string &sql) {
	StoredLookup lookup;
	lookup.handle = cache.EnsureAttached(context, resolved.owner, ApplicationName(context));
	if (!lookup.handle) {
		return lookup;
	}
	lookup.key = TolvaneCacheKey(context, sql);
	auto &db = *context.db;
	auto &alias = lookup.handle->alias;
	auto &key = lookup.key;
	// The tags are read beside the meta row, each on a connection of its own: one read to wait for, not two.
	vector<TolvaneCacheTag> tags;
	auto tags_read = std::async(std::launch::async, [&db, &alias, &key, &tags]() {
		Connection connection(db);
		return ReadTags(connection, alias, key, tags);
	});
	Connection connection(db);
	bool meta_found = ReadMetaRow(connection, alias, key, lookup.last_access);
	lookup.found = tags_read.get() && meta_found && !tags.empty();
	if (!lookup.found) {
		return lookup;
	}
	// The time of use is written while the service is asked about the tags and the result is read, so that a hit
	// never waits for that commit. Should the result prove outdated, it is replaced or removed once the write ended,
	// and the time stands for nothing. Within the second of the last use the row already says so: no write at all.
	auto now = UnixNow();
	if (now != lookup.last_access) {
		auto handle = lookup.handle;
		auto touch = [&db, handle, key, now]() {
			TouchStored(db, handle->alias, key, now);
			return true;
		};
		lookup.touch = std::async(std::launch::async, touch).share();
	}
	lookup.state = ValidateTags(context, resolved.catalogs[0].get(), tags);
	return lookup;
}

void AnswerFromStored(TolvaneCachedBindData &bind_data, const string &alias, const string &key) {
	bind_data.cache_read_sql = CacheReadStatement(alias, key);
	bind_data.cache_alias = alias;
	bind_data.cache_key = key;
}

int64_t SizeCap(ClientContext &context) {
	Value cap;
	if (!context.TryGetCurrentSetting("tolvane_cache_max_bytes", cap) || cap.IsNull()) {
		return DEFAULT_MAX_BYTES;
	}
	return cap.GetValue<int64_t>();
}

//! The stored result's size, measured: the bytes of every value as text, so wide rows weigh what they hold.
int64_t MeasuredSize(Connection &connection, const string &table) {
	auto result =
	    connection.Query("SELECT COALESCE(sum(strlen(CAST(COLUMNS(*) AS VARCHAR))), 0) FROM " + table);
	if (result->HasError() || result->RowCount() == 0) {
		return 0;
	}
	int64_t total = 0;
	for (idx_t column = 0; column < result->ColumnCount(); column++) {
		auto value = result->GetValue(column, 0);
		total += value.IsNull() ? 0 : value.GetValue<int64_t>();
	}
	return total;
}

void EvictOne(Connection &connection, const string &alias, const string &key, bool &removed) {
	RemoveRows(connection, alias, key);
	removed = !connection.Query("DELETE FROM " + MetaTable(alias) + " WHERE key = " + SingleQuote(key))->HasError();
}

//! The least recently used stored result, the smaller key first among equal times; empty when there is none.
string LeastRecentlyUsed(Connection &connection, const string &alias) {
	auto victim = connection.Query("SELECT key FROM " + MetaTable(alias) +
	                               " ORDER BY last_access_unix ASC, key ASC LIMIT 1");
	if (victim->HasError() || victim->RowCount() == 0 || victim->GetValue(0, 0).IsNull()) {
		return string();
	}
	return victim->GetValue(0, 0).ToString();
}

//! Drops least recently used results while the stored sizes exceed the cap; true when one was dropped.
bool EvictToCap(Connection &connection, const string &alias, int64_t cap) {
	bool evicted = false;
	while (true) {
		auto total = connection.Query("SELECT COALESCE(sum(est_bytes), 0) FROM " + MetaTable(alias));
		if (total->HasError() || total->RowCount() == 0 || total->GetValue(0, 0).GetValue<int64_t>() <= cap) {
			return evicted;
		}
		auto key = LeastRecentlyUsed(connection, alias);
		bool removed = false;
		if (!key.empty()) {
			EvictOne(connection, alias, key, removed);
		}
		if (!removed) {
			return evicted;
		}
		evicted = true;
	}
}

int64_t FileBytes(const string &path) {
	struct stat status;
	return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

//! What the cache database occupies on disk: its file and its write-ahead log.
int64_t DiskBytes(const string &path) {
	return FileBytes(path) + FileBytes(path + ".wal");
}

bool Checkpoint(Connection &connection, const string &alias) {
	return !connection.Query("CHECKPOINT " + TolvaneQuoteIdentifier(alias))->HasError();
}

//! Keeps the file and its log within the cap and the slack: a checkpoint folds the log in and gives the free blocks
//! at the end of the file back; then the least recently used results go until the bytes fit. Stops when a checkpoint
//! cannot run (another connection writes), since the bytes on disk then say nothing of what was dropped.
void KeepDiskWithinCap(Connection &connection, const string &alias, const string &path, int64_t cap) {
	auto limit = cap + TOLVANE_CACHE_DISK_SLACK;
	if (path.empty() || DiskBytes(path) <= limit || !Checkpoint(connection, alias)) {
		return;
	}
	while (DiskBytes(path) > limit) {
		auto key = LeastRecentlyUsed(connection, alias);
		bool removed = false;
		if (!key.empty()) {
			EvictOne(connection, alias, key, removed);
		}
		if (!removed || !Checkpoint(connection, alias)) {
			return;
		}
	}
}

//! Runs the statement on the connection while watching the caller: once the caller is interrupted, so is the
//! statement, and the caller gets the interrupt. A watcher passes the interrupt on at once, since one task of the
//! statement may read many files before the loop here would look again.
unique_ptr<QueryResult> RunWatchingCaller(ClientContext &caller, Connection &connection, const string &sql) {
	std::mutex lock;
	std::condition_variable finished_changed;
	bool finished = false;
	std::thread watcher([&]() {
		std::unique_lock<std::mutex> guard(lock);
		while (!finished_changed.wait_for(guard, std::chrono::milliseconds(10), [&]() { return finished; })) {
			if (caller.interrupted) {
				connection.Interrupt();
			}
		}
	});
	auto stop_watching = [&]() {
		{
			std::lock_guard<std::mutex> guard(lock);
			finished = true;
		}
		finished_changed.notify_one();
		watcher.join();
	};
	unique_ptr<QueryResult> result;
	try {
		auto pending = connection.PendingQuery(sql, false);
		if (!pending->HasError()) {
			PendingExecutionResult state;
			do {
				state = pending->ExecuteTask();
				if (state == PendingExecutionResult::BLOCKED) {
					pending->WaitForTask();
				}
			} while (!PendingQueryResult::IsResultReady(state));
		}
		if (!caller.interrupted) {
			result = pending->Execute();
		}
	} catch (...) {
		stop_watching();
		throw;
	}
	stop_watching();
	if (caller.interrupted) {
		throw InterruptException();
	}
	return result;
}

//! The meta row and the tags of a result just stored, in place of older ones, in the store's transaction: no reader
//! ever sees the result without its meta row and tags.
void RecordStoredResult(Connection &connection, const string &alias, const string &key, int64_t size,
                        const vector<TolvaneCacheTag> &tags) {
	auto now = UnixNow();
	connection.Query("DELETE FROM " + TagsTable(alias) + " WHERE key = " + SingleQuote(key));
	connection.Query("DELETE FROM " + MetaTable(alias) + " WHERE key = " + SingleQuote(key));
	auto meta = connection.Query(StringUtil::Format("INSERT INTO %s VALUES (%s, %lld, %lld, %lld)", MetaTable(alias),
	                                                SingleQuote(key), now, now, size));
	if (meta->HasError()) {
		throw IOException("Tolvane query cache: meta insert failed: %s", meta->GetError());
	}
	for (auto &tag : tags) {
		connection.Query(StringUtil::Format(
		    "INSERT INTO %s (key, catalog_id, schema_id, table_id, snapshot_id, columns_hash) VALUES (%s, %lld, %lld, "
		    "%lld, %lld, %lld)",
		    TagsTable(alias), SingleQuote(key), tag.catalog_id, tag.schema_id, tag.table_id, tag.snapshot_id,
		    tag.columns_hash));
	}
}

bool SameColumns(Connection &connection, const string &read, const TolvaneStoreRequest &request) {
	auto prepared = connection.Prepare(read);
	return !prepared->HasError() && prepared->GetNames() == request.names && prepared->GetTypes() == request.types;
}

//! Whether what a store spills goes to encrypted temporary files; turns the engine's encryption of them on when it
//! can (it cannot while temporary files exist).
bool SpillsEncrypted(Connection &connection) {
	if (HostSettingIsOn(connection, "temp_file_encryption")) {
		return true;
	}
	connection.Query("SET GLOBAL temp_file_encryption = true");
	return HostSettingIsOn(connection, "temp_file_encryption");
}

} // namespace

int64_t TolvaneViewDefinitionHash(const string &sql) {
	uint64_t hash = 0xcbf29ce484222325ULL;
	for (auto byte : sql) {
		hash ^= static_cast<uint8_t>(byte);
		hash *= 0x100000001b3ULL;
	}
	return -static_cast<int64_t>(hash & 0x3fffffffffffffffULL) - 2;
}

string CacheReadStatement(const string &alias, const string &key) {
	return "SELECT * FROM " + Qualified(alias, ResultTable(key));
}

bool CollectTolvaneTags(ClientContext &context, LogicalOperator &op, const ResolvedCacheOwner &owner,
                        set<std::tuple<int64_t, int64_t, int64_t>> &seen, vector<TolvaneCacheTag> &tags) {
	if (op.type == LogicalOperatorType::LOGICAL_GET) {
		auto table = op.Cast<LogicalGet>().GetTable();
		if (!table) {
			return false;
		}
		auto &catalog = table->ParentCatalog();
		if (catalog.GetCatalogType() != "tolvane" || !IsOwnersCatalog(owner, catalog)) {
			return false;
		}
		auto &entry = table->Cast<TolvaneTableEntry>();
		if (seen.insert(std::make_tuple(entry.catalog_id, entry.schema_id, entry.table_id)).second) {
			if (entry.view_stand_in) {
				return false;
			}
			auto resolution = TolvaneResolveSnapshotId(context, catalog.Cast<TolvaneCatalog>(), entry.catalog_id,
			                                           entry.schema_id, entry.table_id, true);
			if (resolution.status != TolvaneSnapshotStatus::CURRENT) {
				return false;
			}
			tags.push_back(
			    {entry.catalog_id, entry.schema_id, entry.table_id, resolution.snapshot_id, resolution.columns_hash});
		}
	}
	for (auto &child : op.children) {
		if (!CollectTolvaneTags(context, *child, owner, seen, tags)) {
			return false;
		}
	}
	return true;
}

void TolvaneResultCache::Invalidate(ClientContext &context, const string &alias, const string &key) {
	Connection connection(*context.db);
	RemoveRows(connection, alias, key);
	connection.Query("DELETE FROM " + MetaTable(alias) + " WHERE key = " + SingleQuote(key));
}

namespace {

//! Computes the statement's result into the cache database inside the connection's open transaction, with its meta
//! row and tags; false when it must not be kept. Nothing of it is seen before the caller commits.
bool StoreInTransaction(ClientContext &context, Connection &connection, const ResolvedCacheOwner &owner,
                        const string &alias, const string &key, const TolvaneStoreRequest &request) {
	auto table = Qualified(alias, ResultTable(key));
	// On lines of their own, so that a closing line comment of the statement ends before the parenthesis.
	auto created = RunWatchingCaller(context, connection,
	                                 StringUtil::Format("CREATE OR REPLACE TABLE %s AS (\n%s\n)", table, request.text));
	if (created->HasError()) {
		throw IOException("Tolvane query cache: store failed: %s", created->GetError());
	}
	if (!owner.CredentialsUnchanged()) {
		return false;
	}
	if (TolvaneStatementReadRefusedRelation(*connection.context)) {
		throw IOException(
		    "Tolvane query cache: a row-level policy now protects a relation this statement reads; not caching it");
	}
	if (!SameColumns(connection, CacheReadStatement(alias, key), request)) {
		// A table renames duplicate columns and gives untyped ones a type; the statement itself answers neither so.
		throw IOException("Tolvane query cache: the stored columns differ from the statement's; not caching it");
	}
	RecordStoredResult(connection, alias, key, MeasuredSize(connection, table), request.tags);
	return true;
}

} // namespace

bool TolvaneResultCache::Store(ClientContext &context, const ResolvedCacheOwner &owner, const Handle &handle,
                               const string &key, const TolvaneStoreRequest &request, const string &ca_cert_path) {
	if (!owner.CredentialsUnchanged()) {
		return false;
	}
	auto &alias = handle.alias;
	auto connection = MakeChildConnection(context);
	ConfigureTolvaneConn(*connection, ca_cert_path);
	// The stored table keeps the rows in the statement's order, and its readers return them so, in every setting.
	KeepInsertionOrder(*connection);
	if (!SpillsEncrypted(*connection)) {
		throw IOException("Tolvane query cache: temporary files cannot be encrypted; not caching");
	}
	// The result, its meta row and its tags commit together, so that a store waits for one commit to the disk, and
	// one that fails or is interrupted leaves nothing of itself.
	connection->BeginTransaction();
	// Closing the connection rolls the store back; the older result of the key goes too, as it is outdated.
	auto abandon = [&]() {
		connection.reset();
		Invalidate(context, alias, key);
	};
	bool kept = false;
	try {
		kept = StoreInTransaction(context, *connection, owner, alias, key, request);
	} catch (InterruptException &) {
		throw;
	} catch (std::exception &) {
		abandon();
		throw;
	}
	if (!kept) {
		abandon();
		return false;
	}
	connection->Commit();
	auto cap = SizeCap(context);
	if (cap >= 1) {
		// The file only gives the evicted blocks back once the database is checkpointed.
		if (EvictToCap(*connection, alias, cap)) {
			Checkpoint(*connection, alias);
		}
		KeepDiskWithinCap(*connection, alias, handle.path, cap);
	}
	return true;
}

namespace {

//! Answers from the stored result when it is current, and otherwise stores the statement anew.
TolvaneCacheAnswer Conclude(ClientContext &context, TolvaneResultCache &cache, const ResolvedCacheOwner &resolved,
                            const string &sql, const StoredLookup &lookup, TolvaneCachedBindData &bind_data) {
	auto &owner = resolved.owner;
	if (!lookup.handle) {
		return {false, owner};
	}
	auto &alias = lookup.handle->alias;
	auto &key = lookup.key;
	if (lookup.found && lookup.state == TagState::SAME) {
		if (!resolved.CredentialsUnchanged()) {
			return {false, nullptr};
		}
		AnswerFromStored(bind_data, alias, key);
		bind_data.pending_touch = lookup.touch;
		return {true, owner};
	}
	lookup.WaitForTouch();
	if (lookup.found && lookup.state == TagState::STALE) {
		cache.Invalidate(context, alias, key);
	}
	TolvaneStoreRequest request;
	if (!PrepareStore(context, resolved, sql, request)) {
		return {false, owner};
	}
	if (!cache.Store(context, resolved, *lookup.handle, key, request, resolved.catalogs[0].get().Session().ca_bundle)) {
		return {false, nullptr};
	}
	AnswerFromStored(bind_data, alias, key);
	return {true, owner};
}

//! Any error once the owner is known runs the statement uncached, keeping the owner's databases.
template <class FUNCTION>
TolvaneCacheAnswer UncachedOnError(const shared_ptr<const TolvaneResultCacheOwner> &owner, FUNCTION &&answer) {
	try {
		return answer();
	} catch (InterruptException &) {
		throw;
	} catch (std::exception &) {
		return {false, owner};
	}
}

TolvaneCacheAnswer AnswerAs(ClientContext &context, TolvaneResultCache &cache, const string &sql,
                            TolvaneCachedBindData &bind_data, unique_ptr<ResolvedCacheOwner> resolved) {
	if (!resolved || !resolved->owner || resolved->catalogs.empty()) {
		return {false, nullptr};
	}
	auto &owner = *resolved;
	return UncachedOnError(owner.owner, [&]() {
		auto lookup = LookUpStored(context, cache, owner, sql);
		return Conclude(context, cache, owner, sql, lookup, bind_data);
	});
}

} // namespace

TolvaneCacheAnswer AnswerFromOwnersCache(ClientContext &context, TolvaneResultCache &cache, const string &sql,
                                         TolvaneCachedBindData &bind_data) {
	auto presumed = ResolvedCacheOwner::Presume(context, cache);
	if (!presumed->owner) {
		auto resolved = NarrowedToReadCatalogs(context, cache, sql, ResolvedCacheOwner::Resolve(context, cache));
		return AnswerAs(context, cache, sql, bind_data, std::move(resolved));
	}
	// The service is asked who the caller is while the stored result is looked up, and its tags asked, under the
	// identity the session was told: a hit waits for one round trip less. Only the answer decides: nothing is
	// answered, stored or removed before it came (the time of use aside), and another owner starts over under it.
	auto catalogs = presumed->catalogs;
	auto asking =
	    std::async(std::launch::async, [&cache, catalogs]() { return ResolvedCacheOwner::Resolve(cache, catalogs); });
	StoredLookup lookup;
	bool looked_up = false;
	try {
		lookup = LookUpStored(context, cache, *presumed, sql);
		looked_up = true;
	} catch (InterruptException &) {
		throw;
	} catch (std::exception &) {
		// Uncached, once the answer confirms the owner.
	}
	auto asked = asking.get();
	if (!presumed->ConfirmedBy(*asked)) {
		lookup.WaitForTouch();
		auto resolved = NarrowedToReadCatalogs(context, cache, sql, std::move(asked));
		return AnswerAs(context, cache, sql, bind_data, std::move(resolved));
	}
	if (!looked_up) {
		return {false, asked->owner};
	}
	return UncachedOnError(asked->owner, [&]() { return Conclude(context, cache, *asked, sql, lookup, bind_data); });
}

} // namespace duckdb
