#pragma once

#include "client/rest/tolvane_rest_records.hpp"
#include "client/secrets/tolvane_secret.hpp"

#include "duckdb/common/mutex.hpp"
#include "duckdb/common/unique_ptr.hpp"

#include <functional>

namespace tolvane_http {
class ConnectionPool;
}

namespace duckdb {

class TolvaneAttachCredential;
class TolvaneKeptThreads;
template <class RESULT>
class TolvaneKeptWork;
class TolvaneSessionCaches;

//! Everything one attachment needs to talk to the service; shared by all connections of the attachment.
class TolvaneSession {
public:
	TolvaneSession(unique_ptr<TolvaneAttachCredential> credential, int32_t timeout_ms, string ca_bundle, bool insecure,
	               unique_ptr<TolvaneSessionCaches> scan_caches);
	~TolvaneSession();
	TolvaneSession(TolvaneSession &&other) noexcept;
	TolvaneSession &operator=(TolvaneSession &&other) noexcept;

	//! Re-reads the secret; true when the credential changed. The scan caches survive a rotation only while the
	//! service names the same principal and role for the new token.
	bool FollowSecret();
	void SetCallerIdentity(TolvaneCallerIdentityAnswer answer);
	TolvaneCallerIdentityAnswer CallerIdentity() const;
	//! Same endpoint and same usable token, so that two attachments may share work.
	bool SameServerAs(const TolvaneSession &other) const;
	//! Drops the table from the scan caches.
	void ForgetTable(int64_t catalog_id, int64_t schema_id, int64_t table_id);

	//! Unique within the process; part of tolvanefs: paths.
	int64_t id;
	TolvaneClientExecutionPolicy policy;
	unique_ptr<TolvaneAttachCredential> credential;
	int32_t timeout_ms;
	//! What a send waits when timeout_ms is 0 or below (libcurl would read 0 as no limit at all).
	int32_t default_timeout_ms = TolvaneSecretFields::DEFAULT_TIMEOUT_MS;
	string ca_bundle;
	bool insecure;
	//! Made by the scan layer, which reads them through TolvaneScanCaches::Of.
	unique_ptr<TolvaneSessionCaches> scan_caches;
	//! Kept-alive connections to the service and object storage, shared by every connection of the attachment.
	unique_ptr<tolvane_http::ConnectionPool> connections;
	//! Send a statement's requests side by side, as many at once as there are kept connections.
	unique_ptr<TolvaneKeptThreads> request_threads;
	//! Waits `wait_ms` before a retried send goes again; false when the statement was interrupted first. A test sees
	//! the waits asked for without taking them.
	std::function<bool(int64_t wait_ms)> resend_wait;

private:
	//! What a first statement's wave of new connections would otherwise wait for (idle request threads, room in the
	//! descriptor table), readied on a request thread while ATTACH's requests are answered.
	unique_ptr<TolvaneKeptWork<void>> readied_ahead;
	//! Guards caller_identity and serialises FollowSecret; behind a pointer so that the session stays movable.
	unique_ptr<mutex> lock;
	TolvaneCallerIdentityAnswer caller_identity;
};

} // namespace duckdb
