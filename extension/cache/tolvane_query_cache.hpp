#pragma once

#include "client/threads/tolvane_kept_threads.hpp"

#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/atomic.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/set.hpp"
#include "duckdb/common/types.hpp"
#include "duckdb/common/unordered_map.hpp"
#include "duckdb/storage/object_cache.hpp"

namespace duckdb {

class ClientContext;
class Connection;
class ExtensionLoader;
class FileSystem;
class LogicalOperator;
class TolvaneResultCacheOwner;
struct ResolvedCacheOwner;

//! A table (snapshot id, 0 or more) or view (a negative definition hash) a stored result was computed from.
struct TolvaneCacheTag {
	int64_t catalog_id;
	int64_t schema_id;
	int64_t table_id;
	int64_t snapshot_id;
	//! For a table, what identifies its columns (`TolvaneSnapshotResolution::columns_hash`); 0 for a view.
	int64_t columns_hash;

	bool operator==(const TolvaneCacheTag &other) const {
		return catalog_id == other.catalog_id && schema_id == other.schema_id && table_id == other.table_id &&
		       snapshot_id == other.snapshot_id && columns_hash == other.columns_hash;
	}
};

//! What a store computes: the statement's own text, the columns it answers uncached and the tags of what it reads.
struct TolvaneStoreRequest {
	string text;
	vector<string> names;
	vector<LogicalType> types;
	vector<TolvaneCacheTag> tags;
	//! The listings the statement's planning checked, which the store, a moment later, need not check again.
	vector<idx_t> checked_listings;
	//! Whether the key already has a meta row, or tags, to be replaced.
	bool replaces_meta = false;
	bool replaces_tags = false;
};

//! How far the cache database's file and log may exceed the size cap: 256 KiB, sixteen of the 16 KiB blocks of a
//! cache file, room for the file's header, its catalog and the partly filled blocks of the newest results.
constexpr int64_t TOLVANE_CACHE_DISK_SLACK = 262144;

//! The result cache of one database instance, kept in its object cache and shared by all its connections.
class TolvaneResultCache : public ObjectCacheEntry {
public:
	static string ObjectType() {
		return "tolvane_query_cache";
	}
	//! The instance's cache, created on first use.
	static shared_ptr<TolvaneResultCache> Get(ClientContext &context);

	string GetObjectType() override {
		return ObjectType();
	}
	//! None: the object cache keeps the entry without charging it and never evicts it.
	optional_idx GetEstimatedCacheMemory() const override {
		return optional_idx();
	}

	//! Tells once per endpoint that its server cannot name the caller, so its statements run uncached.
	void WarnIdentityRouteAbsent(const string &endpoint);
	//! Tells once per folder that it is not private enough to hold the cache, so statements run uncached.
	void WarnFolderRefused(const string &folder, const string &problem);

	//! One attached cache database.
	struct Handle {
		string alias;
		//! The database's file.
		string path;
		shared_ptr<const TolvaneResultCacheOwner> owner;
		//! Scans streaming from the database now; guarded by the cache's `lock`. A database being read is never
		//! detached.
		idx_t readers = 0;
		//! The tags each key was last stored or found with: a guess of what its lookup will read, never an answer.
		//! Guarded by the cache's `lock`.
		unordered_map<string, vector<TolvaneCacheTag>> remembered_tags;
	};

	//! Keeps a cache database attached while a scan streams from it.
	class ReadLease {
	public:
		ReadLease(TolvaneResultCache &cache, shared_ptr<Handle> handle);
		~ReadLease();

	private:
		TolvaneResultCache &cache;
		shared_ptr<Handle> handle;
	};

	//! The owner's cache database for this application, attached in a free slot with its two tables; empty when
	//! the statement runs uncached.
	shared_ptr<Handle> EnsureAttached(ClientContext &context, shared_ptr<const TolvaneResultCacheOwner> owner,
	                                  const string &application);
	//! Detaches every cache database of another owner (all without `keep`) unless a scan reads it. The caller
	//! holds `lock`.
	void DetachOwnersOtherThan(ClientContext &context, optional_ptr<const TolvaneResultCacheOwner> keep);
	//! With a CA bundle path, loads httpfs once as the host allows and points its ca_cert_file at the path.
	void ConfigureTolvaneConn(Connection &connection, const string &ca_cert_path);
	//! A lease on the attached database under `alias`; none when it is not attached.
	unique_ptr<ReadLease> LeaseForReading(const string &alias);

	//! Computes the statement into the cache database with its tags and evicts down to the size cap, on disk too;
	//! true when stored under an unchanged credential. Errors are IOExceptions; an interrupt of the caller stops
	//! the store and leaves nothing stored.
	bool Store(ClientContext &context, const ResolvedCacheOwner &owner, const Handle &handle, const string &key,
	           const TolvaneStoreRequest &request, const string &ca_cert_path);
	//! The tags the key was last stored or found with in the database; empty when none are remembered.
	vector<TolvaneCacheTag> RememberedTags(Handle &handle, const string &key);
	void RememberTags(Handle &handle, const string &key, const vector<TolvaneCacheTag> &tags);
	//! Removes one stored result; outcomes ignored.
	void Invalidate(ClientContext &context, const string &alias, const string &key);

	mutex lock;
	//! Run the cache's work beside a statement; enough kept for the requests of a few statements at once.
	TolvaneKeptThreads workers {4};

private:
	//! Guarded by `lock`; only grows.
	set<string> warned_endpoints;
	//! Guarded by `lock`; only grows.
	set<string> warned_folders;
	//! Guarded by `lock`.
	unordered_map<string, shared_ptr<Handle>> handles;
	atomic<bool> httpfs_tried {false};
};

//! Whether a call of the function answers from the clock or the day: current_*, get_current_*, now, today, age of one
//! argument, and any function of no argument answering a date, time, timestamp or interval.
bool TolvaneReadsTheClock(const string &name, idx_t arguments, const LogicalType &return_type);
//! Whether the text mentions a function whose value changes between calls (whole words, raw text).
bool IsVolatileSql(const string &text);
//! Whether `word` occurs in `text` as a whole word (not inside a longer run of letters, digits and "_").
bool TolvaneMentionsWord(const string &text, const string &word);
//! Whether the text names, as a whole word, one of the caller's temporary objects.
bool CallerTempObjectsShadow(ClientContext &context, const string &text);
//! What besides the statement text decides its rows: catalogs, search path, aliases and the settings that change
//! results.
string CallerContextFingerprint(ClientContext &context);
//! "tv:" + the service catalog id for a tolvane catalog, "db:" + the lower-cased name for another, "?:" + the
//! lower-cased name when none is attached under it, "-" for an empty name.
string CatalogIdentity(ClientContext &context, const string &name);
//! The search path the connection set, with an omitted catalog resolved to the default database.
vector<CatalogSearchEntry> ResolvedSearchEntries(ClientContext &context);
//! The cache key of a statement (parameters inlined) for the caller's context: 64 hexadecimal characters.
string TolvaneCacheKey(ClientContext &context, const string &sql);
//! The text as a SQL string literal.
string SingleQuote(const string &text);

//! A statement bound and planned without optimization, and whether its rows may be cached: every function it
//! calls is consistent, every sample has a seed, and it binds no view, macro or type of a catalog that is not a
//! service catalog.
struct TolvaneCachePlan {
	unique_ptr<LogicalOperator> plan;
	bool cacheable = false;
	//! The statement's output columns as it answers them uncached.
	vector<string> names;
	vector<LogicalType> types;
	//! The statement's own text, without a closing semicolon, to be computed into the cache.
	string stored_text;
};
//! Binds and plans the single statement `sql` on `context` (the caller's child connection); errors propagate.
TolvaneCachePlan PlanStatementForCache(ClientContext &context, const string &sql);

} // namespace duckdb
