#pragma once

#include "cache/tolvane_query_cache.hpp"

#include "duckdb/function/table_function.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/prepared_statement.hpp"

namespace duckdb {

class TolvaneCatalog;

struct TolvaneCachedBindData : public TableFunctionData {
	//! The statement with its parameters inlined: what runs uncached and what the key covers.
	string sql;
	//! Empty, or the statement reading the stored result.
	string cache_read_sql;
	vector<LogicalType> return_types;
	string ca_cert_path;
	//! Where the stored result lives, so that a result that cannot be read is invalidated.
	string cache_alias;
	string cache_key;
	//! The write of the stored result's time of use, still running while the result is read; waited for before the
	//! result is removed, and when the statement ends.
	TolvaneKeptWork<bool> pending_touch;
	//! The read of the stored result as the bind prepared it, on its connection: the scan runs it without parsing
	//! and planning it again. Taken by the scan.
	unique_ptr<Connection> read_connection;
	unique_ptr<PreparedStatement> prepared_read;
	//! That read already running, with its first chunk and the lease that keeps its database attached, when it
	//! started while the service was asked. Taken by the scan.
	unique_ptr<TolvaneResultCache::ReadLease> read_lease;
	unique_ptr<QueryResult> started_read;
	unique_ptr<DataChunk> started_first_chunk;
};

struct TolvaneCacheAnswer {
	bool answered = false;
	shared_ptr<const TolvaneResultCacheOwner> owner;
};

//! Answers the statement from its owner's cache database, or stores it there, setting `cache_read_sql`.
TolvaneCacheAnswer AnswerFromOwnersCache(ClientContext &context, TolvaneResultCache &cache, const string &sql,
                                         TolvaneCachedBindData &bind_data);
//! Tags every service table the plan scans; false when it reads something that cannot be tagged.
bool CollectTolvaneTags(ClientContext &context, LogicalOperator &op, const ResolvedCacheOwner &owner,
                        set<std::tuple<int64_t, int64_t, int64_t>> &seen, vector<TolvaneCacheTag> &tags);
//! The negative tag value of a view's definition text.
int64_t TolvaneViewDefinitionHash(const string &sql);
//! "SELECT * FROM alias.r_key".
string CacheReadStatement(const string &alias, const string &key);

} // namespace duckdb
