/*
 * Checks how a table's current snapshot is found: from the session's snapshot cache where that is
 * allowed, otherwise by a request that carries the tag of the cached entry. The tests fill the
 * caches by resolving or with PutStale, plant faults on the snapshot route, and then compare the
 * status, the entries left and the tags sent. Resolve goes through the alias lake throughout; the
 * other aliases show how far a refusal reaches.
 */
#include "tolvane_cache_test_support.hpp"

#include "cache/tolvane_snapshot_fn.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database_manager.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

const char *PROTECTED_BODY = "{\"code\": \"RELATION_PROTECTED_BY_POLICY\", \"message\": \"protected\"}";

//! The lake attached twice and sales once from one secret, with the ids of lake's table t.
struct ResolvingLake : CacheLake {
	ResolvingLake() {
		// No cache key is set, as these tests use the snapshot cache of a session and need no
		// owner of results.
		Secret("s", "sim-token", "");
		Attach("s", "lake");
		Attach("s", "lake_again");
		Attach("s", "sales", "sales");
		catalog_id = ids["lake"]["id"].get<int64_t>();
		schema_id = ids["lake"]["schemas"]["main"]["id"].get<int64_t>();
		table_id = ids["lake"]["schemas"]["main"]["tables"]["t"]["id"].get<int64_t>();
		snapshot_id = ids["lake"]["schemas"]["main"]["tables"]["t"]["snapshot_id"].get<int64_t>();
		simulator.ResetCounters();
	}

	TolvaneCatalog &Attached(const std::string &alias) {
		return DatabaseManager::Get(*database.db.instance).GetDatabase(alias)->GetCatalog().Cast<TolvaneCatalog>();
	}
	// The cache belongs to the session of the attachment, so the alias decides which one is looked
	// at, even for the same table ids.
	TolvaneSnapshotCache &CacheOf(const std::string &alias) {
		return TolvaneScanCaches::Of(Attached(alias).Session()).snapshots;
	}
	// Runs in a transaction of its own and copies the outcome out of it. An error of the service
	// passes through to the caller, which the last test relies on.
	TolvaneSnapshotResolution Resolve(bool allow_cached) {
		TolvaneSnapshotResolution resolution;
		auto &context = *database.con.context;
		context.RunFunctionInTransaction([&]() {
			resolution =
			    TolvaneResolveSnapshotId(context, Attached("lake"), catalog_id, schema_id, table_id, allow_cached);
		});
		return resolution;
	}
	//! The If-None-Match of every snapshot request, in order ("" when sent without one).
	std::vector<std::string> TagsSent() {
		std::vector<std::string> tags;
		for (auto &request : simulator.Requests()) {
			auto path = request["path"].get<std::string>();
			// The suffix has 9 characters. The size is tested first because size() - 9 is
			// unsigned: for a path of 5 characters it would wrap around and compare would throw.
			if (path.size() > 9 && path.compare(path.size() - 9, 9, "/snapshot") == 0) {
				tags.push_back(request["headers"].value("If-None-Match", ""));
			}
		}
		return tags;
	}
	// Stores an entry under the ids of lake's table in the cache of the given alias, so even the
	// session of sales can hold one. The tag keeps its inner quotes, as HTTP entity tags are
	// quoted.
	void PutStale(const std::string &alias) {
		TolvaneSnapshot stale;
		stale.snapshot_id = 1;
		CacheOf(alias).Put(catalog_id, schema_id, table_id, stale, "\"stale\"");
	}

	int64_t catalog_id, schema_id, table_id, snapshot_id;
};

TEST(TolvaneSnapshotResolution, TheCacheAnswersOnlyWhenAllowedAndStaysCurrent) {
	ResolvingLake lake;
	auto first = lake.Resolve(false);
	EXPECT_EQ(first.status, TolvaneSnapshotStatus::CURRENT);
	EXPECT_EQ(first.snapshot_id, lake.snapshot_id);
	auto cached = lake.CacheOf("lake").Get(lake.catalog_id, lake.schema_id, lake.table_id);
	ASSERT_TRUE(cached);
	// The entry left by the first call supplies the tag of this request, and the id still comes
	// out right although a 304 brings no body.
	EXPECT_EQ(lake.Resolve(false).snapshot_id, lake.snapshot_id);
	EXPECT_EQ(lake.TagsSent(), (std::vector<std::string> {"", cached->etag}));
	// A 304 leaves the entry as it was; with the cache allowed nothing is asked, even for a stale entry.
	EXPECT_EQ(lake.CacheOf("lake").Get(lake.catalog_id, lake.schema_id, lake.table_id)->etag, cached->etag);
	lake.PutStale("lake");
	EXPECT_EQ(lake.Resolve(true).snapshot_id, 1);
	EXPECT_EQ(lake.TagsSent().size(), 2u);
}

TEST(TolvaneSnapshotResolution, AGoneTableKeepsItsEntryAndAProtectedOneIsForgottenInItsCatalogEverywhere) {
	ResolvingLake lake;
	auto path = "/federation/catalogs/" + std::to_string(lake.catalog_id) + "/schemas/" +
	            std::to_string(lake.schema_id) + "/tables/" + std::to_string(lake.table_id) + "/snapshot";
	for (auto alias : {"lake", "lake_again", "sales"}) {
		lake.PutStale(alias);
	}
	// This fault serves a single request, so the 403 planted on the same path further down answers
	// the next one.
	lake.simulator.AddFault({{"method", "GET"}, {"path", path}, {"status", 404}});
	auto gone = lake.Resolve(false);
	EXPECT_EQ(gone.status, TolvaneSnapshotStatus::GONE);
	EXPECT_EQ(gone.snapshot_id, 0);
	EXPECT_TRUE(lake.CacheOf("lake").Get(lake.catalog_id, lake.schema_id, lake.table_id));

	lake.simulator.AddFault({{"method", "GET"},
	                         {"path", path},
	                         {"status", 403},
	                         {"body", PROTECTED_BODY},
	                         {"headers", {{"Content-Type", "application/json"}}}});
	auto refused = lake.Resolve(false);
	EXPECT_EQ(refused.status, TolvaneSnapshotStatus::PROTECTED);
	EXPECT_EQ(refused.snapshot_id, 0);
	// The refusal came through lake, yet lake_again loses its entry too, being the same service
	// catalog. The entry in sales has the same ids but sits with another catalog, and stays.
	EXPECT_FALSE(lake.CacheOf("lake").Get(lake.catalog_id, lake.schema_id, lake.table_id));
	EXPECT_FALSE(lake.CacheOf("lake_again").Get(lake.catalog_id, lake.schema_id, lake.table_id));
	EXPECT_TRUE(lake.CacheOf("sales").Get(lake.catalog_id, lake.schema_id, lake.table_id));
}

TEST(TolvaneSnapshotResolution, ServiceErrorsPropagateAndStoreNothing) {
	ResolvingLake lake;
	auto path = "/federation/catalogs/" + std::to_string(lake.catalog_id) + "/schemas/" +
	            std::to_string(lake.schema_id) + "/tables/" + std::to_string(lake.table_id) + "/snapshot";
	lake.simulator.AddFault({{"method", "GET"}, {"path", path}, {"status", 500}, {"times", 0}});
	EXPECT_THROW(lake.Resolve(false), std::exception);
	// The cache was empty before the call, so a missing entry shows that the failed request put
	// nothing there.
	EXPECT_FALSE(lake.CacheOf("lake").Get(lake.catalog_id, lake.schema_id, lake.table_id));
}

} // namespace
} // namespace duckdb
