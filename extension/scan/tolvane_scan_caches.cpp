/*
 * Handles a session's snapshot, manifest and signed-URL caches as one unit: all three can be
 * emptied, refilled from what was taken, or made to drop one table. TakeAll's result leaves as a
 * base-class pointer that RestoreWhereAbsent casts back, so the two calls form a pair.
 */
#include "scan/tolvane_scan_caches.hpp"

#include "client/rest/tolvane_session.hpp"

namespace duckdb {

namespace {

struct TakenScanEntries : public TolvaneTakenCacheEntries {
	TolvaneSnapshotCache::TakenEntries snapshots;
	TolvaneDecodedManifestCache::TakenEntries manifests;
	TolvaneSignedUrlCache::TakenEntries signed_urls;
};

} // namespace

TolvaneScanCaches &TolvaneScanCaches::Of(const TolvaneSession &session) {
	if (!session.scan_caches) {
		throw InternalException("TolvaneScanCaches: the session has no scan caches");
	}
	return static_cast<TolvaneScanCaches &>(*session.scan_caches);
}

unique_ptr<TolvaneTakenCacheEntries> TolvaneScanCaches::TakeAll() {
	auto taken = make_uniq<TakenScanEntries>();
	taken->snapshots = snapshots.TakeAll();
	taken->manifests = manifests.TakeAll();
	taken->signed_urls = signed_urls.TakeAll();
	return std::move(taken);
}

void TolvaneScanCaches::RestoreWhereAbsent(unique_ptr<TolvaneTakenCacheEntries> taken) {
	// The cast is unchecked: `taken` must be non-null and come from this class's TakeAll. Each
	// cache then compares its own epoch, so one may refuse its entries while another accepts them.
	auto &entries = static_cast<TakenScanEntries &>(*taken);
	snapshots.RestoreWhereAbsent(std::move(entries.snapshots));
	manifests.RestoreWhereAbsent(std::move(entries.manifests));
	signed_urls.RestoreWhereAbsent(std::move(entries.signed_urls));
}

void TolvaneScanCaches::ForgetTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	snapshots.Forget(catalog_id, schema_id, table_id);
	manifests.Forget(catalog_id, schema_id, table_id);
	signed_urls.Forget(catalog_id, schema_id, table_id);
}

} // namespace duckdb
