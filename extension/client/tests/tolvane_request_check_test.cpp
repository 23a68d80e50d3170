/*
 * Checks that a URL or header value holding a byte below 0x20 is refused with a message that names
 * the place but not the contents. The first test calls the check directly with a URL and headers.
 * The second goes through a session, a conditional request and a presigned fetch, then asks the
 * simulator whether anything arrived. The expected texts in both tests end in one shared tail.
 */
#include "tolvane_rest_test_fixture.hpp"

#include "client/http/tolvane_request_check.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/secrets/tolvane_secret.hpp"
#include "scan/tolvane_scan_caches.hpp"

namespace duckdb {
namespace {

const std::string CONTROL_TAIL =
    " holds a control character (a line break, a NUL or another byte below 0x20); the value is not shown here.";

TEST(TolvaneRequestCheckTest, RefusesControlCharactersInTheUrlAndEveryHeaderValue) {
	using namespace std::string_literals;
	// An empty message means the request must pass. Strings with an embedded NUL carry the s
	// suffix, because a plain literal would end at the NUL and leave nothing to refuse. The UTF-8
	// case matters where char is signed: 0xC3 is then negative and would compare as below 0x20.
	struct Case {
		const char *label;
		std::string url;
		tolvane_http::Header headers;
		std::string message;
	} cases[] = {
	    {"plain request", "https://svc.test/x?a=b", {{"Accept", "application/json"}, {"If-None-Match", "\"v1\""}}, ""},
	    {"utf-8 is no control character", "https://svc.test/\xC3\xA9", {{"X-Name", "\xC3\xA9t\xC3\xA9"}}, ""},
	    {"crlf in a header",
	     "https://svc.test/x",
	     {{"Authorization", "Bearer tok\r\nX-Injected: yes"}},
	     "Tolvane refusing to send a request: its Authorization header" + CONTROL_TAIL},
	    {"nul in a header",
	     "https://svc.test/x",
	     {{"If-None-Match", "\"v1\0\""s}},
	     "Tolvane refusing to send a request: its If-None-Match header" + CONTROL_TAIL},
	    {"lone lf",
	     "https://svc.test/x",
	     {{"Accept", "a\nb"}},
	     "Tolvane refusing to send a request: its Accept header" + CONTROL_TAIL},
	    {"tab",
	     "https://svc.test/x",
	     {{"Accept", "a\tb"}},
	     "Tolvane refusing to send a request: its Accept header" + CONTROL_TAIL},
	    {"nul in the url",
	     "https://svc.test/x\0.evil.test"s,
	     {},
	     "Tolvane refusing to send a request: its URL" + CONTROL_TAIL},
	    {"crlf in the url",
	     "https://svc.test/x\r\nHost: evil",
	     {},
	     "Tolvane refusing to send a request: its URL" + CONTROL_TAIL},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ErrorOf([&] { TolvaneRequireSendableRequest(c.url, c.headers); }), c.message) << c.label;
	}
}

// A token that did not pass CREATE SECRET (a secret stored by an earlier version) and an entity tag from an answer
// are checked where the request is sent: nothing reaches the service.
TEST_F(RestOperationsTest, ARequestWithAControlCharacterIsNeverSent) {
	TolvaneSecretFields fields;
	fields.endpoint = simulator.endpoint;
	std::string token = "sim-token\r\nX-Injected: yes";
	fields.token = SecureBuffer::TakeText(token);
	auto credential =
	    make_uniq<TolvaneAttachCredential>(*database.db.instance, "s", "memory", std::move(fields), true, "lake");
	TolvaneSession injected(std::move(credential), 5000, simulator.ca_file, false, make_uniq<TolvaneScanCaches>());
	AuthenticatedRequest request;
	request.path = "/federation/policy";
	EXPECT_EQ(ErrorOf([&] { SendAuthenticated(injected, request); }),
	          "Tolvane refusing to send a request: its Authorization header" + CONTROL_TAIL);
	EXPECT_EQ(ErrorOf([&] { SendAuthenticated(*session, ConditionalGetRequest(request.path, "\"v1\"\r\nX: y")); }),
	          "Tolvane refusing to send a request: its If-None-Match header" + CONTROL_TAIL);
	TolvaneRestClient client(*session);
	// The length 18 counts the 7 bytes of "/object", the NUL and the 10 bytes of ".evil.test";
	// without it the string would stop at the NUL.
	EXPECT_EQ(ErrorOf([&] { client.FetchUrl(simulator.endpoint + std::string("/object\0.evil.test", 18)); }),
	          "Tolvane refusing presigned URL: it" + CONTROL_TAIL);
	// Covers all three attempts, so a refusal raised after sending would fail here.
	EXPECT_EQ(simulator.Requests().size(), 0u);
}

} // namespace
} // namespace duckdb
