// Token lines from the command-line tool, and the line written back to the local server: a token read from a
// line reads back the same from the line written for it.

#include "common/strict_json.h"
#include "session/token_lines.h"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace token_lines = tolvane::session::token_lines;

std::vector<std::string> TolvaneFuzzSeeds() {
	return {"{\"access_token\":\"tok\",\"expires_at\":1767225600.5,\"role_id\":7,\"sign_in_id\":\"s\"}\n",
	        "{\"access_token\":\"tok\",\"expires_at\":-1e300}\r\n", "{\"access_token\":\"a\",\"access_token\":\"b\"}",
	        "{\"access_token\":\"tok\",\"expires_at\":1e400}", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string_view line(reinterpret_cast<const char *>(data), size);
	if (size >= sizeof(double)) {
		double seconds;
		std::memcpy(&seconds, data, sizeof(seconds));
		if (auto instant = token_lines::wall_clock(seconds)) {
			token_lines::epoch_seconds(*instant);
		}
	}
	tolvane::strict_json::parse(line, size > 0 ? data[0] % 160 : 128);
	auto token = token_lines::parsed_token_line(line);
	if (!token) {
		return 0;
	}
	auto written = token_lines::token_line(*token);
	auto again = token_lines::parsed_token_line(written);
	if (!again || again->access_token != token->access_token || !(again->role_id == token->role_id)) {
		std::fprintf(stderr, "a token line does not read back: %s\n", written.c_str());
		std::abort();
	}
	return 0;
}
