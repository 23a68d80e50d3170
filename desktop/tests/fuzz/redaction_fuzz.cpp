// The note redaction: a secret value planted in one of the forms the redaction names, between fuzzed text, never
// reaches the output, and the text after a NUL byte is kept.

#include "logs/redaction.h"
#include "tolvane_fuzz_seeds.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The planted secret is a run of this letter, which the fuzzed text around it never holds.
constexpr char SECRET_LETTER = 'Z';

struct Form {
	const char *before;
	const char *after;
};

const Form FORMS[] = {
    {"{\"access_token\": \"", "\"}"},
    {"{'refresh_token': '", "'}"},
    {"TOLVANE_TOKEN=", ""},
    {"--password ", ""},
    {"Authorization: Bearer ", ""},
    {"Authorization: Bearer Bearer ", ""},
    {"https://user:", "@host.example/path"},
    {"sent Bearer ", " along"},
};

// Ends every rule's match, so that the fuzzed text cannot run into the planted form or the text after the NUL.
const char *const SEPARATOR = " \"' \n";
const std::string_view KEPT_AFTER_NUL = "kept after the nul";

std::string Cleaned(std::string_view text) {
	std::string cleaned(text);
	std::replace(cleaned.begin(), cleaned.end(), SECRET_LETTER, 'z');
	std::replace(cleaned.begin(), cleaned.end(), '\0', ' ');
	return cleaned;
}

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {std::string("\x00\x01\x00", 3) + "prefix\xff" + '\0' + "suffix",
	        std::string("\x05\x10\x01", 3) + "Authorization: Basic x" + '\0' + "\"token\": \"",
	        std::string("\x00\x00\xff", 3) + "{\"note\":\"" + '\0' + "\"}"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 3) {
		return 0;
	}
	const Form &form = FORMS[data[0] % (sizeof(FORMS) / sizeof(FORMS[0]))];
	// From one letter up to about a megabyte: long values are where a matcher gives up.
	size_t length = 1 + data[1] * (data[2] >= 0x80 ? 4096 : 8);
	std::string_view rest(reinterpret_cast<const char *>(data) + 3, size - 3);
	auto prefix = rest.substr(0, rest.find('\0'));
	auto suffix = rest.substr(std::min(rest.size(), prefix.size() + 1));

	std::string text = Cleaned(prefix) + SEPARATOR + form.before + std::string(length, SECRET_LETTER) + form.after +
	                   SEPARATOR + Cleaned(suffix) + SEPARATOR + '\0' + std::string(KEPT_AFTER_NUL);
	auto redacted = tolvane::logs::redact_secrets(text);
	if (redacted.find(SECRET_LETTER) != std::string::npos) {
		std::fprintf(stderr, "a secret of %zu characters after %s reached the output\n", length, form.before);
		std::abort();
	}
	auto nul = redacted.find('\0');
	if (nul == std::string::npos || redacted.substr(nul + 1) != KEPT_AFTER_NUL) {
		std::fprintf(stderr, "the text after a NUL byte was not kept\n");
		std::abort();
	}
	return 0;
}
