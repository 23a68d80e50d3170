// RedactSensitive against the patterns it stands for: any difference on any text is a fault.

#include "client/secrets/tolvane_log_redact.hpp"
#include "tests/fuzz/tolvane_redact_reference.hpp"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The standard library's matcher recurses per character; longer texts are only checked for crashes.
constexpr size_t REFERENCE_LIMIT = 1024;

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {"https://b.s3/k?X-Amz-Signature=abc&X-Amz-Credential=AKIA%2F1&x-id=GetObject",
	        "u?sv=2024&sig=abc%3D&se=2026&sp=r&skoid=o&sktid=t&skt=s&ske=e",
	        "u?X-Goog-Signature=ff00&X-Goog-Credential=sa%40p u/sig=kept",
	        "Host: x\r\nAuthorization:  Bearer\ttok\r\nAccept: */*",
	        "Authorization: Bearer Bearer tok next",
	        "{\"Authorization\": \"Bearer tok with blanks\"} {\"authorization\":\"bearer  \"}",
	        "{\"url\":\"u?sig=abc\"} u?sig=&a=1"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string text(reinterpret_cast<const char *>(data), size);
	auto redacted = duckdb::RedactSensitive(text);
	if (size > REFERENCE_LIMIT) {
		return 0;
	}
	auto expected = duckdb::RedactWithStandardRegex(text);
	if (redacted != expected) {
		std::fprintf(stderr, "RedactSensitive differs from its patterns\n  gave:     %s\n  expected: %s\n",
		             redacted.c_str(), expected.c_str());
		std::abort();
	}
	return 0;
}
