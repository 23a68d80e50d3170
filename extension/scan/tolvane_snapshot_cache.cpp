/*
 * Holds two per-table caches, one for the service's last snapshot answer and one for a decoded
 * manifest, each guarded by its own mutex. Statistics are made lazily in StatisticsOf and stay
 * attached to the answer or manifest they came from, so storing a different one drops them. The
 * snapshot cache also has a separate map of committed snapshot ids, which Put and the
 * take-and-restore leave alone.
 */
#include "scan/tolvane_snapshot_cache.hpp"

namespace duckdb {

std::optional<TolvaneSnapshotCache::Entry> TolvaneSnapshotCache::Get(int64_t catalog_id, int64_t schema_id,
                                                                     int64_t table_id) const {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	if (entry == entries.end()) {
		return std::nullopt;
	}
	return entry->second;
}

void TolvaneSnapshotCache::Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, TolvaneSnapshot snapshot,
                               string etag) {
	lock_guard<mutex> guard(lock);
	auto &entry = entries[TolvaneTableKey {catalog_id, schema_id, table_id}];
	// The same answer again (a snapshot a transaction remembered, say) keeps what was derived from it.
	auto same = entry.snapshot.snapshot_id == snapshot.snapshot_id && entry.etag == etag && !etag.empty();
	// Both derived values are moved out before the assignment below replaces the whole entry;
	// otherwise a repeated answer would lose them.
	auto statistics = same ? std::move(entry.statistics) : nullptr;
	auto stored_types = same ? std::move(entry.stored_types) : nullptr;
	entry = Entry {std::move(snapshot), std::move(etag), std::move(stored_types), std::move(statistics)};
}

void TolvaneSnapshotCache::PutStoredTypes(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                                          shared_ptr<const case_insensitive_map_t<LogicalType>> stored_types) {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	// Types read from a file of a superseded snapshot are dropped, since the entry now describes
	// another snapshot.
	if (entry != entries.end() && entry->second.snapshot.snapshot_id == snapshot_id) {
		entry->second.stored_types = std::move(stored_types);
	}
}

shared_ptr<TolvaneTypedStatistics> TolvaneSnapshotCache::StatisticsOf(int64_t catalog_id, int64_t schema_id,
                                                                      int64_t table_id, const TolvaneSnapshot &snapshot,
                                                                      const string &etag) {
	TolvaneTableKey key {catalog_id, schema_id, table_id};
	auto holds_answer = [&](const Entry &entry) {
		return entry.snapshot.snapshot_id == snapshot.snapshot_id && entry.etag == etag;
	};
	{
		lock_guard<mutex> guard(lock);
		auto entry = entries.find(key);
		if (entry != entries.end() && holds_answer(entry->second) && entry->second.statistics) {
			return entry->second.statistics;
		}
	}
	// Built without the lock, since a snapshot may have many files and other scans would have to
	// wait.
	auto files = make_shared_ptr<const TolvaneFileList>(TolvaneFileList::FromEntries(snapshot.data_files));
	auto made = make_shared_ptr<TolvaneTypedStatistics>(std::move(files));
	lock_guard<mutex> guard(lock);
	// The entry may have been replaced or removed meanwhile, so it is looked up again; if it no
	// longer holds the answer, this caller gets its own statistics and the cache stays as it is.
	auto entry = entries.find(key);
	if (entry == entries.end() || !holds_answer(entry->second)) {
		return made;
	}
	// Of two scans that made them at once, the first to finish decides.
	if (!entry->second.statistics) {
		entry->second.statistics = std::move(made);
	}
	return entry->second.statistics;
}

void TolvaneSnapshotCache::Clear() {
	lock_guard<mutex> guard(lock);
	// Without the new epoch, a RestoreWhereAbsent of entries taken earlier would bring them back.
	epoch++;
	entries.clear();
	committed.clear();
}

void TolvaneSnapshotCache::Forget(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	// The base call locks and releases the same mutex, which is not recursive, so it must come
	// before the guard.
	TolvaneTableCache::Forget(catalog_id, schema_id, table_id);
	lock_guard<mutex> guard(lock);
	committed.erase(TolvaneTableKey {catalog_id, schema_id, table_id});
}

void TolvaneSnapshotCache::NoteCommitted(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id) {
	lock_guard<mutex> guard(lock);
	committed[TolvaneTableKey {catalog_id, schema_id, table_id}] = snapshot_id;
}

std::optional<int64_t> TolvaneSnapshotCache::CommittedSnapshotId(int64_t catalog_id, int64_t schema_id,
                                                                 int64_t table_id) const {
	lock_guard<mutex> guard(lock);
	auto found = committed.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	if (found == committed.end()) {
		return std::nullopt;
	}
	return found->second;
}

shared_ptr<const TolvaneDecodedManifest> TolvaneDecodedManifestCache::Get(int64_t catalog_id, int64_t schema_id,
                                                                          int64_t table_id, int64_t snapshot_id) const {
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	if (entry == entries.end() || entry->second.snapshot_id != snapshot_id) {
		return nullptr;
	}
	return entry->second.manifest;
}

void TolvaneDecodedManifestCache::Put(int64_t catalog_id, int64_t schema_id, int64_t table_id, int64_t snapshot_id,
                                      shared_ptr<const TolvaneDecodedManifest> manifest) {
	lock_guard<mutex> guard(lock);
	auto entry = FindOrAddLocked(TolvaneTableKey {catalog_id, schema_id, table_id}, Entry());
	if (!entry) {
		return;
	}
	entry->snapshot_id = snapshot_id;
	entry->manifest = std::move(manifest);
	// The old statistics describe the previous manifest's files, so they must not stay with the
	// new one.
	entry->statistics = nullptr;
}

shared_ptr<TolvaneTypedStatistics>
TolvaneDecodedManifestCache::StatisticsOf(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                          const shared_ptr<const TolvaneDecodedManifest> &manifest) {
	// An aliasing pointer: it points at the file list but shares ownership of the whole manifest,
	// so whoever holds it keeps the manifest alive after the cache has replaced it. `manifest`
	// must not be null.
	auto files = shared_ptr<const TolvaneFileList>(manifest, &manifest->data_files);
	lock_guard<mutex> guard(lock);
	auto entry = entries.find(TolvaneTableKey {catalog_id, schema_id, table_id});
	// Compared by pointer, not by snapshot id: a second decode of the same snapshot gets
	// statistics of its own.
	if (entry == entries.end() || entry->second.manifest != manifest) {
		return make_shared_ptr<TolvaneTypedStatistics>(std::move(files));
	}
	if (!entry->second.statistics) {
		entry->second.statistics = make_shared_ptr<TolvaneTypedStatistics>(std::move(files));
	}
	return entry->second.statistics;
}

} // namespace duckdb
