#pragma once

#include "common/outcome.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::updates::minisign {

// A minisign public key: its id and its Ed25519 key.
struct PublicKey {
	std::array<uint8_t, 8> key_id {};
	std::array<uint8_t, 32> key {};

	// From the base64 text of a minisign public-key file (a comment line, then the key line).
	static Outcome<PublicKey> from_encoded_file(const std::string &encoded);
};

// Whether the signature file, base64-encoded as the feed carries it, is a minisign signature by the key whose
// trusted comment the key vouches for, which needs no package yet. Answers the trusted comment.
Outcome<std::string> trusted_comment(const PublicKey &key, const std::string &encoded_signature);

// Whether the signature file, base64-encoded as the feed carries it, signs the bytes with the key: the prehashed
// form signs the file's BLAKE2b-512 digest, the legacy form the file itself, and the global signature covers the
// signature and its trusted comment. Answers the trusted comment, which the signer vouches for.
Outcome<std::string> verify(const PublicKey &key, const std::string &encoded_signature, std::string_view bytes);

} // namespace tolvane::updates::minisign
