// The local server's handshake line: refused with a sentence or read, and what the page learns of it is JSON.

#include "supervision/server_state.h"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::vector<std::string> TolvaneFuzzSeeds() {
	return {R"({"port":41234,"endpoint":"https://svc.example","control_token":"c","catalog":"lake","profile":"p",)"
	        R"("log":"/tmp/l/apps-server.log","cache":"/c","spill":"/s","extension":"/e","knowledge":"/k"})",
	        R"({"port":1,"endpoint":"e","control_token":"t","catalog":null})",
	        R"({"port":70000,"endpoint":"e","control_token":"t"})", R"({"port":2,"port":3})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string_view line(reinterpret_cast<const char *>(data), size);
	auto raw = tolvane::server_state::RawHandshake::parse(line);
	if (!raw) {
		return 0;
	}
	auto page = tolvane::server_state::Handshake::of(raw.value()).json();
	if (!nlohmann::json::accept(page)) {
		std::fprintf(stderr, "the page's handshake is not JSON: %s\n", page.c_str());
		std::abort();
	}
	return 0;
}
