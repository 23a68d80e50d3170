/*
 * Keeps the state one attachment uses to talk to the service and decides what outlives a change of
 * its secret. The constructor takes over credential and caches and starts warming up threads and
 * descriptors in the background. FollowSecret empties the scan caches on a changed credential and
 * refills them only once the service confirms the same caller. The caller identity it compares is
 * shared with SetCallerIdentity and CallerIdentity under one mutex.
 */
#include "client/rest/tolvane_session.hpp"

#include "client/http/tolvane_http.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session_caches.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_endpoint.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "client/threads/tolvane_kept_threads.hpp"

#include "duckdb/common/atomic.hpp"

namespace duckdb {

namespace {

atomic<int64_t> last_attachment_id {0};

// The increment comes before the read, so the first id is 1 and concurrent callers get different
// ones.
int64_t NextAttachmentId() {
	return ++last_attachment_id;
}

// Two answers that are not KNOWN do not match, even when their ids are equal.
bool SamePrincipalAndRole(const TolvaneCallerIdentityAnswer &a, const TolvaneCallerIdentityAnswer &b) {
	return a.state == TolvaneCallerIdentityState::KNOWN && b.state == TolvaneCallerIdentityState::KNOWN &&
	       a.identity.principal_id == b.identity.principal_id && a.identity.role_id == b.identity.role_id;
}

} // namespace

TolvaneSession::TolvaneSession(unique_ptr<TolvaneAttachCredential> credential, int32_t timeout_ms, string ca_bundle,
                               bool insecure, unique_ptr<TolvaneSessionCaches> scan_caches)
    : id(NextAttachmentId()), credential(std::move(credential)), timeout_ms(timeout_ms),
      ca_bundle(std::move(ca_bundle)), insecure(insecure), scan_caches(std::move(scan_caches)),
      connections(make_uniq<tolvane_http::ConnectionPool>()),
      request_threads(make_uniq<TolvaneKeptThreads>(tolvane_http::ConnectionPool::STATEMENT_WAVE)),
      resend_wait(TolvaneWaitUnlessInterrupted), lock(make_uniq<mutex>()) {
	// `this->` matters: the parameter of the same name was moved from above and is null by now.
	if (!this->scan_caches) {
		throw InternalException("TolvaneSession: a session needs its scan caches");
	}
	// The task captures the pointed-to threads, not `this`, because the session may be moved while
	// it runs.
	auto &threads = *request_threads;
	readied_ahead = make_uniq<TolvaneKeptWork<void>>(request_threads->Run([&threads]() {
		threads.StartIdle(tolvane_http::ConnectionPool::STATEMENT_WAVE);
		tolvane_http::ConnectionPool::ReserveDescriptors(tolvane_http::ConnectionPool::DEFAULT_MAX_IDLE);
	}));
}

TolvaneSession::~TolvaneSession() = default;
TolvaneSession::TolvaneSession(TolvaneSession &&other) noexcept = default;
TolvaneSession &TolvaneSession::operator=(TolvaneSession &&other) noexcept = default;

bool TolvaneSession::FollowSecret() {
	lock_guard<mutex> guard(*lock);
	auto adopted = credential->FollowLatestSecret();
	if (adopted == TolvaneAdoptResult::Unchanged) {
		return false;
	}
	// Taken before the identity request, so entries cached under the old token are not served
	// while it is pending.
	auto taken = scan_caches->TakeAll();
	TolvaneCallerIdentityAnswer answer;
	if (adopted == TolvaneAdoptResult::Rotated) {
		try {
			answer = TolvaneRestClient(*this).GetCallerIdentityOnce();
		} catch (std::exception &) {
			// An identity that cannot be confirmed keeps nothing cached for the new token.
		}
		// Reads the field directly, as CallerIdentity() would lock the mutex already held here.
		if (SamePrincipalAndRole(caller_identity, answer)) {
			scan_caches->RestoreWhereAbsent(std::move(taken));
		}
	}
	// Stored even without a match, so the next rotation is compared with this answer.
	caller_identity = answer;
	return true;
}

void TolvaneSession::SetCallerIdentity(TolvaneCallerIdentityAnswer answer) {
	lock_guard<mutex> guard(*lock);
	caller_identity = answer;
}

TolvaneCallerIdentityAnswer TolvaneSession::CallerIdentity() const {
	lock_guard<mutex> guard(*lock);
	return caller_identity;
}

bool TolvaneSession::SameServerAs(const TolvaneSession &other) const {
	if (this == &other) {
		return true;
	}
	return TolvaneSameEndpoint(credential->Endpoint(), other.credential->Endpoint()) &&
	       credential->SameBearerTokenAs(*other.credential);
}

void TolvaneSession::ForgetTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	scan_caches->ForgetTable(catalog_id, schema_id, table_id);
}

} // namespace duckdb
