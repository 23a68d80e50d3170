/*
 * Checks the signed URL cache from the outside: URLs go in through PutSigned, come back through
 * GetLive or GetLiveOne, and a table's raw bucket is inspected through TakeAll. A bucket belongs
 * to one generation, which a read must name to get an answer. States that a put would not keep,
 * such as an expired URL, are built by taking the entries, editing them and handing them back to
 * RestoreWhereAbsent. TakeAll leaves the cache empty, so a test has to do its lookups before it
 * inspects a bucket, or restore what it took.
 */
#include "scan/tolvane_signed_url_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

namespace duckdb {
namespace {

// Used where expiries lie an hour away, so that a second passing during the test changes no
// result.
int64_t Now() {
	return static_cast<int64_t>(std::time(nullptr));
}

// The URL names its generation, so that a result can be checked against the generation asked for.
TolvaneSignedFile Signed(const string &path, int64_t expires_at, int64_t generation = 1) {
	TolvaneSignedFile file;
	file.path = path;
	file.url = "https://store/g" + std::to_string(generation) + "/" + path + "?sig=s";
	file.expires_at = expires_at;
	return file;
}

// path -> url of what the table's bucket holds, read through TakeAll (which empties the cache).
unordered_map<string, string> BucketOf(TolvaneSignedUrlCache &cache, int64_t table_id, int64_t &generation) {
	// A generation of -1 means that the table has no bucket at all, which an empty map alone could
	// not tell from a bucket without URLs.
	unordered_map<string, string> urls;
	auto taken = cache.TakeAll();
	auto bucket = taken.entries.find(TolvaneTableKey {1, 1, table_id});
	generation = -1;
	if (bucket != taken.entries.end()) {
		generation = bucket->second.generation;
		for (auto &file : bucket->second.files) {
			urls[file.first] = file.second.url;
		}
	}
	return urls;
}

// The cache's clock in the tests whose URLs expire within a few seconds of "now": it stands still, so that their
// expiries are measured from the second the test set them by.
constexpr int64_t FIXED_NOW = 1700000000;

int64_t FixedNow() {
	return FIXED_NOW;
}

TEST(SignedUrlCacheTest, LiveOnlyBeyondTheMargin) {
	auto now = FIXED_NOW;
	TolvaneSignedUrlCache cache(FixedNow);
	// A URL is live only if it expires strictly later than now plus the margin: with a margin of
	// 120, 120 seconds left is too little and 121 is enough. The longest-lived URL outlasts the
	// margin, so the margin applies in full.
	cache.PutSigned(1, 1, 1, 7,
	                {Signed("at_margin", now + 120), Signed("after_margin", now + 121), Signed("soon", now + 5)});
	// The path asked for twice yields one entry, and the absent one is simply missing from the
	// answer.
	auto live = cache.GetLive(1, 1, 1, 7, {"at_margin", "after_margin", "soon", "after_margin", "absent"}, 120);
	EXPECT_EQ(live.size(), 1u);
	EXPECT_EQ(live.count("after_margin"), 1u);
	auto with_small_margin = cache.GetLive(1, 1, 1, 7, {"soon"}, 4);
	EXPECT_EQ(with_small_margin.count("soon"), 1u);
}

TEST(SignedUrlCacheTest, URLsOfAServiceSigningForLessThanTheMarginLiveBeyondHalfTheirLifetime) {
	auto now = FIXED_NOW;
	TolvaneSignedUrlCache cache(FixedNow);
	EXPECT_EQ(cache.LifetimeSeconds(1, 1, 1, 7), 0);
	// The lifetime reported is the 30 seconds of the longest-lived URL, not the 14 of the other,
	// and it is 0 for a generation the bucket does not hold.
	cache.PutSigned(1, 1, 1, 7, {Signed("older", now + 14), Signed("newer", now + 30)});
	EXPECT_EQ(cache.LifetimeSeconds(1, 1, 1, 7), 30);
	EXPECT_EQ(cache.LifetimeSeconds(1, 1, 1, 8), 0);
	// A margin of 60 exceeds the lifetime of 30, so half the lifetime, 15, takes its place: 14
	// seconds left fails and 30 passes. Without this, no URL of such a service would ever be live.
	auto live = cache.GetLive(1, 1, 1, 7, {"older", "newer"}, 60);
	EXPECT_EQ(live.size(), 1u);
	EXPECT_EQ(live.count("newer"), 1u);
	// A margin the service's URLs outlast keeps its meaning.
	EXPECT_TRUE(cache.GetLive(1, 1, 1, 7, {"older", "newer"}, 29).count("newer"));
	// Just above the lifetime the margin is replaced again: 31 becomes 15, and only the newer URL
	// passes.
	EXPECT_EQ(cache.GetLive(1, 1, 1, 7, {"older", "newer"}, 31).size(), 1u);
}

// The lookup of one file answers as the lookup of many would, but sweeps nothing: a scan opens each of its files
// through it, and a sweep per open walked the whole table every time.
TEST(SignedUrlCacheTest, OneFileIsLiveAsAmongManyAndSweepsNothing) {
	auto now = FIXED_NOW;
	TolvaneSignedUrlCache cache(FixedNow);
	cache.PutSigned(1, 1, 1, 7, {Signed("at_margin", now + 120), Signed("after_margin", now + 121)});
	auto taken = cache.TakeAll();
	// A put drops expired URLs, so this one has to be slipped into the taken bucket. Only one
	// table was put, which makes begin() its bucket.
	taken.entries.begin()->second.files["expired"] = Signed("expired", now - 10);
	cache.RestoreWhereAbsent(std::move(taken));
	struct Case {
		const char *path;
		int64_t generation;
		int64_t margin;
	};
	// The expired URL first: the first GetLive sweeps it away.
	for (auto &test : {Case {"expired", 7, -3600}, Case {"at_margin", 7, 120}, Case {"after_margin", 7, 120},
	                   Case {"after_margin", 8, 120}, Case {"absent", 7, 0}}) {
		// The single lookup must come first, because GetLive sweeps the bucket and would hide a
		// wrong answer about the expired URL. With the margin of -3600, comparing with the margin
		// alone would pass a URL that ended 10 seconds ago, since -10 is greater than -3600.
		auto one = cache.GetLiveOne(1, 1, 1, test.generation, test.path, test.margin);
		auto many = cache.GetLive(1, 1, 1, test.generation, {test.path}, test.margin);
		EXPECT_EQ(one.has_value(), many.count(test.path) == 1) << test.path << " " << test.generation;
		if (one) {
			EXPECT_EQ(one->url, many.at(test.path).url);
		}
	}
	// The loop's GetLive calls swept the expired URL, so it is planted anew. It goes in after the
	// put, as a write of the same generation would drop it too.
	cache.PutSigned(1, 1, 1, 7, {Signed("after_margin", now + 121)});
	taken = cache.TakeAll();
	taken.entries.begin()->second.files["expired"] = Signed("expired", now - 10);
	cache.RestoreWhereAbsent(std::move(taken));
	EXPECT_TRUE(cache.GetLiveOne(1, 1, 1, 7, "after_margin", 0));
	int64_t generation;
	// Still finding the expired URL shows that the single lookup removed nothing.
	EXPECT_EQ(BucketOf(cache, 1, generation).count("expired"), 1u);
}

TEST(SignedUrlCacheTest, OtherGenerationFindsNothingAndLeavesTheBucket) {
	auto now = Now();
	TolvaneSignedUrlCache cache;
	cache.PutSigned(1, 1, 1, 7, {Signed("live", now + 3600)});
	auto taken = cache.TakeAll();
	// An expired URL restored into the bucket is dropped only by a read or write of its own generation.
	taken.entries.begin()->second.files["expired"] = Signed("expired", now - 10);
	cache.RestoreWhereAbsent(std::move(taken));
	// Generation 8 does not match the bucket's 7, so the read gets nothing and must not sweep
	// either: both URLs, even the expired one, are still there below.
	EXPECT_TRUE(cache.GetLive(1, 1, 1, 8, {"live"}, 0).empty());
	int64_t generation;
	auto bucket = BucketOf(cache, 1, generation);
	EXPECT_EQ(generation, 7);
	EXPECT_EQ(bucket.size(), 2u);
}

TEST(SignedUrlCacheTest, NewerGenerationReplacesAndOlderIsIgnored) {
	auto later = Now() + 3600;
	TolvaneSignedUrlCache cache;
	// The put of generation 8 discards the whole bucket of 7 rather than merging with it, and the
	// late put of 6 changes nothing, so only "c" remains.
	cache.PutSigned(1, 1, 1, 7, {Signed("a", later, 7), Signed("b", later, 7)});
	cache.PutSigned(1, 1, 1, 8, {Signed("c", later, 8)});
	cache.PutSigned(1, 1, 1, 6, {Signed("d", later, 6)});
	EXPECT_TRUE(cache.GetLive(1, 1, 1, 7, {"a", "b"}, 0).empty());
	int64_t generation;
	auto bucket = BucketOf(cache, 1, generation);
	EXPECT_EQ(generation, 8);
	EXPECT_EQ(bucket, (unordered_map<string, string> {{"c", Signed("c", later, 8).url}}));
}

TEST(SignedUrlCacheTest, WhatAPutStores) {
	auto later = Now() + 3600;
	struct PutCase {
		const char *label;
		vector<TolvaneSignedFile> files;
		int64_t generation;
		unordered_map<string, string> bucket;
	};
	// Same path but a different URL, so the bucket shows which of the two entries won.
	auto replaced = Signed("p", later);
	replaced.url = "https://store/second";
	// The expected generation tells the cases without URLs apart: -1 where no bucket was made, 1
	// where one was made but nothing in it was kept.
	const PutCase cases[] = {
	    {"empty put creates no bucket", {}, -1, {}},
	    {"unusable entries create an empty bucket", {Signed("", later), TolvaneSignedFile {"p", "", "", later}}, 1, {}},
	    {"expired or unparsed expiry is not kept", {Signed("old", Now() - 1), Signed("zero", 0)}, 1, {}},
	    {"a path given twice keeps the later", {Signed("p", later), replaced}, 1, {{"p", "https://store/second"}}},
	};
	for (auto &test : cases) {
		TolvaneSignedUrlCache cache;
		cache.PutSigned(1, 1, 1, 1, test.files);
		int64_t generation;
		EXPECT_EQ(BucketOf(cache, 1, generation), test.bucket) << test.label;
		EXPECT_EQ(generation, test.generation) << test.label;
	}
}

TEST(SignedUrlCacheTest, ExpiredUrlsLeaveOnTheNextReadOfTheirTable) {
	auto now = Now();
	TolvaneSignedUrlCache cache;
	cache.PutSigned(1, 1, 1, 1, {Signed("short", now + 2), Signed("long", now + 3600)});
	auto taken = cache.TakeAll();
	// Moving the expiry into the past stands in for waiting until the URL runs out.
	taken.entries.begin()->second.files.at("short").expires_at = now - 1;
	cache.RestoreWhereAbsent(std::move(taken));
	// Only "long" is asked for, yet "short" must go: the sweep covers the whole bucket, not just
	// the requested paths.
	cache.GetLive(1, 1, 1, 1, {"long"}, 0);
	int64_t generation;
	EXPECT_EQ(BucketOf(cache, 1, generation).count("short"), 0u);
}

TEST(SignedUrlCacheTest, HoldsAtMostSixtyFourTables) {
	auto later = Now() + 3600;
	TolvaneSignedUrlCache cache;
	for (int64_t table = 0; table < 64; table++) {
		cache.PutSigned(1, 1, table, 1, {Signed("f", later)});
	}
	// Tables 0 to 63 fill the cache, so the 65th is turned away and no held table is evicted for
	// it.
	cache.PutSigned(1, 1, 64, 1, {Signed("f", later)});
	EXPECT_TRUE(cache.GetLive(1, 1, 64, 1, {"f"}, 0).empty());
	// A full cache still accepts writes to a table it holds, and a put of the same generation adds
	// to the bucket, so both "f" and "g" are found.
	cache.PutSigned(1, 1, 3, 1, {Signed("g", later)});
	EXPECT_EQ(cache.GetLive(1, 1, 3, 1, {"f", "g"}, 0).size(), 2u);
	EXPECT_EQ(cache.TakeAll().entries.size(), 64u);
}

// Expiries rise by one second per file, which makes "f0" the first to run out and the outcome of
// trimming predictable.
vector<TolvaneSignedFile> ManyFiles(idx_t count, int64_t first_expiry) {
	vector<TolvaneSignedFile> files;
	files.reserve(count);
	for (idx_t i = 0; i < count; i++) {
		files.push_back(Signed("f" + std::to_string(i), first_expiry + static_cast<int64_t>(i)));
	}
	return files;
}

TEST(SignedUrlCacheTest, BucketIsTrimmedToItsLatestExpiringUrls) {
	auto later = Now() + 3600;
	TolvaneSignedUrlCache cache;
	cache.PutSigned(1, 1, 1, 1, ManyFiles(TolvaneSignedUrlCache::MAX_URLS_PER_TABLE, later));
	auto full = cache.TakeAll();
	EXPECT_EQ(full.entries.begin()->second.files.size(), 200000u);
	// The full bucket has to be back before the next put. Otherwise that put would create a bucket
	// of its own, and the restore would skip the table.
	cache.RestoreWhereAbsent(std::move(full));

	// This makes 200001 URLs, one too many. "f0" expires first and is dropped, while "f1", one
	// second later, stays.
	cache.PutSigned(1, 1, 1, 1, {Signed("latest", later + 1000000)});
	auto trimmed = cache.TakeAll();
	auto &files = trimmed.entries.begin()->second.files;
	EXPECT_EQ(files.size(), 200000u);
	EXPECT_EQ(files.count("f0"), 0u);
	EXPECT_EQ(files.count("f1"), 1u);
	EXPECT_EQ(files.count("latest"), 1u);
}

TEST(SignedUrlCacheTest, ForgetCancelsARestoreInFlight) {
	auto later = Now() + 3600;
	TolvaneSignedUrlCache cache;
	cache.PutSigned(1, 1, 1, 1, {Signed("a", later)});
	cache.PutSigned(1, 1, 2, 1, {Signed("b", later)});
	auto taken = cache.TakeAll();
	// Table 2 gets a newer bucket while the first take is still out, so the restore may bring back
	// table 1 only.
	cache.PutSigned(1, 1, 2, 2, {Signed("newer", later, 2)});
	// A second take and restore in between must not invalidate the first one, which is still
	// waiting to be returned.
	auto unchanged = cache.TakeAll();
	cache.RestoreWhereAbsent(std::move(unchanged));
	cache.RestoreWhereAbsent(std::move(taken));
	EXPECT_EQ(cache.GetLive(1, 1, 1, 1, {"a"}, 0).size(), 1u);
	EXPECT_EQ(cache.GetLive(1, 1, 2, 2, {"newer"}, 0).size(), 1u);

	taken = cache.TakeAll();
	// The forgotten table was never cached, yet the whole restore is dropped: a forget counts
	// against everything taken before it, not just its own table.
	cache.Forget(7, 7, 7);
	cache.RestoreWhereAbsent(std::move(taken));
	EXPECT_TRUE(cache.TakeAll().entries.empty());
}

// Writers of several generations, readers, forgetting and take-and-restore on shared tables: every answer must
// hold only URLs of the generation asked for, and the limits must hold at the end. Run under a thread sanitizer,
// this also checks the locking.
TEST(SignedUrlCacheTest, ConcurrentUseKeepsGenerationsApartAndLimitsHeld) {
	TolvaneSignedUrlCache cache;
	auto later = Now() + 3600;
	std::atomic<int> mixed_generations {0};
	std::atomic<int> answers {0};
	auto worker = [&](int seed) {
		for (int round = 0; round < 400; round++) {
			// 70 tables against a limit of 64, so that puts also run into a full cache.
			int64_t table = (seed + round) % 70;
			// Generations run from 1 to 8, one step per 50 rounds. Threads progress at different
			// speeds, so older and newer generations meet on the same table.
			int64_t generation = 1 + (round / 50);
			vector<TolvaneSignedFile> files;
			for (int i = 0; i < 8; i++) {
				files.push_back(Signed("p" + std::to_string((round + i) % 16), later, generation));
			}
			cache.PutSigned(1, 1, table, generation, files);
			auto live = cache.GetLive(1, 1, table, generation, {"p0", "p3", "p7", "p15"}, 60);
			for (auto &file : live) {
				// The URL names its generation, so one left over from another generation differs
				// from the text rebuilt here.
				if (file.second.url != Signed(file.first, later, generation).url) {
					mixed_generations++;
				}
			}
			answers += static_cast<int>(live.size());
			if (round % 37 == 0) {
				cache.Forget(1, 1, (table + 1) % 70);
			}
			if (round % 53 == 0) {
				// Another thread's forget may cancel this restore and a full cache may cut it
				// short, so the test expects no exact number of entries at the end.
				cache.RestoreWhereAbsent(cache.TakeAll());
			}
		}
	};
	vector<std::thread> threads;
	for (int seed = 0; seed < 8; seed++) {
		threads.emplace_back(worker, seed * 11);
	}
	for (auto &thread : threads) {
		thread.join();
	}
	EXPECT_EQ(mixed_generations.load(), 0);
	// Guards against passing emptily: if no read ever found a URL, the check for mixed generations
	// would prove nothing.
	EXPECT_GT(answers.load(), 0);
	auto held = cache.TakeAll().entries;
	EXPECT_LE(held.size(), TolvaneSignedUrlCache::MAX_TABLES);
	for (auto &bucket : held) {
		// Only the paths p0 to p15 are ever put, so a bucket cannot rightly exceed 16 files.
		EXPECT_LE(bucket.second.files.size(), 16u);
		for (auto &file : bucket.second.files) {
			EXPECT_EQ(file.second.url, Signed(file.first, later, bucket.second.generation).url);
		}
	}
}

} // namespace
} // namespace duckdb
