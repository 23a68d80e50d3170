// The one-pass compaction of the local server's answers: it keeps a text exactly when the ordinary reader accepts it,
// and what it keeps reads as the same value. A NUL byte, where the ordinary reader takes the text to end, it refuses.

#include "common/compact_json.h"
#include "tolvane_fuzz_seeds.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::vector<std::string> TolvaneFuzzSeeds() {
	return {"{\"apps\": [ {\"name\" : \"a b\"},\n\t{\"name\": \"say \\\"hi\\\"\"} ] }\r\n",
	        "\xEF\xBB\xBF[1, 2.50, -0, 1e-400, \"\\u00e4 \\/\"]",
	        R"("\ud83d\ude00")",
	        R"("\ud800")",
	        "[1e999]",
	        "\"\xC3\x28\"",
	        R"({"a":1,})",
	        "[[[[]]]] x"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string_view text(reinterpret_cast<const char *>(data), size);
	std::optional<std::string> compact = tolvane::compact_json::compacted(text);
	if (text.find('\0') != std::string_view::npos) {
		if (compact) {
			std::fprintf(stderr, "the compaction kept a text with a NUL byte\n");
			std::abort();
		}
		return 0;
	}
	if (compact.has_value() != nlohmann::ordered_json::accept(text)) {
		std::fprintf(stderr, "the compaction and the ordinary reader disagree on whether this is JSON\n");
		std::abort();
	}
	if (compact && nlohmann::ordered_json::parse(*compact) != nlohmann::ordered_json::parse(text)) {
		std::fprintf(stderr, "the compacted text reads as another value\n");
		std::abort();
	}
	return 0;
}
