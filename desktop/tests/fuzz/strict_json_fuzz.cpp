// The strict JSON reader: what it accepts, the ordinary reader reads the same.

#include "common/strict_json.h"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::vector<std::string> TolvaneFuzzSeeds() {
	return {R"({"a":[1,2.5,-3e4,true,null,"\u00e9\n"],"b":{"c":{}}})", R"({"a":1,"a":2})", R"( [[[["x"]]]] )",
	        R"({"k":"v"} trailing)", "\"\\ud800\""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string_view text(reinterpret_cast<const char *>(data), size);
	auto strict = tolvane::strict_json::parse(text);
	// The check runs one way: a refusal ends here even where the ordinary reader would accept the
	// text, as it does with {"a":1,"a":2}, keeping the last value.
	if (!strict) {
		return 0;
	}
	// Exceptions are off, so a text this reader rejects comes back discarded and is reported
	// below.
	auto ordinary = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
	if (ordinary.is_discarded() || ordinary != strict.value()) {
		std::fprintf(stderr, "the strict reader accepted what the ordinary one reads otherwise\n");
		std::abort();
	}
	return 0;
}
