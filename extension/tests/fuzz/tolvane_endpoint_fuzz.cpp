// The endpoint check against libcurl, which sends the requests: an endpoint it accepts names for libcurl the same
// host it reports, with no user name or password and no control character; one it refuses never shows a
// password in its message.

#include "client/secrets/tolvane_endpoint.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "tolvane_fuzz_seeds.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/string_util.hpp"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The planted password: a run of this letter, which the fuzzed text never holds.
constexpr char PASSWORD_LETTER = 'Q';

[[noreturn]] void Fail(const char *what, const std::string &endpoint) {
	std::fprintf(stderr, "%s: %s\n", what, endpoint.c_str());
	std::abort();
}

std::string CurlHost(const std::string &endpoint, bool &has_user) {
	auto url = curl_url();
	std::string host;
	char *part = nullptr;
	if (curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0) == CURLUE_OK &&
	    curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
		host = duckdb::StringUtil::Lower(part);
		curl_free(part);
	}
	has_user = curl_url_get(url, CURLUPART_USER, &part, 0) == CURLUE_OK;
	if (has_user) {
		curl_free(part);
	}
	curl_url_cleanup(url);
	return host;
}

} // namespace

// The first byte says whether a user name and password are planted after the scheme.
std::vector<std::string> TolvaneFuzzSeeds() {
	return {
	    std::string("\x00", 1) + "https://svc.test:8443/api", std::string("\x01", 1) + "https://127.0.0.1:x@127.1:1",
	    std::string("\x00", 1) + "https://[::1]:1/",          std::string("\x00", 1) + "https://0x7f.1",
	    std::string("\x01", 1) + "https://h:99999",           std::string("\x00", 1) + "https://"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	std::string endpoint(reinterpret_cast<const char *>(data) + 1, size - 1);
	for (auto &c : endpoint) {
		if (c == PASSWORD_LETTER) {
			c = 'q';
		}
	}
	if (data[0] & 1) {
		auto scheme_end = endpoint.find("://");
		endpoint.insert(scheme_end == std::string::npos ? 0 : scheme_end + 3,
		                "u:" + std::string(8, PASSWORD_LETTER) + "@");
	}
	try {
		auto parts = duckdb::TolvaneParseEndpoint(endpoint, "fuzz: ");
		bool has_user = false;
		if (CurlHost(endpoint, has_user) != parts.host || parts.host.empty()) {
			Fail("the host reported is not the one libcurl connects to", endpoint);
		}
		if (has_user || duckdb::TolvaneHasControlCharacter(endpoint)) {
			Fail("an endpoint with a user name or a control character was accepted", endpoint);
		}
	} catch (std::exception &ex) {
		duckdb::ErrorData error(ex);
		if (error.RawMessage().find(PASSWORD_LETTER) != std::string::npos) {
			Fail("a refusal shows the password", endpoint);
		}
	}
	return 0;
}
