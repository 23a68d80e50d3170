#pragma once

#include "scan/tolvane_snapshot_cache.hpp"

#include <functional>

namespace duckdb {

//! The URLs of one table, all signed for the snapshot `generation`.
struct TolvaneSignedUrlBucket {
	int64_t generation = 0;
	//! By object path.
	unordered_map<string, TolvaneSignedFile> files;
	//! How long the service's URLs stayed valid when last signed; 0 until URLs are stored.
	int64_t lifetime_seconds = 0;
};

//! Presigned URLs per table and snapshot, reused while they stay valid long enough.
class TolvaneSignedUrlCache : public TolvaneTableCache<TolvaneSignedUrlBucket, 64> {
public:
	using Bucket = TolvaneSignedUrlBucket;
	static constexpr idx_t MAX_URLS_PER_TABLE = 200000;

	//! `now_seconds` is the clock the URLs' expiries are compared with: the system's, unless a caller hands in
	//! another.
	explicit TolvaneSignedUrlCache(std::function<int64_t()> now_seconds = TolvaneEpochSecondsNow);

	//! Copies of the requested paths whose URL stays valid for more than `margin_seconds`, or, when the service
	//! signs for less than that, for more than half the service's lifetime (signing anew would not give a longer
	//! one); empty when the table's URLs were signed for another generation.
	unordered_map<string, TolvaneSignedFile> GetLive(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                                 int64_t generation, const vector<string> &paths,
	                                                 int64_t margin_seconds);
	//! A copy of one path's URL when it stays valid as GetLive would require, else empty. Constant time: it
	//! leaves the sweep of expired URLs to GetLive, which a scan calls once per statement, so that opening each
	//! of many files does not walk the whole table.
	std::optional<TolvaneSignedFile> GetLiveOne(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                            int64_t generation, const string &path, int64_t margin_seconds);
	//! Stores signed files for the snapshot `generation`: a newer generation replaces the table's URLs, an older one
	//! is ignored, and a new table beyond MAX_TABLES is not cached.
	void PutSigned(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t generation,
	               const vector<TolvaneSignedFile> &files);
	//! How long the service's URLs of the table's generation stayed valid when last signed; 0 when unknown.
	int64_t LifetimeSeconds(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t generation);

private:
	//! The margin a URL of the bucket must outlive: the asked one, or half the service's lifetime when the
	//! service signs for less than the asked margin.
	static int64_t EffectiveMargin(const Bucket &bucket, int64_t margin_seconds);
	//! Drops expired URLs and trims the bucket to its latest-expiring MAX_URLS_PER_TABLE; needs `lock` held.
	static void EvictLocked(Bucket &bucket, int64_t now);

	std::function<int64_t()> now_seconds;
};

} // namespace duckdb
