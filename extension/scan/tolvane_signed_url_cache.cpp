/*
 * Keeps signed URLs in one bucket per table, each bucket tied to a single snapshot generation.
 * PutSigned fills a bucket and measures how long fresh URLs last; GetLive and GetLiveOne use that
 * lifetime to soften the caller's margin, and treat a bucket of another generation as a miss.
 * Expired and surplus URLs leave through EvictLocked, which PutSigned and GetLive call under the
 * cache's mutex.
 */
#include "scan/tolvane_signed_url_cache.hpp"

#include "client/rest/tolvane_rest_records.hpp"

#include <algorithm>

namespace duckdb {

TolvaneSignedUrlCache::TolvaneSignedUrlCache(std::function<int64_t()> now_seconds)
    : now_seconds(std::move(now_seconds)) {
}

unordered_map<string, TolvaneSignedFile> TolvaneSignedUrlCache::GetLive(int64_t catalog_id, int64_t schema_id,
                                                                        int64_t table_id, int64_t generation,
                                                                        const vector<string> &paths,
                                                                        int64_t margin_seconds) {
	unordered_map<string, TolvaneSignedFile> live;
	auto now = now_seconds();
	lock_guard<mutex> guard(lock);
	auto bucket = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	if (bucket == entries.end() || bucket->second.generation != generation) {
		return live;
	}
	EvictLocked(bucket->second, now);
	margin_seconds = EffectiveMargin(bucket->second, margin_seconds);
	live.reserve(paths.size());
	auto &files = bucket->second.files;
	for (auto &path : paths) {
		auto file = files.find(path);
		if (file != files.end() && file->second.expires_at - now > margin_seconds) {
			live.emplace(path, file->second);
		}
	}
	return live;
}

std::optional<TolvaneSignedFile> TolvaneSignedUrlCache::GetLiveOne(int64_t catalog_id, int64_t schema_id,
                                                                   int64_t table_id, int64_t generation,
                                                                   const string &path, int64_t margin_seconds) {
	auto now = now_seconds();
	lock_guard<mutex> guard(lock);
	auto bucket = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	if (bucket == entries.end() || bucket->second.generation != generation) {
		return std::nullopt;
	}
	auto &files = bucket->second.files;
	auto file = files.find(path);
	// An expired URL, which the sweep would have dropped, is not live whatever the margin.
	auto expires_at = file == files.end() ? 0 : file->second.expires_at;
	// A path that is not stored counts as expiry 0 and takes the same exit as an expired URL, so
	// `file` can be dereferenced beyond this test.
	if (expires_at <= now || expires_at - now <= EffectiveMargin(bucket->second, margin_seconds)) {
		return std::nullopt;
	}
	return file->second;
}

void TolvaneSignedUrlCache::PutSigned(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t generation,
                                      const vector<TolvaneSignedFile> &files) {
	if (files.empty()) {
		return;
	}
	auto now = now_seconds();
	lock_guard<mutex> guard(lock);
	// A new table's bucket starts at this generation and stays even if none of the files is usable.
	auto bucket = FindOrAddLocked(TolvaneTableKey {catalog_id, schema_id, table_id}, Bucket {generation, {}});
	if (!bucket || bucket->generation > generation) {
		return;
	}
	// Moving to a newer generation clears the old URLs, since a bucket has one generation for all
	// its files; the measured lifetime stays until a batch yields a new one.
	if (bucket->generation < generation) {
		bucket->files.clear();
		bucket->generation = generation;
	}
	int64_t latest_expiry = 0;
	for (auto &file : files) {
		if (file.path.empty() || file.url.empty()) {
			continue;
		}
		bucket->files[file.path] = file;
		latest_expiry = MaxValue(latest_expiry, file.expires_at);
	}
	// The longest-lived URL of the batch sets the lifetime: at now = 1000, expiries 1500 and 1600
	// give 600. A batch with no unexpired URL leaves the earlier value.
	if (latest_expiry > now) {
		bucket->lifetime_seconds = latest_expiry - now;
	}
	EvictLocked(*bucket, now);
}

int64_t TolvaneSignedUrlCache::LifetimeSeconds(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                               int64_t generation) {
	lock_guard<mutex> guard(lock);
	auto bucket = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	return bucket == entries.end() || bucket->second.generation != generation ? 0 : bucket->second.lifetime_seconds;
}

int64_t TolvaneSignedUrlCache::EffectiveMargin(const Bucket &bucket, int64_t margin_seconds) {
	auto lifetime = bucket.lifetime_seconds;
	// A lifetime of 600 with an asked margin of 900 gives 300, whereas 3600 keeps 900; without the
	// halving, even fresh URLs of 600 seconds would fail the margin. A lifetime of 0 means unknown
	// and keeps the asked margin.
	return lifetime > 0 && lifetime < margin_seconds ? lifetime / 2 : margin_seconds;
}

void TolvaneSignedUrlCache::EvictLocked(Bucket &bucket, int64_t now) {
	auto &files = bucket.files;
	for (auto file = files.begin(); file != files.end();) {
		file = file->second.expires_at <= now ? files.erase(file) : std::next(file);
	}
	if (files.size() <= MAX_URLS_PER_TABLE) {
		return;
	}
	auto excess = files.size() - MAX_URLS_PER_TABLE;
	vector<std::pair<int64_t, const string *>> by_expiry;
	by_expiry.reserve(files.size());
	for (auto &file : files) {
		by_expiry.emplace_back(file.second.expires_at, &file.first);
	}
	auto earliest_first = [](const std::pair<int64_t, const string *> &left,
	                         const std::pair<int64_t, const string *> &right) {
		return left.first < right.first;
	};
	// A partial ordering is enough: with 200003 files `excess` is 3, and the pivot at index 2
	// leaves the three earliest expiries in slots 0 to 2, in no set order. `excess` is at least 1
	// here, so the index cannot go below 0.
	std::nth_element(by_expiry.begin(), by_expiry.begin() + static_cast<std::ptrdiff_t>(excess - 1), by_expiry.end(),
	                 earliest_first);
	// Collect the paths before erasing: the pointers refer to the keys being erased.
	vector<string> expiring;
	expiring.reserve(excess);
	for (idx_t i = 0; i < excess; i++) {
		expiring.push_back(*by_expiry[i].second);
	}
	for (auto &path : expiring) {
		files.erase(path);
	}
}

} // namespace duckdb
