// Minisign public keys and signatures as the feed and the program carry them: read or refused, never more. Only the
// one package the fixed key signed verifies; any other bytes, or a changed signature or trusted comment, do not.

#include "tolvane_fuzz_seeds.hpp"
#include "updates/minisign.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace tolvane::updates;

// A key pair made for this target alone; its secret half was thrown away after signing PACKAGE.
const char *const PUBLIC_KEY_FILE = "untrusted comment: minisign public key 358BADD71618253A\n"
                                    "RWQ6JRgW162LNXMV/mC1Ptm/pPXJCRBIpJuTdVYZF8PWMHNiMCWMFLsf\n";
const char *const SIGNATURE_FILE =
    "untrusted comment: signature from minisign secret key\n"
    "RUQ6JRgW162LNevbPS0Beyj8jwNuuvRiitcQpnqpLL1lsEX86O56h653B7/qMNLpWK0axiDA5Ep4bXaQQes+wtvqYbYycUNooAs=\n"
    "trusted comment: file:pkg\n"
    "VdXb8/cg0XW56w17Jcw70Om3a/Vvnx2duGB5KmXwlVGM32DDfjldVZ2WEGCGLUOMt2g3zw62t61rbtSEdVtHAQ==\n";
const std::string PACKAGE = "tolvane fuzz package";

std::string Base64(const std::string &bytes) {
	gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
	std::string text(encoded);
	g_free(encoded);
	return text;
}

const minisign::PublicKey &Key() {
	static const minisign::PublicKey key = [] {
		auto read = minisign::PublicKey::from_encoded_file(Base64(PUBLIC_KEY_FILE));
		if (!read) {
			std::fprintf(stderr, "the target's own public key does not read: %s\n", read.failure().c_str());
			std::abort();
		}
		return read.value();
	}();
	return key;
}

} // namespace

// The first byte picks what the rest is: 0 a public-key file, 1 a signature file and, after a NUL, the bytes it
// should sign, 2 the same with the signature already base64-encoded as the feed carries it.
std::vector<std::string> TolvaneFuzzSeeds() {
	return {std::string("\x00", 1) + PUBLIC_KEY_FILE, std::string("\x01", 1) + SIGNATURE_FILE + '\0' + PACKAGE,
	        std::string("\x02", 1) + Base64(SIGNATURE_FILE) + '\0' + PACKAGE,
	        std::string("\x01", 1) + "untrusted comment: x\nRWQ\ntrusted comment: \n\n" + '\0'};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	if (data[0] % 3 == 0) {
		minisign::PublicKey::from_encoded_file(rest);
		minisign::PublicKey::from_encoded_file(Base64(rest));
		return 0;
	}
	auto nul = rest.find('\0');
	auto signature = rest.substr(0, nul);
	auto bytes = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
	auto verified = minisign::verify(Key(), data[0] % 3 == 1 ? Base64(signature) : signature, bytes);
	if (!verified) {
		return 0;
	}
	if (bytes != PACKAGE) {
		std::fprintf(stderr, "a signature verified for bytes the key never signed\n");
		std::abort();
	}
	return 0;
}
