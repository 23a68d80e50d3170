/*
 * Holds an attachment's token and cache key in wiped, privately mapped memory and keeps them in
 * step with the committed secret. FollowLatestSecret draws a ticket, reads the secret without
 * holding the lock, and passes the outcome to Adopt. Adopt works under the lock: it ignores the
 * read, replaces token and key, or wipes both and marks the credential unusable. The accessors for
 * token and key take the same lock and check the state first, so they never see half of an
 * adoption. Unusable is not final, since a later read can restore the credential.
 */
#include "client/secrets/tolvane_attach_credential.hpp"

#include "client/common/tolvane_refusal.hpp"
#include "client/secrets/tolvane_endpoint.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "client/secrets/tolvane_secret.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/connection.hpp"
#include "duckdb/main/secret/secret_manager.hpp"
#include "duckdb/parser/keyword_helper.hpp"

#include <openssl/crypto.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace duckdb {

namespace {

// Pages of their own, so that leaving them out of a core dump leaves out nothing else.
unique_ptr<char, TolvaneSecretPages> MapSecretPages(idx_t count) {
	auto page = static_cast<idx_t>(sysconf(_SC_PAGESIZE));
	TolvaneSecretPages pages;
	// Rounds up to whole pages: with 4096-byte pages, 100 bytes map 4096 and 4097 bytes map 8192.
	// A count of 0 would give length 0, which mmap rejects, so the SecureBuffer constructor
	// returns before calling this.
	pages.length = (count + page - 1) / page * page;
	auto mapped = mmap(nullptr, pages.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mapped == MAP_FAILED) {
		throw std::bad_alloc();
	}
	// A kernel without the advice dumps the pages as before; nothing else depends on it.
	madvise(mapped, pages.length, MADV_DONTDUMP);
	// The deleter travels with the pointer because munmap needs the mapped length, which differs
	// from the buffer's byte count.
	return unique_ptr<char, TolvaneSecretPages>(static_cast<char *>(mapped), pages);
}

} // namespace

// Only unmaps; the bytes must already have been overwritten, which SecureBuffer::Clear does before
// it resets the pointer.
void TolvaneSecretPages::operator()(char *bytes) const {
	munmap(bytes, length);
}

SecureBuffer::SecureBuffer(const char *bytes, idx_t count) {
	if (count == 0) {
		return;
	}
	data = MapSecretPages(count);
	std::memcpy(data.get(), bytes, count);
	size = count;
}

SecureBuffer::~SecureBuffer() {
	Clear();
}

SecureBuffer::SecureBuffer(SecureBuffer &&other) noexcept : data(std::move(other.data)), size(other.size) {
	// Moving the pointer nulls it in the source but leaves the source's size, which must drop to 0
	// to keep the two in agreement.
	other.size = 0;
}

SecureBuffer &SecureBuffer::operator=(SecureBuffer &&other) noexcept {
	if (this != &other) {
		// The old bytes must be wiped here, as assigning the pointer alone would unmap them
		// without overwriting. The self-check above keeps this from destroying the very bytes
		// being moved.
		Clear();
		data = std::move(other.data);
		size = other.size;
		other.size = 0;
	}
	return *this;
}

SecureBuffer SecureBuffer::TakeText(string &text) {
	SecureBuffer result(text.data(), text.size());
	WipeText(text);
	return result;
}

void SecureBuffer::WipeText(string &text) {
	if (!text.empty()) {
		// Unlike a plain memset just before the text is discarded, OPENSSL_cleanse is not
		// optimized away. It has to run before clear(), while the size still covers the bytes.
		OPENSSL_cleanse(&text[0], text.size());
	}
	text.clear();
}

SecureBuffer SecureBuffer::Copy() const {
	return SecureBuffer(data.get(), size);
}

void SecureBuffer::Clear() {
	if (data) {
		OPENSSL_cleanse(data.get(), size);
	}
	data.reset();
	size = 0;
}

string SecureBuffer::ToText() const {
	return size == 0 ? string() : string(data.get(), size);
}

bool SecureBuffer::SameBytesAs(const SecureBuffer &other) const {
	if (size != other.size) {
		return false;
	}
	// Two empty buffers hold null pointers, so they are settled by size without reaching
	// CRYPTO_memcmp.
	return size == 0 || CRYPTO_memcmp(data.get(), other.data.get(), size) == 0;
}

TolvaneAttachCredential::TolvaneAttachCredential(DatabaseInstance &db, string secret_name, string secret_storage,
                                                 TolvaneSecretFields fields, bool attached_in_autocommit,
                                                 string catalog_name)
    : db(db), secret_name(std::move(secret_name)), secret_storage(std::move(secret_storage)),
      catalog_name(std::move(catalog_name)), endpoint(std::move(fields.endpoint)), token(std::move(fields.token)),
      cache_key(std::move(fields.cache_key)), created_at_us(fields.created_at_us),
      seen_committed(attached_in_autocommit) {
	TolvaneHoldSecret(token);
}

TolvaneAttachCredential::~TolvaneAttachCredential() = default;

string TolvaneAttachCredential::BearerToken() const {
	lock_guard<mutex> guard(lock);
	// The token is wiped once the credential becomes unusable, so without this check callers would
	// get an empty token instead of an explanation.
	if (state != TolvaneCredentialState::Usable) {
		auto detach_name = KeywordHelper::WriteOptionallyQuoted(catalog_name, '"', true);
		if (state == TolvaneCredentialState::SecretGone) {
			throw TolvaneRefusal("The secret \"%s\" that tolvane catalog \"%s\" was attached with no longer "
			                     "exists. Create it again, or DETACH %s.",
			                     secret_name, catalog_name, detach_name);
		}
		throw TolvaneRefusal("The secret \"%s\" now names a different endpoint than tolvane catalog \"%s\" "
		                     "was attached to. DETACH %s and ATTACH it again.",
		                     secret_name, catalog_name, detach_name);
	}
	return token.ToText();
}

SecureBuffer TolvaneAttachCredential::CacheKey() const {
	lock_guard<mutex> guard(lock);
	if (state != TolvaneCredentialState::Usable) {
		return SecureBuffer();
	}
	return cache_key.Copy();
}

bool TolvaneAttachCredential::HasCacheKey() const {
	lock_guard<mutex> guard(lock);
	return state == TolvaneCredentialState::Usable && !cache_key.Empty();
}

bool TolvaneAttachCredential::SameBearerTokenAs(const TolvaneAttachCredential &other) const {
	// A credential matches itself even when unusable, while two distinct credentials match only if
	// both are usable.
	if (this == &other) {
		return true;
	}
	SecureBuffer mine;
	{
		// One credential's lock at a time, so two credentials comparing each other cannot deadlock.
		lock_guard<mutex> guard(lock);
		if (state != TolvaneCredentialState::Usable) {
			return false;
		}
		// The copy lets this lock go before the other is taken; its pages are wiped when it goes
		// out of scope.
		mine = token.Copy();
	}
	lock_guard<mutex> guard(other.lock);
	return other.state == TolvaneCredentialState::Usable && mine.SameBytesAs(other.token);
}

uint64_t TolvaneAttachCredential::AdoptionCount() const {
	return adoptions.load();
}

unique_ptr<TolvaneSecretFields> TolvaneAttachCredential::ReadLatestCommittedSecret() const {
	// A connection of its own: its transaction sees committed secrets only and never joins the caller's.
	Connection connection(db);
	auto &context = *connection.context;
	unique_ptr<TolvaneSecretFields> result;
	context.RunFunctionInTransaction([&]() {
		auto transaction = CatalogTransaction::GetSystemCatalogTransaction(context);
		auto entry = SecretManager::Get(context).GetSecretByName(transaction, secret_name, secret_storage);
		// A secret of the same name but another type counts as missing, so the result stays null
		// just as if it had been dropped.
		if (!entry || !entry->secret || !StringUtil::CIEquals(entry->secret->GetType(), "tolvane")) {
			return;
		}
		auto secret = dynamic_cast<const KeyValueSecret *>(entry->secret.get());
		if (secret) {
			result = make_uniq<TolvaneSecretFields>(ReadTolvaneSecretFields(*secret));
		}
	});
	return result;
}

TolvaneAdoptResult TolvaneAttachCredential::BecomeUnusable(TolvaneCredentialState new_state,
                                                           TolvaneCredentialState previous) {
	token.Clear();
	cache_key.Clear();
	state = new_state;
	adoptions++;
	// Lost is reported only on leaving Usable; a repeated miss returns Unchanged, though the
	// adoption count still grows.
	return previous == TolvaneCredentialState::Usable ? TolvaneAdoptResult::Lost : TolvaneAdoptResult::Unchanged;
}

TolvaneAdoptResult TolvaneAttachCredential::Adopt(unique_ptr<TolvaneSecretFields> fields, uint64_t ticket) {
	lock_guard<mutex> guard(lock);
	// Re-reads can finish out of order: if read 6 was considered first, read 5 arriving later is
	// dropped, as it may carry an older state.
	if (ticket < last_adopted_read) {
		return TolvaneAdoptResult::Unchanged;
	}
	last_adopted_read = ticket;
	auto previous = state;
	if (!fields) {
		if (!seen_committed) {
			return TolvaneAdoptResult::Unchanged;
		}
		return BecomeUnusable(TolvaneCredentialState::SecretGone, previous);
	}
	seen_committed = true;
	// Normally only a later creation time counts. After SecretGone an equal time is accepted too,
	// because the same secret has reappeared and its token was wiped here meanwhile.
	bool newer = fields->created_at_us > created_at_us ||
	             (previous == TolvaneCredentialState::SecretGone && fields->created_at_us == created_at_us);
	if (!newer) {
		return TolvaneAdoptResult::Unchanged;
	}
	// Recorded before the endpoint check, so a refused secret is not considered twice: going from
	// time 100 to a secret of time 200 with another endpoint, the next read of 200 is no longer
	// newer, and recovery needs a later one.
	created_at_us = fields->created_at_us;
	if (!TolvaneSameEndpoint(fields->endpoint, endpoint)) {
		return BecomeUnusable(TolvaneCredentialState::EndpointChanged, previous);
	}
	// Must be worked out before the new token is moved in. A new cache key with the same token
	// gives Unchanged, yet the adoption count still tells users of the key.
	bool rotated = previous != TolvaneCredentialState::Usable || !token.SameBytesAs(fields->token);
	token = std::move(fields->token);
	TolvaneHoldSecret(token);
	cache_key = std::move(fields->cache_key);
	state = TolvaneCredentialState::Usable;
	adoptions++;
	return rotated ? TolvaneAdoptResult::Rotated : TolvaneAdoptResult::Unchanged;
}

TolvaneAdoptResult TolvaneAttachCredential::FollowLatestSecret() {
	// Drawn before reading, so tickets follow the order in which reads began; the first is 1,
	// above the initial last_adopted_read of 0.
	auto ticket = ++reads_started;
	unique_ptr<TolvaneSecretFields> fields;
	try {
		fields = ReadLatestCommittedSecret();
	} catch (std::exception &) {
		// The credential keeps what it has; the next re-read tries again.
		return TolvaneAdoptResult::Unchanged;
	}
	return Adopt(std::move(fields), ticket);
}

} // namespace duckdb
