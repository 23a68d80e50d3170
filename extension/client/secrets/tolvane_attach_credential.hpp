#pragma once

#include "duckdb/common/atomic.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/string.hpp"
#include "duckdb/common/unique_ptr.hpp"

#include <cstdint>

namespace duckdb {

class DatabaseInstance;
struct TolvaneSecretFields;

//! Frees the pages of a SecureBuffer.
struct TolvaneSecretPages {
	//! Bytes mapped, whole pages.
	idx_t length = 0;
	void operator()(char *bytes) const;
};

//! Bytes of a token or key, on pages of their own that are left out of core dumps; wiped before they are freed.
//! Movable; copies are made explicitly.
class SecureBuffer {
public:
	SecureBuffer() = default;
	SecureBuffer(const char *bytes, idx_t count);
	~SecureBuffer();
	SecureBuffer(SecureBuffer &&other) noexcept;
	SecureBuffer &operator=(SecureBuffer &&other) noexcept;
	SecureBuffer(const SecureBuffer &) = delete;
	SecureBuffer &operator=(const SecureBuffer &) = delete;

	//! Takes the text's bytes and wipes the text.
	static SecureBuffer TakeText(string &text);
	//! Overwrites a temporary copy of a secret with zeros and empties it.
	static void WipeText(string &text);

	SecureBuffer Copy() const;
	//! Wipes and frees the bytes.
	void Clear();
	//! The bytes as text; the caller wipes the copy when done with it.
	string ToText() const;
	//! Same length and same bytes, compared in constant time; two empty buffers are equal.
	bool SameBytesAs(const SecureBuffer &other) const;

	const char *Data() const {
		return data.get();
	}
	idx_t Size() const {
		return size;
	}
	bool Empty() const {
		return size == 0;
	}

private:
	//! Null exactly when size is 0.
	unique_ptr<char, TolvaneSecretPages> data;
	idx_t size = 0;
};

enum class TolvaneCredentialState : uint8_t { Usable = 0, SecretGone = 1, EndpointChanged = 2 };

enum class TolvaneAdoptResult : uint8_t {
	Unchanged = 0,
	//! The token changed, or an unusable credential became usable again.
	Rotated = 1,
	//! A usable credential became unusable.
	Lost = 2
};

//! The endpoint, bearer token and cache key of one attachment, following the secret it was attached with.
class TolvaneAttachCredential {
public:
	TolvaneAttachCredential(DatabaseInstance &db, string secret_name, string secret_storage, TolvaneSecretFields fields,
	                        bool attached_in_autocommit, string catalog_name);
	~TolvaneAttachCredential();
	TolvaneAttachCredential(const TolvaneAttachCredential &) = delete;
	TolvaneAttachCredential &operator=(const TolvaneAttachCredential &) = delete;

	//! The current token; refuses when the secret is gone or names another endpoint.
	string BearerToken() const;
	//! A copy of the current cache key; empty when there is none or the credential is unusable.
	SecureBuffer CacheKey() const;
	//! Whether `CacheKey` would give a key, without copying it to pages of its own.
	bool HasCacheKey() const;
	bool SameBearerTokenAs(const TolvaneAttachCredential &other) const;
	//! Grows with every adopted change, so that users of the cache key notice one.
	uint64_t AdoptionCount() const;
	const string &Endpoint() const {
		return endpoint;
	}
	const string &SecretName() const {
		return secret_name;
	}

	//! The committed state of the secret, read in a connection of its own; null when there is none.
	unique_ptr<TolvaneSecretFields> ReadLatestCommittedSecret() const;
	//! Considers the re-read with this ticket; an older re-read than one already considered is dropped.
	TolvaneAdoptResult Adopt(unique_ptr<TolvaneSecretFields> fields, uint64_t ticket);
	//! Re-reads the secret and adopts what it says; a failed re-read changes nothing.
	TolvaneAdoptResult FollowLatestSecret();

private:
	//! Needs `lock` held.
	TolvaneAdoptResult BecomeUnusable(TolvaneCredentialState new_state, TolvaneCredentialState previous);

	DatabaseInstance &db;
	const string secret_name;
	const string secret_storage;
	const string catalog_name;
	const string endpoint;

	mutable mutex lock;
	SecureBuffer token;
	SecureBuffer cache_key;
	int64_t created_at_us;
	//! Until the secret was seen committed, a miss may only mean the attaching transaction is still open.
	bool seen_committed;
	TolvaneCredentialState state = TolvaneCredentialState::Usable;
	atomic<uint64_t> reads_started {0};
	uint64_t last_adopted_read = 0;
	atomic<uint64_t> adoptions {0};
};

} // namespace duckdb
