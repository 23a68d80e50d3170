#pragma once

#include "cache/tolvane_query_cache.hpp"
#include "cache/tolvane_result_cache_owner.hpp"
#include "client/tests/tolvane_client_test_support.hpp"

#include <string>

namespace duckdb {

//! The simulator loaded with catalogs "lake" (a table t and a view v in main) and "sales" (a table orders), and a
//! database whose secrets and attachments each test names.
struct CacheLake {
	CacheLake();

	//! A secret on `endpoint` (the simulator's when empty) with the token and, when not empty, the cache key.
	void Secret(const std::string &name, const std::string &token, const std::string &cache_key,
	            const std::string &endpoint = "");
	void Attach(const std::string &secret, const std::string &alias, const std::string &service_catalog = "lake");
	//! The owner of a statement on the connection, resolved in a transaction of its own.
	unique_ptr<ResolvedCacheOwner> Resolve();
	std::string Key(const std::string &sql);
	std::string Key(Connection &connection, const std::string &sql);

	TestSimulator &simulator;
	//! The service's ids of what was loaded, by name.
	nlohmann::json ids;
	TolvaneTestDatabase database;
	shared_ptr<TolvaneResultCache> cache;
};

extern const char *const CACHE_KEY_A;
extern const char *const CACHE_KEY_B;

} // namespace duckdb
