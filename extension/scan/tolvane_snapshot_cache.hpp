#pragma once

#include "client/rest/tolvane_rest_records.hpp"
#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/shared_ptr.hpp"
#include "duckdb/common/unordered_map.hpp"

#include <limits>
#include <optional>

namespace duckdb {

//! The (catalog, schema, table) ids that key the scan caches of one attachment.
struct TolvaneTableKey {
	int64_t catalog_id;
	int64_t schema_id;
	int64_t table_id;

	bool operator==(const TolvaneTableKey &other) const {
		return catalog_id == other.catalog_id && schema_id == other.schema_id && table_id == other.table_id;
	}
};

//! Multiply-and-xor hash shared by the three scan caches.
struct TolvaneTableKeyHash {
	size_t operator()(const TolvaneTableKey &key) const {
		auto catalog = static_cast<uint64_t>(key.catalog_id);
		auto schema = static_cast<uint64_t>(key.schema_id);
		auto table = static_cast<uint64_t>(key.table_id);
		return static_cast<size_t>(catalog ^ (schema * 0x9e3779b97f4a7c15ULL) ^ (table * 0xbf58476d1ce4e5b9ULL));
	}
};

//! What the three scan caches share: the table key, one mutex, the epoch and the take-and-restore.
template <class ENTRY, idx_t TABLE_LIMIT>
class TolvaneTableCache {
public:
	using KeyHash = TolvaneTableKeyHash;
	using EntryMap = unordered_map<TolvaneTableKey, ENTRY, KeyHash>;
	static constexpr idx_t MAX_TABLES = TABLE_LIMIT;

	//! Everything TakeAll moved out, with the epoch at that moment.
	struct TakenEntries {
		EntryMap entries;
		int64_t epoch = 0;
	};

	//! Removes the table's entry and cancels any restore in flight, also when the table was not cached.
	void Forget(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
		lock_guard<mutex> guard(lock);
		epoch++;
		entries.erase(TolvaneTableKey {catalog_id, schema_id, table_id});
	}

	//! Moves every entry out, leaving the cache empty; the epoch stays.
	TakenEntries TakeAll() {
		TakenEntries taken;
		lock_guard<mutex> guard(lock);
		taken.entries.swap(entries);
		taken.epoch = epoch;
		return taken;
	}

	//! Puts taken entries back where the cache has none (newer ones win), up to MAX_TABLES tables, unless the
	//! epoch moved since the take.
	void RestoreWhereAbsent(TakenEntries taken) {
		lock_guard<mutex> guard(lock);
		if (epoch != taken.epoch) {
			return;
		}
		for (auto &entry : taken.entries) {
			if (entries.size() >= MAX_TABLES) {
				return;
			}
			entries.try_emplace(entry.first, std::move(entry.second));
		}
	}

protected:
	//! The table's entry, added as `initial` when absent and fewer than MAX_TABLES tables are held; null when the
	//! cache is full. Needs `lock` held.
	optional_ptr<ENTRY> FindOrAddLocked(const TolvaneTableKey &key, ENTRY initial) {
		auto entry = entries.find(key);
		if (entry != entries.end()) {
			return &entry->second;
		}
		if (entries.size() >= MAX_TABLES) {
			return nullptr;
		}
		return &entries.emplace(key, std::move(initial)).first->second;
	}

	mutable mutex lock;
	EntryMap entries;
	int64_t epoch = 0;
};

struct TolvaneSnapshotCacheEntry {
	TolvaneSnapshot snapshot;
	//! The entity tag of the answer that delivered the snapshot.
	string etag;
	//! The column types the snapshot's data files store, by name, once a scan read them from a file; else null.
	shared_ptr<const case_insensitive_map_t<LogicalType>> stored_types;
	//! The snapshot's inline data files in compact form with their typed statistics, made by the first scan that
	//! reads them: every warm statement would otherwise build them anew, file by file.
	shared_ptr<TolvaneTypedStatistics> statistics;
};

//! The last snapshot the service returned per table, with the entity tag for the next conditional request.
class TolvaneSnapshotCache : public TolvaneTableCache<TolvaneSnapshotCacheEntry, std::numeric_limits<idx_t>::max()> {
public:
	using Entry = TolvaneSnapshotCacheEntry;

	//! A copy of the table's entry; empty on a miss.
	std::optional<Entry> Get(int64_t catalog_id, int64_t schema_id, int64_t table_id) const;
	//! Inserts or wholly replaces the table's entry.
	void Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, TolvaneSnapshot snapshot, string etag);
	//! Records the column types the data files of the snapshot store, when that snapshot is the one cached.
	void PutStoredTypes(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	                    shared_ptr<const case_insensitive_map_t<LogicalType>> stored_types);
	//! The inline data files of `snapshot`, answered with `etag`, with their typed statistics: the cached ones when
	//! the table's entry holds that answer, else made now (and kept when it does).
	shared_ptr<TolvaneTypedStatistics> StatisticsOf(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                                const TolvaneSnapshot &snapshot, const string &etag);
	//! Removes every entry and cancels any restore in flight.
	void Clear();
	//! Removes the table's entry and its committed snapshot id, and cancels any restore in flight.
	void Forget(int64_t catalog_id, int64_t schema_id, int64_t table_id);
	//! Records the snapshot that a commit of this client gave the table, which the answer named without its files:
	//! the base of the next commit into the table while no snapshot of it is cached. A guess the service checks, as
	//! a commit on a base it has moved past is refused as stale. Kept until Clear or Forget.
	void NoteCommitted(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id);
	//! The snapshot id NoteCommitted recorded for the table; empty when none.
	std::optional<int64_t> CommittedSnapshotId(int64_t catalog_id, int64_t schema_id, int64_t table_id) const;

private:
	unordered_map<TolvaneTableKey, int64_t, KeyHash> committed;
};

struct TolvaneDecodedManifestCacheEntry {
	int64_t snapshot_id = 0;
	shared_ptr<const TolvaneDecodedManifest> manifest;
	//! The manifest's data-file statistics as typed values, made on first use.
	shared_ptr<TolvaneTypedStatistics> statistics;
};

//! The decoded manifest of one snapshot per table, shared immutably with the scans.
class TolvaneDecodedManifestCache : public TolvaneTableCache<TolvaneDecodedManifestCacheEntry, 64> {
public:
	using Entry = TolvaneDecodedManifestCacheEntry;

	//! The table's manifest when it was cached for this snapshot, else null.
	shared_ptr<const TolvaneDecodedManifest> Get(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                             int64_t snapshot_id) const;
	//! Stores or replaces the table's manifest; a new table beyond MAX_TABLES is not cached.
	void Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
	         shared_ptr<const TolvaneDecodedManifest> manifest);
	//! The typed statistics of the manifest's data files, kept with the cached manifest so that every scan of the
	//! snapshot shares them; made afresh for a manifest that is not the cached one.
	shared_ptr<TolvaneTypedStatistics> StatisticsOf(int64_t catalog_id, int64_t schema_id, int64_t table_id,
	                                                const shared_ptr<const TolvaneDecodedManifest> &manifest);
};

} // namespace duckdb
