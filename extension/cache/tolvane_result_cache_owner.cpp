/*
 * Decides whose result cache a statement may use, and derives that owner's database id and
 * encryption key from the secret's cache key. A resolution first records the credentials' adoption
 * counts, then builds one candidate owner per catalog from endpoint, caller identity and cache
 * key. It keeps an owner only if all candidates agree and no count has moved meanwhile. Resolve
 * may ask the servers for identities, Presume takes what the sessions were already told, and
 * ConfirmedBy compares two such results. An empty owner means the statement runs uncached.
 */
#include "cache/tolvane_result_cache_owner.hpp"

#include "cache/tolvane_query_cache.hpp"
#include "cache/tolvane_snapshot_fn.hpp"
#include "catalog/tolvane_catalog.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"

#include <functional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace duckdb {

namespace {

// These two labels name the cache files users keep and derive the keys that open them: they never change.
constexpr const char DATABASE_ID_LABEL[] = "tolvane result cache database id";
constexpr const char ENCRYPTION_KEY_LABEL[] = "tolvane result cache encryption key v1";
static_assert(sizeof(DATABASE_ID_LABEL) - 1 == 32, "the database-id label has 32 characters");
static_assert(sizeof(ENCRYPTION_KEY_LABEL) - 1 == 38, "the encryption-key label has 38 characters");

constexpr idx_t MAC_BYTES = 32;

//! HMAC-SHA-256 of the message keyed by the cache key, as hexadecimal of its first `keep` bytes; the MAC is wiped.
string KeyedDigestHex(const SecureBuffer &key, const string &message, idx_t keep) {
	// Gives HMAC a non-null pointer even for an empty key, because OpenSSL's HMAC setup can read a
	// null key as "keep the earlier one".
	static const uint8_t NO_KEY = 0;
	uint8_t mac[MAC_BYTES];
	unsigned int length = 0;
	auto key_bytes = key.Empty() ? &NO_KEY : reinterpret_cast<const uint8_t *>(key.Data());
	if (!HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.Size()), reinterpret_cast<const uint8_t *>(message.data()),
	          message.size(), mac, &length) ||
	    length != MAC_BYTES) {
		OPENSSL_cleanse(mac, sizeof(mac));
		throw InternalException("tolvane: HMAC-SHA-256 failed");
	}
	auto hex = TolvaneToHex(mac, keep);
	OPENSSL_cleanse(mac, sizeof(mac));
	return hex;
}

TolvaneAttachCredential &CredentialOf(TolvaneCatalog &catalog) {
	auto &credential = catalog.Session().credential;
	if (!credential) {
		throw InternalException("tolvane: an attached catalog without its credential");
	}
	return *credential;
}

// Lives for one resolution only, so that several catalogs on the same server share a single
// identity request.
struct IdentityProbe {
	reference<TolvaneCatalog> catalog;
	TolvaneCallerIdentity identity;
};

//! The caller identity the catalog's server names, asked once per server; none when the statement runs uncached.
bool IdentityFor(TolvaneCatalog &catalog, TolvaneResultCache &cache, vector<IdentityProbe> &probes,
                 TolvaneCallerIdentity &identity) {
	for (auto &probe : probes) {
		if (probe.catalog.get().Session().SameServerAs(catalog.Session())) {
			identity = probe.identity;
			return true;
		}
	}
	auto answer = catalog.RestClient().GetCallerIdentity();
	if (answer.state == TolvaneCallerIdentityState::ROUTE_ABSENT) {
		cache.WarnIdentityRouteAbsent(CredentialOf(catalog).Endpoint());
		return false;
	}
	if (answer.state != TolvaneCallerIdentityState::KNOWN) {
		return false;
	}
	// Only a known identity is recorded. A failed answer needs no entry, since CommonOwner stops
	// at the first catalog without an identity.
	probes.push_back({catalog, answer.identity});
	identity = answer.identity;
	return true;
}

// Also fills `adoption_counts`, index for index with `catalogs`. The counts must be taken before
// the keys and identities are read, or a rotation in between would go unnoticed. On false the list
// may be shorter than `catalogs`.
bool EveryCatalogHasCacheKey(ResolvedCacheOwner &resolved) {
	for (auto &catalog : resolved.catalogs) {
		auto &credential = CredentialOf(catalog);
		if (!credential.HasCacheKey()) {
			return false;
		}
		resolved.adoption_counts.push_back(credential.AdoptionCount());
	}
	return true;
}

using IdentitySource = std::function<bool(TolvaneCatalog &, TolvaneCallerIdentity &)>;

//! The one owner of every catalog, or none when a server cannot name the caller or two owners meet.
shared_ptr<const TolvaneResultCacheOwner> CommonOwner(const vector<reference<TolvaneCatalog>> &catalogs,
                                                      const IdentitySource &identity_of, bool &owners_differ) {
	shared_ptr<const TolvaneResultCacheOwner> owner;
	for (auto &catalog : catalogs) {
		TolvaneCallerIdentity identity;
		if (!identity_of(catalog, identity)) {
			return nullptr;
		}
		auto &credential = CredentialOf(catalog);
		auto candidate =
		    make_shared_ptr<const TolvaneResultCacheOwner>(credential.Endpoint(), identity, credential.CacheKey());
		if (!owner) {
			owner = std::move(candidate);
		} else if (!owner->SameOwnerAs(*candidate)) {
			// Lets the caller tell differing owners from an identity that could not be had, which
			// leaves the flag false.
			owners_differ = true;
			return nullptr;
		}
	}
	return owner;
}

unique_ptr<ResolvedCacheOwner> ResolveWith(vector<reference<TolvaneCatalog>> catalogs,
                                           const IdentitySource &identity_of) {
	auto resolved = make_uniq<ResolvedCacheOwner>();
	resolved->catalogs = std::move(catalogs);
	if (resolved->catalogs.empty() || !EveryCatalogHasCacheKey(*resolved)) {
		return resolved;
	}
	auto owner = CommonOwner(resolved->catalogs, identity_of, resolved->owners_differ);
	// A secret rotated during the identity lookups could pair one secret's identity with another's
	// cache key. Comparing the counts again afterwards discards such an owner, while the catalogs
	// stay filled in.
	if (owner && resolved->CredentialsUnchanged()) {
		resolved->owner = std::move(owner);
	}
	return resolved;
}

} // namespace

// The length keeps neighbouring fields apart: "ab" then "c" gives "2:ab1:c", but "a" then "bc"
// gives "1:a2:bc". Changing this format changes the derived ids and keys, so existing cache files
// would no longer be found or opened.
void AppendField(string &output, const string &value) {
	output += std::to_string(value.size());
	output += ':';
	output += value;
}

TolvaneResultCacheOwner::TolvaneResultCacheOwner(string endpoint_p, TolvaneCallerIdentity identity_p,
                                                 SecureBuffer cache_key_p)
    : endpoint(std::move(endpoint_p)), identity(identity_p), cache_key(std::move(cache_key_p)) {
}

bool TolvaneResultCacheOwner::SameOwnerAs(const TolvaneResultCacheOwner &other) const {
	bool same_identity = endpoint == other.endpoint && identity.principal_id == other.identity.principal_id &&
	                     identity.role_id == other.identity.role_id;
	// The key bytes are compared in constant time whatever the rest says.
	bool same_key = cache_key.SameBytesAs(other.cache_key);
	return same_identity && same_key;
}

// The field order is part of the id. Principal 7, role 12 and application "ab" end the message
// with "1:72:122:ab". Keeping 16 of the 32 MAC bytes gives the 32 characters.
string TolvaneResultCacheOwner::DatabaseId(const string &application) const {
	string message;
	AppendField(message, DATABASE_ID_LABEL);
	AppendField(message, endpoint);
	AppendField(message, std::to_string(identity.principal_id));
	AppendField(message, std::to_string(identity.role_id));
	AppendField(message, application);
	return KeyedDigestHex(cache_key, message, 16);
}

// Depends on the label and cache key alone; endpoint, identity and application alter the database
// id but not this key. The differing labels keep the two derivations apart.
string TolvaneResultCacheOwner::EncryptionKeyHex() const {
	string message;
	AppendField(message, ENCRYPTION_KEY_LABEL);
	return KeyedDigestHex(cache_key, message, MAC_BYTES);
}

unique_ptr<ResolvedCacheOwner> ResolvedCacheOwner::Resolve(ClientContext &context, TolvaneResultCache &cache) {
	return Resolve(cache, TolvaneCatalog::AttachedInTransaction(context));
}

unique_ptr<ResolvedCacheOwner> ResolvedCacheOwner::Resolve(TolvaneResultCache &cache,
                                                           vector<reference<TolvaneCatalog>> catalogs) {
	vector<IdentityProbe> probes;
	// Capturing `probes` by reference works because ResolveWith calls the function only before it
	// returns.
	return ResolveWith(std::move(catalogs), [&](TolvaneCatalog &catalog, TolvaneCallerIdentity &identity) {
		return IdentityFor(catalog, cache, probes, identity);
	});
}

unique_ptr<ResolvedCacheOwner> ResolvedCacheOwner::Presume(ClientContext &context, TolvaneResultCache &cache) {
	return ResolveWith(TolvaneCatalog::AttachedInTransaction(context),
	                   [](TolvaneCatalog &catalog, TolvaneCallerIdentity &identity) {
		                   auto told = catalog.Session().CallerIdentity();
		                   identity = told.identity;
		                   return told.state == TolvaneCallerIdentityState::KNOWN;
	                   });
}

// Two results without an owner never confirm each other. Catalogs are compared by address and in
// order, so the same catalogs listed in another order count as unconfirmed.
bool ResolvedCacheOwner::ConfirmedBy(const ResolvedCacheOwner &asked) const {
	if (!owner || !asked.owner || !owner->SameOwnerAs(*asked.owner) || catalogs.size() != asked.catalogs.size() ||
	    adoption_counts != asked.adoption_counts) {
		return false;
	}
	for (idx_t i = 0; i < catalogs.size(); i++) {
		if (&catalogs[i].get() != &asked.catalogs[i].get()) {
			return false;
		}
	}
	return true;
}

bool ResolvedCacheOwner::CredentialsUnchanged() const {
	for (idx_t i = 0; i < catalogs.size() && i < adoption_counts.size(); i++) {
		if (CredentialOf(catalogs[i]).AdoptionCount() != adoption_counts[i]) {
			return false;
		}
	}
	return true;
}

} // namespace duckdb
