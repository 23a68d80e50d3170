#pragma once

#include "client/rest/tolvane_rest_records.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"

#include "duckdb/common/helper.hpp"
#include "duckdb/common/shared_ptr.hpp"
#include "duckdb/common/vector.hpp"

namespace duckdb {

class ClientContext;
class TolvaneCatalog;
class TolvaneResultCache;

//! Appends the value's decimal byte length, ":" and the value.
void AppendField(string &output, const string &value);

//! Whose cache a result belongs to: the endpoint, the caller identity the service reports for the token, and the
//! secret's cache key. Immutable.
class TolvaneResultCacheOwner {
public:
	TolvaneResultCacheOwner(string endpoint, TolvaneCallerIdentity identity, SecureBuffer cache_key);

	bool SameOwnerAs(const TolvaneResultCacheOwner &other) const;
	//! 32 hexadecimal characters naming the owner's database files; `application` separates applications.
	string DatabaseId(const string &application) const;
	//! The 64 hexadecimal characters of the owner's database encryption key; the caller wipes the text.
	string EncryptionKeyHex() const;

	const string &Endpoint() const {
		return endpoint;
	}
	const TolvaneCallerIdentity &Identity() const {
		return identity;
	}

private:
	const string endpoint;
	const TolvaneCallerIdentity identity;
	const SecureBuffer cache_key;
};

//! The owner of one statement, with the catalogs it was resolved from and their credentials' adoption counts.
struct ResolvedCacheOwner {
	//! Resolves from the tolvane catalogs enlisted in the transaction; the owner stays empty when the statement must
	//! run uncached. Errors of the identity request propagate.
	static unique_ptr<ResolvedCacheOwner> Resolve(ClientContext &context, TolvaneResultCache &cache);
	//! Resolves from the given catalogs alone.
	static unique_ptr<ResolvedCacheOwner> Resolve(TolvaneResultCache &cache,
	                                              vector<reference<TolvaneCatalog>> catalogs);
	//! The owner the statement presumably has: as `Resolve`, from the identities the sessions were told when they
	//! attached or last followed their secret, without a request. Only a resolution that asks confirms it.
	static unique_ptr<ResolvedCacheOwner> Presume(ClientContext &context, TolvaneResultCache &cache);

	//! Whether `asked` resolved the same owner from the same catalogs, under the same credentials.
	bool ConfirmedBy(const ResolvedCacheOwner &asked) const;

	//! False once a credential adopted a rotated secret since the resolution.
	bool CredentialsUnchanged() const;

	shared_ptr<const TolvaneResultCacheOwner> owner;
	vector<reference<TolvaneCatalog>> catalogs;
	vector<uint64_t> adoption_counts;
	//! The catalogs belong to two owners or more.
	bool owners_differ = false;
};

} // namespace duckdb
