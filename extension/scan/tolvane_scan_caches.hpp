#pragma once

#include "client/rest/tolvane_session_caches.hpp"
#include "scan/tolvane_signed_url_cache.hpp"
#include "scan/tolvane_snapshot_cache.hpp"

namespace duckdb {

class TolvaneSession;

//! The three caches an attachment keeps for its scans, owned by its session.
class TolvaneScanCaches : public TolvaneSessionCaches {
public:
	//! The scan caches of the session.
	static TolvaneScanCaches &Of(const TolvaneSession &session);

	unique_ptr<TolvaneTakenCacheEntries> TakeAll() override;
	void RestoreWhereAbsent(unique_ptr<TolvaneTakenCacheEntries> taken) override;
	void ForgetTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) override;

	TolvaneSnapshotCache snapshots;
	TolvaneDecodedManifestCache manifests;
	TolvaneSignedUrlCache signed_urls;
};

} // namespace duckdb
