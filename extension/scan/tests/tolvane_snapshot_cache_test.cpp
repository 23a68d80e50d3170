/*
 * Exercises two caches keyed by three ids: one returns copies of snapshots with their etags, the
 * other shares decoded manifests by pointer and answers only for the snapshot id asked for. Both
 * follow the same protocol for taking entries out: TakeAll empties the cache, and
 * RestoreWhereAbsent puts back what has not been replaced meanwhile, unless a Forget or, for
 * snapshots, a Clear came in between. The helpers build snapshots and manifests recognisable by
 * their id, so that a mix-up shows. The last test drives both caches from several threads.
 */
#include "scan/tolvane_snapshot_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <functional>
#include <map>
#include <string>

namespace duckdb {
namespace {

TolvaneSnapshot SnapshotWithFiles(int64_t snapshot_id, idx_t file_count) {
	TolvaneSnapshot snapshot;
	snapshot.snapshot_id = snapshot_id;
	for (idx_t i = 0; i < file_count; i++) {
		TolvaneFileEntry file;
		file.path = "s" + std::to_string(snapshot_id) + "/f" + std::to_string(i);
		snapshot.data_files.push_back(file);
	}
	return snapshot;
}

// table id -> etag of what the cache holds, read through TakeAll.
std::map<int64_t, std::string> Contents(TolvaneSnapshotCache &cache) {
	// Leaves the cache empty, and keeps only the table id of each key, so it suits tests whose
	// other two ids stay the same.
	std::map<int64_t, std::string> contents;
	for (auto &entry : cache.TakeAll().entries) {
		contents[entry.first.table_id] = entry.second.etag;
	}
	return contents;
}

TEST(SnapshotCacheTest, PutReplacesTheWholeEntryAndGetCopiesIt) {
	TolvaneSnapshotCache cache;
	EXPECT_FALSE(cache.Get(1, 2, 3).has_value());
	cache.Put(1, 2, 3, SnapshotWithFiles(10, 3), "\"v10\"");
	// The second put has fewer files than the first, so a merge of the two would show up as more
	// than one file.
	cache.Put(1, 2, 3, SnapshotWithFiles(11, 1), "\"v11\"");
	auto entry = cache.Get(1, 2, 3);
	ASSERT_TRUE(entry.has_value());
	EXPECT_EQ(entry->etag, "\"v11\"");
	EXPECT_EQ(entry->snapshot.snapshot_id, 11);
	ASSERT_EQ(entry->snapshot.data_files.size(), 1u);
	// Clearing the returned entry must not reach the cache, which still has its one file on the
	// next read.
	entry->snapshot.data_files.clear();
	EXPECT_EQ(cache.Get(1, 2, 3)->snapshot.data_files.size(), 1u);
	// Each lookup changes one of the three ids, so ignoring any of them in the key would make one
	// of these find the entry.
	EXPECT_FALSE(cache.Get(1, 2, 4).has_value());
	EXPECT_FALSE(cache.Get(1, 3, 3).has_value());
	EXPECT_FALSE(cache.Get(2, 2, 3).has_value());
}

struct RestoreCase {
	const char *label;
	//! What happens while the taken entries are away.
	std::function<void(TolvaneSnapshotCache &)> meanwhile;
	// The whole contents after the restore, as table id and etag; a table left out here must be
	// gone.
	std::map<int64_t, std::string> expected;
};

TEST(SnapshotCacheTest, RestoreKeepsEntriesOnlyForTheSameEpoch) {
	// In the first two cases the taken entries return, except where a newer one sits. In the
	// others a forget or clear voids the whole restore, so only what was put meanwhile remains:
	// forgetting table 2 also keeps tables 1 and 3 from coming back.
	const RestoreCase cases[] = {
	    {"nothing happened", [](TolvaneSnapshotCache &) {}, {{1, "a"}, {2, "b"}, {3, "c"}}},
	    {"a newer entry wins",
	     [](TolvaneSnapshotCache &cache) { cache.Put(0, 0, 1, SnapshotWithFiles(2, 0), "new"); },
	     {{1, "new"}, {2, "b"}, {3, "c"}}},
	    {"forget of another table",
	     [](TolvaneSnapshotCache &cache) {
		     cache.Put(0, 0, 9, SnapshotWithFiles(2, 0), "after");
		     cache.Forget(0, 0, 2);
	     },
	     {{9, "after"}}},
	    {"forget of a table never cached", [](TolvaneSnapshotCache &cache) { cache.Forget(5, 5, 5); }, {}},
	    {"clear",
	     [](TolvaneSnapshotCache &cache) {
		     cache.Clear();
		     cache.Put(0, 0, 3, SnapshotWithFiles(2, 0), "after");
	     },
	     {{3, "after"}}},
	};
	for (auto &test : cases) {
		TolvaneSnapshotCache cache;
		cache.Forget(0, 0, 7); // an earlier invalidation does not matter once taken
		cache.Put(0, 0, 1, SnapshotWithFiles(1, 1), "a");
		cache.Put(0, 0, 2, SnapshotWithFiles(1, 1), "b");
		cache.Put(0, 0, 3, SnapshotWithFiles(1, 1), "c");
		auto taken = cache.TakeAll();
		EXPECT_FALSE(cache.Get(0, 0, 1).has_value()) << test.label;
		test.meanwhile(cache);
		cache.RestoreWhereAbsent(std::move(taken));
		EXPECT_EQ(Contents(cache), test.expected) << test.label;
	}
}

// Each call makes a new object, so two manifests of the same snapshot id are still different
// pointers.
shared_ptr<const TolvaneDecodedManifest> Manifest(int64_t snapshot_id) {
	auto manifest = make_shared_ptr<TolvaneDecodedManifest>();
	manifest->snapshot_id = snapshot_id;
	return manifest;
}

TEST(DecodedManifestCacheTest, AnswersOnlyForTheCachedSnapshot) {
	TolvaneDecodedManifestCache cache;
	cache.Put(1, 2, 3, 10, Manifest(10));
	EXPECT_EQ(cache.Get(1, 2, 3, 11), nullptr);
	ASSERT_NE(cache.Get(1, 2, 3, 10), nullptr);
	// A table has one slot: storing snapshot 11 pushes out 10, which then reads as null.
	cache.Put(1, 2, 3, 11, Manifest(11));
	EXPECT_EQ(cache.Get(1, 2, 3, 10), nullptr);
	EXPECT_EQ(cache.Get(1, 2, 3, 11)->snapshot_id, 11);
}

TEST(DecodedManifestCacheTest, ManifestOutlivesItsEntry) {
	TolvaneDecodedManifestCache cache;
	cache.Put(1, 2, 3, 10, Manifest(10));
	auto in_use = cache.Get(1, 2, 3, 10);
	cache.Forget(1, 2, 3);
	EXPECT_EQ(cache.Get(1, 2, 3, 10), nullptr);
	ASSERT_NE(in_use, nullptr);
	EXPECT_EQ(in_use->snapshot_id, 10);
	// A count of 1 shows that the cache let go of its reference, leaving the reader as sole owner
	// of a manifest it can go on using.
	EXPECT_EQ(in_use.use_count(), 1);
}

void FillTables(TolvaneDecodedManifestCache &cache, int64_t first_table, idx_t count, int64_t snapshot_id) {
	for (idx_t i = 0; i < count; i++) {
		cache.Put(1, 1, first_table + static_cast<int64_t>(i), snapshot_id, Manifest(snapshot_id));
	}
}

TEST(DecodedManifestCacheTest, TypedStatisticsLiveAsLongAsTheCachedManifest) {
	TolvaneDecodedManifestCache cache;
	auto manifest = Manifest(10);
	cache.Put(1, 2, 3, 10, manifest);
	auto statistics = cache.StatisticsOf(1, 2, 3, manifest);
	EXPECT_EQ(cache.StatisticsOf(1, 2, 3, manifest), statistics);
	// Another manifest than the cached one, or the next snapshot's, has statistics of its own.
	EXPECT_NE(cache.StatisticsOf(1, 2, 3, Manifest(10)), statistics);
	auto next = Manifest(11);
	cache.Put(1, 2, 3, 11, next);
	EXPECT_NE(cache.StatisticsOf(1, 2, 3, next), statistics);
}

TEST(DecodedManifestCacheTest, HoldsAtMostSixtyFourTables) {
	TolvaneDecodedManifestCache cache;
	FillTables(cache, 0, TolvaneDecodedManifestCache::MAX_TABLES, 1);
	// The cache is full with tables 0 to 63, so a new table is refused, while table 5 below can
	// still move on to snapshot 2.
	cache.Put(1, 1, 64, 1, Manifest(1));
	EXPECT_EQ(cache.Get(1, 1, 64, 1), nullptr);
	cache.Put(1, 1, 5, 2, Manifest(2));
	EXPECT_NE(cache.Get(1, 1, 5, 2), nullptr);
	EXPECT_EQ(cache.TakeAll().entries.size(), 64u);
}

TEST(DecodedManifestCacheTest, RestoreStopsAtSixtyFourTables) {
	TolvaneDecodedManifestCache cache;
	FillTables(cache, 0, 64, 1);
	auto taken = cache.TakeAll();
	// Tables 100 to 163 fill the cache while 0 to 63 are out, so nothing fits back in and every id
	// held must be at least 100.
	FillTables(cache, 100, 64, 2);
	cache.RestoreWhereAbsent(std::move(taken));
	auto held = cache.TakeAll().entries;
	EXPECT_EQ(held.size(), 64u);
	for (auto &entry : held) {
		EXPECT_GE(entry.first.table_id, 100);
	}

	FillTables(cache, 0, 64, 1);
	taken = cache.TakeAll();
	// One new table leaves room for 63 of the 64 taken. Which one is left out is not checked, only
	// that the new table survives and the limit holds.
	cache.Put(1, 1, 200, 2, Manifest(2));
	cache.RestoreWhereAbsent(std::move(taken));
	EXPECT_NE(cache.Get(1, 1, 200, 2), nullptr);
	EXPECT_EQ(cache.TakeAll().entries.size(), 64u);
}

TEST(DecodedManifestCacheTest, ForgetCancelsARestoreInFlight) {
	TolvaneDecodedManifestCache cache;
	FillTables(cache, 0, 3, 1);
	auto taken = cache.TakeAll();
	cache.Forget(9, 9, 9);
	cache.RestoreWhereAbsent(std::move(taken));
	EXPECT_TRUE(cache.TakeAll().entries.empty());

	// The earlier forget affects only what was taken before it; a take made afterwards restores
	// normally.
	FillTables(cache, 0, 3, 1);
	cache.RestoreWhereAbsent(cache.TakeAll());
	EXPECT_NE(cache.Get(1, 1, 2, 1), nullptr);
}

// Every entry read while others replace, clear and take-and-restore is one whole put: its tag, snapshot id and
// files belong together.
TEST(SnapshotCacheTest, ConcurrentReadersSeeWholeEntries) {
	TolvaneSnapshotCache cache;
	TolvaneDecodedManifestCache manifests;
	std::atomic<int> torn {0};
	auto worker = [&](int seed) {
		for (int round = 0; round < 500; round++) {
			int64_t table = (seed + round) % 5;
			// The id carries its round: rounds stay below 1000, so the id modulo 1000 gives the
			// round back, and the round modulo 4 the file count. Id 3042 means round 42, hence 2
			// files and the tag "3042".
			int64_t snapshot_id = seed * 1000 + round;
			cache.Put(1, 1, table, SnapshotWithFiles(snapshot_id, static_cast<idx_t>(round % 4)),
			          std::to_string(snapshot_id));
			manifests.Put(1, 1, table, snapshot_id, Manifest(snapshot_id));
			// Reads the neighbouring table rather than the one just written, to meet entries put
			// by other threads.
			auto entry = cache.Get(1, 1, (table + 1) % 5);
			if (entry) {
				auto put_round = entry->snapshot.snapshot_id % 1000;
				if (entry->etag != std::to_string(entry->snapshot.snapshot_id) ||
				    entry->snapshot.data_files.size() != static_cast<idx_t>(put_round % 4)) {
					torn++;
				}
			}
			auto manifest = manifests.Get(1, 1, table, snapshot_id);
			// Null is a fair answer, as another thread may have replaced or forgotten the
			// manifest; only one with the wrong id counts as torn.
			if (manifest && manifest->snapshot_id != snapshot_id) {
				torn++;
			}
			if (round % 41 == 0) {
				cache.Clear();
				manifests.Forget(1, 1, table);
			}
			if (round % 29 == 0) {
				cache.RestoreWhereAbsent(cache.TakeAll());
				manifests.RestoreWhereAbsent(manifests.TakeAll());
			}
		}
	};
	vector<std::thread> threads;
	for (int seed = 1; seed <= 6; seed++) {
		threads.emplace_back(worker, seed);
	}
	for (auto &thread : threads) {
		thread.join();
	}
	EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace duckdb
