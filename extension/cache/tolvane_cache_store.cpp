#include "cache/tolvane_cache_store.hpp"

#include "cache/tolvane_cache_answer.hpp"
#include "cache/tolvane_cache_database.hpp"
#include "cache/tolvane_result_cache_owner.hpp"
#include "catalog/tolvane_catalog_set.hpp"
#include "client/rest/tolvane_rest_records.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/main/appender.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/pending_query_result.hpp"
#include "duckdb/main/settings.hpp"
#include "duckdb/main/table_description.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace duckdb {

int64_t CacheUnixNow() {
	return TolvaneEpochSecondsNow();
}

string CacheResultTable(const string &key) {
	return "r_" + key;
}

string CacheQualifiedName(const string &alias, const string &table) {
	return TolvaneQuoteIdentifier(alias) + "." + TolvaneQuoteIdentifier(table);
}

string CacheMetaTable(const string &alias) {
	return TolvaneQuoteIdentifier(alias) + ".__qc_meta";
}

string CacheTagsTable(const string &alias) {
	return TolvaneQuoteIdentifier(alias) + ".__qc_tags";
}

namespace {

constexpr int64_t DEFAULT_MAX_BYTES = 5368709120LL;

//! Drops the key's result table and deletes its tags, then its meta row; true when the meta row is gone.
bool RemoveResult(Connection &connection, const string &alias, const string &key) {
	connection.Query("DROP TABLE IF EXISTS " + CacheQualifiedName(alias, CacheResultTable(key)));
	connection.Query("DELETE FROM " + CacheTagsTable(alias) + " WHERE key = " + SingleQuote(key));
	return !connection.Query("DELETE FROM " + CacheMetaTable(alias) + " WHERE key = " + SingleQuote(key))->HasError();
}

int64_t SizeCap(ClientContext &context) {
	Value cap;
	if (!context.TryGetCurrentSetting("tolvane_cache_max_bytes", cap) || cap.IsNull()) {
		return DEFAULT_MAX_BYTES;
	}
	return cap.GetValue<int64_t>();
}

//! What the stored results other than the key's weigh together; 0 when that cannot be read.
int64_t OthersWeight(DatabaseInstance &db, const string &alias, const string &key) {
	Connection connection(db);
	auto result = connection.Query("SELECT COALESCE(sum(est_bytes), 0) FROM " + CacheMetaTable(alias) +
	                               " WHERE key <> " + SingleQuote(key));
	if (result->HasError() || result->RowCount() == 0 || result->GetValue(0, 0).IsNull()) {
		return 0;
	}
	return result->GetValue(0, 0).GetValue<int64_t>();
}

//! The least recently used stored result, the smaller key first among equal times; empty when there is none.
string LeastRecentlyUsed(Connection &connection, const string &alias) {
	auto victim = connection.Query("SELECT key FROM " + CacheMetaTable(alias) +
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
		auto total = connection.Query("SELECT COALESCE(sum(est_bytes), 0) FROM " + CacheMetaTable(alias));
		if (total->HasError() || total->RowCount() == 0 || total->GetValue(0, 0).GetValue<int64_t>() <= cap) {
			return evicted;
		}
		auto key = LeastRecentlyUsed(connection, alias);
		if (key.empty() || !RemoveResult(connection, alias, key)) {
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
		if (key.empty() || !RemoveResult(connection, alias, key) || !Checkpoint(connection, alias)) {
			return;
		}
	}
}

//! Runs the statement on the connection while watching the caller: once the caller is interrupted, so is the
//! statement, and the caller gets the interrupt. A watcher passes the interrupt on at once, since one task of the
//! statement may read many files before the loop here would look again.
unique_ptr<QueryResult> RunWatchingCaller(TolvaneKeptThreads &workers, ClientContext &caller, Connection &connection,
                                          const string &sql) {
	std::mutex lock;
	std::condition_variable finished_changed;
	bool finished = false;
	auto watcher = workers.Run([&]() {
		std::unique_lock<std::mutex> guard(lock);
		while (!finished_changed.wait_for(guard, std::chrono::milliseconds(10), [&]() { return finished; })) {
			if (caller.interrupted) {
				connection.Interrupt();
			}
		}
		return true;
	});
	auto stop_watching = [&]() {
		{
			std::lock_guard<std::mutex> guard(lock);
			finished = true;
		}
		finished_changed.notify_one();
		watcher.Get();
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
//! ever sees the result without its meta row and tags. Answers the result's weight, measured as the meta row is
//! written: the bytes of every value as text, so wide rows weigh what they hold.
int64_t RecordStoredResult(Connection &connection, const string &alias, const string &key,
                           const TolvaneStoreRequest &request) {
	// Only rows the lookup saw are deleted; should a row have come since, the meta row's key refuses the store.
	if (request.replaces_tags) {
		connection.Query("DELETE FROM " + CacheTagsTable(alias) + " WHERE key = " + SingleQuote(key));
	}
	if (request.replaces_meta) {
		connection.Query("DELETE FROM " + CacheMetaTable(alias) + " WHERE key = " + SingleQuote(key));
	}
	auto now = CacheUnixNow();
	auto meta = connection.Query(StringUtil::Format(
	    "INSERT INTO %s SELECT %s, %lld, %lld, COALESCE(sum(strlen(concat_ws('', *COLUMNS(*)))), 0) FROM %s "
	    "RETURNING est_bytes",
	    CacheMetaTable(alias), SingleQuote(key), now, now, CacheQualifiedName(alias, CacheResultTable(key))));
	if (meta->HasError() || meta->RowCount() != 1) {
		throw IOException("Tolvane query cache: meta insert failed: %s", meta->GetError());
	}
	// Appended, not inserted: the tags need no statement planned.
	Appender tags(connection, alias, DEFAULT_SCHEMA, "__qc_tags");
	for (auto &tag : request.tags) {
		tags.AppendRow(Value(key), Value::BIGINT(tag.catalog_id), Value::BIGINT(tag.schema_id),
		               Value::BIGINT(tag.table_id), Value::BIGINT(tag.snapshot_id), Value::BIGINT(tag.columns_hash));
	}
	tags.Close();
	return meta->GetValue(0, 0).GetValue<int64_t>();
}

//! Whether the table the store made has the columns the statement answers, read from the catalog.
bool SameColumns(Connection &connection, const string &alias, const string &key, const TolvaneStoreRequest &request) {
	auto description = connection.TableInfo(alias, DEFAULT_SCHEMA, CacheResultTable(key));
	if (!description || description->columns.size() != request.names.size()) {
		return false;
	}
	for (idx_t i = 0; i < request.names.size(); i++) {
		auto &column = description->columns[i];
		if (column.Name() != request.names[i] || column.Type() != request.types[i]) {
			return false;
		}
	}
	return true;
}

//! Whether what a store spills goes to encrypted temporary files; turns the engine's encryption of them on when it
//! can (it cannot while temporary files exist).
bool SpillsEncrypted(Connection &connection) {
	auto &db = *connection.context->db;
	if (Settings::Get<TempFileEncryptionSetting>(db)) {
		return true;
	}
	connection.Query("SET GLOBAL temp_file_encryption = true");
	return Settings::Get<TempFileEncryptionSetting>(db);
}

//! Computes the statement's result into the cache database inside the connection's open transaction, with its meta
//! row and tags; false when it must not be kept. Nothing of it is seen before the caller commits.
bool StoreInTransaction(TolvaneKeptThreads &workers, ClientContext &context, Connection &connection,
                        const ResolvedCacheOwner &owner, const string &alias, const string &key,
                        const TolvaneStoreRequest &request, int64_t &weight) {
	auto table = CacheQualifiedName(alias, CacheResultTable(key));
	// On lines of their own, so that a closing line comment of the statement ends before the parenthesis.
	auto created = RunWatchingCaller(workers, context, connection,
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
	if (!SameColumns(connection, alias, key, request)) {
		// A table renames duplicate columns and gives untyped ones a type; the statement itself answers neither so.
		throw IOException("Tolvane query cache: the stored columns differ from the statement's; not caching it");
	}
	weight = RecordStoredResult(connection, alias, key, request);
	return true;
}

} // namespace

void TolvaneResultCache::Invalidate(ClientContext &context, const string &alias, const string &key) {
	Connection connection(*context.db);
	RemoveResult(connection, alias, key);
}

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
	TolvaneCatalogSet::CountListingsChecked(*connection->context, request.checked_listings);
	// Closing the connection rolls the store back; the older result of the key goes too, as it is outdated.
	auto abandon = [&]() {
		connection.reset();
		Invalidate(context, alias, key);
	};
	// Weighed while the statement computes, so that the eviction needs no sum of its own within the cap.
	auto cap = SizeCap(context);
	auto &db = *context.db;
	TolvaneKeptWork<int64_t> others;
	if (cap >= 1) {
		others = workers.Run([&db, &alias, &key]() { return OthersWeight(db, alias, key); });
	}
	bool kept = false;
	int64_t weight = 0;
	try {
		kept = StoreInTransaction(workers, context, *connection, owner, alias, key, request, weight);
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
	if (cap >= 1) {
		// The file only gives the evicted blocks back once the database is checkpointed. Within the cap as weighed
		// in the store, no sum is asked again.
		if (others.Get() + weight > cap && EvictToCap(*connection, alias, cap)) {
			Checkpoint(*connection, alias);
		}
		KeepDiskWithinCap(*connection, alias, handle.path, cap);
	}
	return true;
}

} // namespace duckdb
