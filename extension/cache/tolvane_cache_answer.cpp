#include "cache/tolvane_cache_answer.hpp"

#include "cache/tolvane_cache_database.hpp"
#include "cache/tolvane_cache_store.hpp"
#include "cache/tolvane_result_cache_owner.hpp"
#include "cache/tolvane_snapshot_fn.hpp"
#include "catalog/tolvane_bound_views.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_catalog_set.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "routing/sql/tolvane_sql_text.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/common/string_util.hpp"
#include "duckdb/common/unordered_set.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/prepared_statement.hpp"
#include "duckdb/planner/operator/logical_get.hpp"

namespace duckdb {

namespace {

//! What the cache database holds of the key, read in one statement: its meta row and its tags.
struct StoredRows {
	//! Whether they could be read; when not, rows may be there unseen.
	bool read = false;
	bool meta = false;
	int64_t last_access = 0;
	vector<TolvaneCacheTag> tags;
};

StoredRows ReadStoredRows(Connection &connection, const string &alias, const string &key) {
	// A tag stored before columns were tagged has none: it never matches, so its result is computed again.
	auto quoted_key = SingleQuote(key);
	auto result = connection.Query(StringUtil::Format(
	    "SELECT false, COALESCE(last_access_unix, 0), NULL, NULL, NULL, NULL FROM %s WHERE key = %s UNION ALL "
	    "SELECT true, catalog_id, schema_id, table_id, snapshot_id, COALESCE(columns_hash, -1) FROM %s WHERE key = %s",
	    CacheMetaTable(alias), quoted_key, CacheTagsTable(alias), quoted_key));
	StoredRows rows;
	if (result->HasError()) {
		return rows;
	}
	rows.read = true;
	for (idx_t row = 0; row < result->RowCount(); row++) {
		auto number = [&result, row](idx_t column) {
			return result->GetValue(column, row).GetValue<int64_t>();
		};
		if (!result->GetValue(0, row).GetValue<bool>()) {
			rows.meta = true;
			rows.last_access = number(1);
		} else {
			rows.tags.push_back({number(1), number(2), number(3), number(4), number(5)});
		}
	}
	return rows;
}

//! Writes the time of a use, ignoring the outcome.
void TouchStored(DatabaseInstance &db, const string &alias, const string &key, int64_t now) {
	try {
		Connection touch(db);
		touch.Query(StringUtil::Format("UPDATE %s SET last_access_unix = %lld WHERE key = %s", CacheMetaTable(alias),
		                               now, SingleQuote(key)));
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
		return TolvaneViewDefinitionHash(answer.definition.sql) == tag.snapshot_id ? TagState::SAME : TagState::CHANGED;
	} catch (std::exception &) {
		return TagState::STALE;
	}
}

TagState TableTagState(ClientContext &context, TolvaneCatalog &primary, const TolvaneCacheTag &tag) {
	auto resolution = TolvaneResolveSnapshotId(context, primary, tag.catalog_id, tag.schema_id, tag.table_id, false);
	if (resolution.status != TolvaneSnapshotStatus::CURRENT) {
		return TagState::STALE;
	}
	bool same = resolution.snapshot_id == tag.snapshot_id && resolution.columns_hash == tag.columns_hash;
	return same ? TagState::SAME : TagState::CHANGED;
}

constexpr idx_t TAGS_ASKED_AT_ONCE = 8;

//! SAME when every tag is unchanged. The tags are asked together, so that a hit waits for one round trip rather
//! than one per table; their answers count in order, as if asked one by one until one is stale.
TagState ValidateTags(ClientContext &context, TolvaneKeptThreads &workers, TolvaneCatalog &primary,
                      const vector<TolvaneCacheTag> &tags) {
	// Asked on threads of their own as well: each stops when the statement is interrupted.
	auto tag_state = [&context, &primary](const TolvaneCacheTag &tag) {
		TolvaneInterruptScope interrupt_scope(context);
		return tag.snapshot_id < 0 ? ViewTagState(primary, tag) : TableTagState(context, primary, tag);
	};
	auto state = TagState::SAME;
	for (idx_t wave = 0; wave < tags.size(); wave += TAGS_ASKED_AT_ONCE) {
		auto wave_end = MinValue<idx_t>(wave + TAGS_ASKED_AT_ONCE, tags.size());
		vector<TolvaneKeptWork<TagState>> others;
		for (idx_t i = wave + 1; i < wave_end; i++) {
			auto &tag = tags[i];
			others.push_back(workers.Run([&tag_state, &tag]() { return tag_state(tag); }));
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
			tag_state_in_order = others[i - wave].Get();
		}
	}
	return state;
}

//! A child connection whose statements are bound and planned to learn what they read, and never run: every scan of
//! the bound statement stays in the plan, and a scan takes its table's snapshot from the session where it holds one.
unique_ptr<Connection> MakePlanningConnection(ClientContext &context) {
	auto child = MakeChildConnection(context);
	ClientConfig::GetConfig(*child->context).enable_optimizer = false;
	TolvaneMarkPlansOnly(*child->context);
	return child;
}

//! What storing the statement computes, with the tags of what it reads; false when it must run uncached.
bool PrepareStore(ClientContext &context, const ResolvedCacheOwner &owner, const string &sql,
                  TolvaneStoreRequest &request) {
	auto child = MakePlanningConnection(context);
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
	request.checked_listings = TolvaneCatalogSet::ListingsCheckedLast(*child->context);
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
	auto child = MakePlanningConnection(context);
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

//! What storing the statement computes, and whether it may be stored at all.
struct PlannedStore {
	bool storable = false;
	TolvaneStoreRequest request;
};

//! The read of a stored result, prepared on its connection and started there.
struct PreparedRead {
	unique_ptr<TolvaneResultCache::ReadLease> lease;
	unique_ptr<Connection> connection;
	unique_ptr<PreparedStatement> statement;
	//! The read running, when it could start, and its first chunk.
	unique_ptr<QueryResult> result;
	unique_ptr<DataChunk> first_chunk;

	//! Ends the read before the lease that keeps its database attached.
	void End() {
		first_chunk.reset();
		result.reset();
		statement.reset();
		connection.reset();
		lease.reset();
	}
};

//! Gives the scan the read as far as it went.
void HandOverRead(PreparedRead &read, TolvaneCachedBindData &bind_data) {
	if (!read.statement || read.statement->HasError()) {
		read.End();
		return;
	}
	bind_data.read_connection = std::move(read.connection);
	bind_data.prepared_read = std::move(read.statement);
	if (read.result && !read.result->HasError()) {
		bind_data.read_lease = std::move(read.lease);
		bind_data.started_read = std::move(read.result);
		bind_data.started_first_chunk = std::move(read.first_chunk);
	}
	read.End();
}

//! What the owner's cache database holds for the statement.
struct StoredLookup {
	//! Empty when no cache database could be attached: the statement runs uncached.
	shared_ptr<TolvaneResultCache::Handle> handle;
	string key;
	//! A meta row with tags was found.
	bool found = false;
	//! What of the key's rows was seen, found or not.
	bool meta_seen = false;
	bool tags_seen = false;
	int64_t last_access = 0;
	//! Whether the found result is current.
	TagState state = TagState::CHANGED;
	//! The write of the time of use, when one was needed.
	TolvaneKeptWork<bool> touch;
	//! The store planned while the key was looked up, when a miss was likely.
	TolvaneKeptWork<PlannedStore> planned;
	//! The read of the found result, started while the service is asked whether it is current.
	PreparedRead read;

	//! Waits for the write of the time of use and ends a read of the result, before the result is replaced or
	//! removed or another owner's database attached.
	void LetGoOfStored() {
		if (touch.Valid()) {
			touch.Get();
		}
		read.End();
	}
};

//! Asks the service about the tags the key was last seen with while its stored tags are read, so that a hit waits
//! for the slower of the two rather than for both. Only tags equal to the stored ones take the answer.
class EarlyValidation {
public:
	EarlyValidation(ClientContext &context, TolvaneKeptThreads &workers, TolvaneCatalog &primary,
	                vector<TolvaneCacheTag> remembered_p)
	    : workers(workers), remembered(std::move(remembered_p)) {
		if (!remembered.empty()) {
			asked = workers.Run(
			    [&context, &workers, &primary, this]() { return ValidateTags(context, workers, primary, remembered); });
		}
	}

	TagState StateOf(ClientContext &context, TolvaneCatalog &primary, const vector<TolvaneCacheTag> &stored) {
		if (asked.Valid() && stored == remembered) {
			return asked.Get();
		}
		return ValidateTags(context, workers, primary, stored);
	}

private:
	TolvaneKeptThreads &workers;
	vector<TolvaneCacheTag> remembered;
	//! Waited for when the object goes, so the request never outlives the statement.
	TolvaneKeptWork<TagState> asked;
};

//! Plans, beside the lookup, the store of a key not seen holding a result: most likely a miss.
void StartPlanOfLikelyMiss(ClientContext &context, TolvaneResultCache &cache, const ResolvedCacheOwner &resolved,
                           const string &sql, StoredLookup &lookup) {
	lookup.planned = cache.workers.Run([&context, &resolved, &sql]() {
		TolvaneInterruptScope interrupt_scope(context);
		PlannedStore planned;
		planned.storable = PrepareStore(context, resolved, sql, planned.request);
		return planned;
	});
}

//! Starts the read of a found result on the caller's thread, which would otherwise only wait for the service: rows
//! reach the caller only once the hit is confirmed, and a read of local rows changes nothing.
PreparedRead StartRead(ClientContext &context, TolvaneResultCache &cache, const string &alias, const string &key) {
	PreparedRead read;
	try {
		read.lease = cache.LeaseForReading(alias);
		if (!read.lease) {
			return read;
		}
		read.connection = MakeReadConnection(context);
		read.statement = read.connection->Prepare(CacheReadStatement(alias, key));
		if (!read.statement->HasError()) {
			vector<Value> no_values;
			read.result = read.statement->Execute(no_values, true);
			if (!read.result->HasError()) {
				read.first_chunk = read.result->Fetch();
			}
		}
	} catch (std::exception &) {
		// The bind prepares the read itself.
	}
	return read;
}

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
	auto &primary = resolved.catalogs[0].get();
	auto remembered = cache.RememberedTags(*lookup.handle, key);
	if (remembered.empty()) {
		StartPlanOfLikelyMiss(context, cache, resolved, sql, lookup);
	}
	EarlyValidation early(context, cache.workers, primary, std::move(remembered));
	Connection connection(db);
	auto stored = ReadStoredRows(connection, alias, key);
	// Rows that cannot be read may still be there.
	lookup.meta_seen = !stored.read || stored.meta;
	lookup.tags_seen = !stored.read || !stored.tags.empty();
	lookup.last_access = stored.last_access;
	lookup.found = stored.meta && !stored.tags.empty();
	if (!lookup.found) {
		return lookup;
	}
	auto &tags = stored.tags;
	cache.RememberTags(*lookup.handle, key, tags);
	// The time of use is written while the service is asked about the tags and the result is read, so that a hit
	// waits only for what is left of that commit when the statement ends. Should the result prove outdated, it is
	// replaced or removed once the write ended, and the time stands for nothing. Within the second of the last use
	// the row already says so: no write at all.
	auto now = CacheUnixNow();
	if (now != lookup.last_access) {
		lookup.touch = cache.workers.Run([&db, handle = lookup.handle, key, now]() {
			TouchStored(db, handle->alias, key, now);
			return true;
		});
	}
	lookup.read = StartRead(context, cache, alias, key);
	lookup.state = early.StateOf(context, primary, tags);
	return lookup;
}

void AnswerFromStored(TolvaneCachedBindData &bind_data, const string &alias, const string &key) {
	bind_data.cache_read_sql = CacheReadStatement(alias, key);
	bind_data.cache_alias = alias;
	bind_data.cache_key = key;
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
	return "SELECT * FROM " + CacheQualifiedName(alias, CacheResultTable(key));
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

namespace {

//! Answers from the stored result when it is current, and otherwise stores the statement anew.
TolvaneCacheAnswer Conclude(ClientContext &context, TolvaneResultCache &cache, const ResolvedCacheOwner &resolved,
                            const string &sql, StoredLookup &lookup, TolvaneCachedBindData &bind_data) {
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
		bind_data.pending_touch = std::move(lookup.touch);
		HandOverRead(lookup.read, bind_data);
		return {true, owner};
	}
	lookup.LetGoOfStored();
	bool stale = lookup.found && lookup.state == TagState::STALE;
	if (stale) {
		cache.Invalidate(context, alias, key);
	}
	PlannedStore planned;
	// A plan made beside the lookup serves only a key that held nothing: one found outdated is planned after what
	// its validation learnt of the service and after its removal, as the statement binds from then on.
	if (lookup.planned.Valid() && !lookup.found) {
		planned = lookup.planned.Get();
	} else {
		planned.storable = PrepareStore(context, resolved, sql, planned.request);
	}
	if (!planned.storable) {
		return {false, owner};
	}
	auto &request = planned.request;
	request.replaces_meta = !stale && lookup.meta_seen;
	request.replaces_tags = !stale && lookup.tags_seen;
	if (!cache.Store(context, resolved, *lookup.handle, key, request, resolved.catalogs[0].get().Session().ca_bundle)) {
		return {false, nullptr};
	}
	cache.RememberTags(*lookup.handle, key, request.tags);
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
	auto asking = cache.workers.Run([&context, &cache, catalogs]() {
		TolvaneInterruptScope interrupt_scope(context);
		return ResolvedCacheOwner::Resolve(cache, catalogs);
	});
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
	auto asked = asking.Get();
	if (!presumed->ConfirmedBy(*asked)) {
		lookup.LetGoOfStored();
		auto resolved = NarrowedToReadCatalogs(context, cache, sql, std::move(asked));
		return AnswerAs(context, cache, sql, bind_data, std::move(resolved));
	}
	if (!looked_up) {
		return {false, asked->owner};
	}
	return UncachedOnError(asked->owner, [&]() { return Conclude(context, cache, *asked, sql, lookup, bind_data); });
}

} // namespace duckdb
