#pragma once

#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/set.hpp"
#include "duckdb/storage/object_cache.hpp"

namespace duckdb {

class ClientContext;
class ExtensionLoader;
class LogicalOperator;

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

	mutex lock;

private:
	//! Guarded by `lock`; only grows.
	set<string> warned_endpoints;
};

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
};
//! Binds and plans the single statement `sql` on `context` (the caller's child connection); errors propagate.
TolvaneCachePlan PlanStatementForCache(ClientContext &context, const string &sql);

//! The table function tolvane_cached, answered from the encrypted local result cache.
void RegisterTolvaneQueryCache(ExtensionLoader &loader);

} // namespace duckdb
