#include "tolvane_client_test_support.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/string_util.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace duckdb {
namespace {

const std::string POLICY_PATH = "/federation/policy";
const std::string POLICY_LABEL = "GET /federation/policy";

struct Outcome {
	long status = 0;
	std::string error_type;
	std::string message;
};

Outcome Attempt(const std::function<tolvane_http::Response()> &send) {
	Outcome outcome;
	try {
		outcome.status = send().status_code;
	} catch (std::exception &ex) {
		ErrorData error(ex);
		outcome.error_type = Exception::ExceptionTypeToString(error.Type());
		outcome.message = error.RawMessage();
	}
	return outcome;
}

AuthenticatedRequest PolicyRequest() {
	AuthenticatedRequest request;
	request.path = POLICY_PATH;
	return request;
}

//! A header of a recorded request, its name compared without regard to case as HTTP does.
std::string HeaderValue(const nlohmann::json &headers, const std::string &name) {
	for (auto &header : headers.items()) {
		if (StringUtil::CIEquals(header.key(), name)) {
			return header.value().get<std::string>();
		}
	}
	return "(absent)";
}

//! The waits the session's retried sends ask for from now on, each over at once.
std::shared_ptr<std::vector<int64_t>> TakenWaits(TolvaneSession &session) {
	auto waits = std::make_shared<std::vector<int64_t>>();
	session.resend_wait = [waits](int64_t wait_ms) {
		waits->push_back(wait_ms);
		return true;
	};
	return waits;
}

class RestTransportTest : public ::testing::Test {
protected:
	void SetUp() override {
		simulator.Reset();
	}

	unique_ptr<TolvaneSession> Session(const std::string &options = "") {
		database.Run("CREATE OR REPLACE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
		             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "'" + options + ")");
		return database.Session("s");
	}

	void Rotate(const std::string &endpoint, const std::string &token) {
		database.Run("CREATE OR REPLACE SECRET s (TYPE tolvane, ENDPOINT '" + endpoint + "', TOKEN '" + token +
		             "', CA_BUNDLE '" + simulator.ca_file + "')");
	}

	//! The headers of the request-th request the simulator received.
	nlohmann::json HeadersOf(idx_t request) {
		return simulator.Requests().at(request)["headers"];
	}

	TestSimulator &simulator = TestSimulator::Get();
	TolvaneTestDatabase database;
};

TEST_F(RestTransportTest, SendsTheBearerTokenAndJsonAcceptToTheEndpointPath) {
	for (auto endpoint_suffix : {"", "/"}) {
		simulator.Reset();
		database.Run("CREATE OR REPLACE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint + endpoint_suffix +
		             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
		auto session = database.Session("s");
		auto response = SendAuthenticated(*session, PolicyRequest());
		EXPECT_EQ(response.status_code, 200);
		EXPECT_EQ(response.url, simulator.endpoint + POLICY_PATH);
		EXPECT_EQ(ParseJson(POLICY_LABEL, response)["local_execution"], "allowed");
		auto headers = HeadersOf(0);
		EXPECT_EQ(headers["Authorization"], "Bearer sim-token");
		EXPECT_EQ(headers["Accept"], "application/json");
	}
}

TEST_F(RestTransportTest, RequestHeadersReplaceDefaultsAndBodiesAreAlwaysJson) {
	auto session = Session();
	AuthenticatedRequest request;
	request.method = TolvaneRequestMethod::POST;
	request.path = "/queries/nothing";
	request.body = "{\"a\":1}";
	request.headers["accept"] = "application/x-ndjson";
	request.headers["content-type"] = "text/plain";
	request.headers["X-Extra"] = "yes";
	EXPECT_EQ(SendAuthenticated(*session, request).status_code, 404);
	auto sent = simulator.Requests().at(0);
	EXPECT_EQ(sent["method"], "POST");
	EXPECT_EQ(sent["body"], "{\"a\":1}");
	EXPECT_EQ(HeaderValue(sent["headers"], "Accept"), "application/x-ndjson");
	EXPECT_EQ(HeaderValue(sent["headers"], "Content-Type"), "application/json");
	EXPECT_EQ(HeaderValue(sent["headers"], "X-Extra"), "yes");

	// GET and DELETE carry no body.
	request.method = TolvaneRequestMethod::DELETE;
	SendAuthenticated(*session, request);
	EXPECT_EQ(simulator.Requests().at(1)["body"], "");
}

TEST_F(RestTransportTest, RetriesOnly429And503WithinTheSendAndWaitBudgets) {
	auto busy = [](int status, int times, nlohmann::json headers = nlohmann::json::object()) {
		return nlohmann::json {{"method", "GET"},  {"path", "/federation/policy"},
		                       {"status", status}, {"times", times},
		                       {"body", "busy"},   {"headers", headers}};
	};
	struct Case {
		std::string name;
		nlohmann::json fault;
		bool single_attempt;
		Outcome expected;
		int64_t sends;
		//! The least every wait between two sends is asked to last: what the answer's Retry-After asked for.
		int64_t min_wait_ms;
	} cases[] = {
	    {"429 then 200", busy(429, 1), false, {200}, 2, 0},
	    {"three 503 then 200", busy(503, 3), false, {200}, 4, 0},
	    {"503 with Retry-After 1 then 200", busy(503, 1, {{"Retry-After", "1"}}), false, {200}, 2, 1000},
	    {"Retry-After 1abc waits one second", busy(503, 1, {{"Retry-After", "1abc"}}), false, {200}, 2, 1000},
	    {"Retry-After a date: jittered",
	     busy(503, 1, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
	     false,
	     {200},
	     2,
	     0},
	    {"six 503: the sixth answer is the error",
	     busy(503, 0),
	     false,
	     {0, "IO",
	      "Tolvane GET /federation/policy failed for " + TestSimulator::Get().endpoint +
	          "/federation/policy: HTTP 503: busy"},
	     6,
	     0},
	    {"single attempt: no retry", busy(503, 0), true, {0, "IO", ""}, 1, 0},
	    {"500 is final at once", busy(500, 0), false, {0, "IO", ""}, 1, 0},
	};
	for (auto &c : cases) {
		simulator.Reset();
		simulator.AddFault(c.fault);
		auto session = Session();
		auto waits = TakenWaits(*session);
		auto request = PolicyRequest();
		request.single_attempt = c.single_attempt;
		auto outcome = Attempt([&]() {
			auto response = SendAuthenticated(*session, request);
			if (response.status_code != 200) {
				ThrowHttpError(POLICY_LABEL, response);
			}
			return response;
		});
		EXPECT_EQ(outcome.status, c.expected.status) << c.name;
		EXPECT_EQ(outcome.error_type, c.expected.error_type) << c.name;
		if (!c.expected.message.empty()) {
			EXPECT_EQ(outcome.message, c.expected.message) << c.name;
		}
		EXPECT_EQ(simulator.Count("GET /federation/policy"), c.sends) << c.name;
		ASSERT_EQ(waits->size(), static_cast<size_t>(c.sends - 1)) << c.name << ": a wait before every resend";
		for (auto wait_ms : *waits) {
			EXPECT_GE(wait_ms, c.min_wait_ms) << c.name;
		}
	}
}

tolvane_http::Response RetryAnswer(long status, const std::string &retry_after = std::string()) {
	tolvane_http::Response response;
	response.status_code = status;
	if (!retry_after.empty()) {
		response.header["retry-after"] = retry_after;
	}
	return response;
}

//! The waits asked for after each of `answers` in turn, -1 where the answer was to be returned.
std::vector<int64_t> WaitsAfter(const std::vector<tolvane_http::Response> &answers, std::mt19937 &generator) {
	TolvaneRetryWaits waits(generator);
	std::vector<int64_t> asked;
	for (auto &answer : answers) {
		auto wait_ms = waits.NextWaitMs(answer);
		asked.push_back(wait_ms.IsValid() ? static_cast<int64_t>(wait_ms.GetIndex()) : -1);
	}
	return asked;
}

TEST(TolvaneRetryWaitsTest, RetryAfterIsWaitedCappedAndWithinTheBudget) {
	std::mt19937 generator(20260301);
	const std::vector<tolvane_http::Response> retry_after_30(2, RetryAnswer(503, "30"));
	const std::vector<tolvane_http::Response> retry_after_120(2, RetryAnswer(503, "120"));
	struct Case {
		std::string name;
		std::vector<tolvane_http::Response> answers;
		std::vector<int64_t> waits;
	} cases[] = {
	    {"Retry-After 1, then a success", {RetryAnswer(503, "1"), RetryAnswer(200)}, {1000, -1}},
	    {"429 counts alike; the header's name in any case", {RetryAnswer(429, "2")}, {2000}},
	    {"digits then anything: 5abc", {RetryAnswer(503, "5abc")}, {5000}},
	    {"leading blanks and a plus sign", {RetryAnswer(503, "  +7")}, {7000}},
	    {"capped at 30 s, and the second would pass the 45 s budget", retry_after_120, {30000, -1}},
	    {"30 + 30 passes the budget", retry_after_30, {30000, -1}},
	    {"the fifth 10 s wait would pass the budget",
	     {RetryAnswer(503, "10"), RetryAnswer(503, "10"), RetryAnswer(503, "10"), RetryAnswer(503, "10"),
	      RetryAnswer(503, "10")},
	     {10000, 10000, 10000, 10000, -1}},
	    {"every other status is final", {RetryAnswer(500, "1")}, {-1}},
	    {"a transport failure is final", {RetryAnswer(0)}, {-1}},
	    {"a success is final", {RetryAnswer(200, "1")}, {-1}},
	};
	for (auto &c : cases) {
		EXPECT_EQ(WaitsAfter(c.answers, generator), c.waits) << c.name;
	}
}

TEST(TolvaneRetryWaitsTest, JitterIsDrawnUpToADoublingBoundAndTheSixthAnswerIsReturned) {
	std::mt19937 generator(20260301);
	struct Case {
		std::string name;
		tolvane_http::Response answer;
	} cases[] = {
	    {"no Retry-After", RetryAnswer(429)},    {"Retry-After 0", RetryAnswer(503, "0")},
	    {"negative", RetryAnswer(503, "-3")},    {"a date", RetryAnswer(503, "Wed, 21 Oct 2015 07:28:00 GMT")},
	    {"no digits", RetryAnswer(503, "soon")},
	};
	const int64_t bounds[] = {200, 400, 800, 1600, 3200};
	for (auto &c : cases) {
		int64_t lowest[5] = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
		int64_t highest[5] = {-1, -1, -1, -1, -1};
		for (int draw = 0; draw < 2000; draw++) {
			auto waits = WaitsAfter(std::vector<tolvane_http::Response>(6, c.answer), generator);
			ASSERT_EQ(waits.size(), 6u);
			ASSERT_EQ(waits[5], -1) << c.name << ": six sends at most";
			for (idx_t retry = 0; retry < 5; retry++) {
				lowest[retry] = std::min(lowest[retry], waits[retry]);
				highest[retry] = std::max(highest[retry], waits[retry]);
			}
		}
		for (idx_t retry = 0; retry < 5; retry++) {
			EXPECT_GE(lowest[retry], 0) << c.name << ": retry " << retry;
			EXPECT_LE(highest[retry], bounds[retry]) << c.name << ": retry " << retry;
			if (retry < 2) {
				// Both ends included: 2000 draws come upon each of a few hundred values.
				EXPECT_EQ(lowest[retry], 0) << c.name << ": retry " << retry;
				EXPECT_EQ(highest[retry], bounds[retry]) << c.name << ": retry " << retry;
			}
			// Drawn over the whole range: the bound doubled since the retry before.
			EXPECT_GT(highest[retry], bounds[retry] * 9 / 10) << c.name << ": retry " << retry;
			EXPECT_LT(lowest[retry], bounds[retry] / 10) << c.name << ": retry " << retry;
		}
	}
}

TEST_F(RestTransportTest, CapsRetryAfterAt30SecondsAndStopsAtTheWaitBudget) {
	simulator.AddFault(
	    {{"path", "/federation/policy"}, {"status", 503}, {"times", 0}, {"headers", {{"Retry-After", "120"}}}});
	auto session = Session();
	auto waits = TakenWaits(*session);
	EXPECT_EQ(SendAuthenticated(*session, PolicyRequest()).status_code, 503);
	// 30 s for the first wait; a second one would pass the 45 s budget, so the second answer is returned.
	EXPECT_EQ(*waits, (std::vector<int64_t> {30000}));
	EXPECT_EQ(simulator.Count("GET /federation/policy"), 2);
}

TEST_F(RestTransportTest, ASlowAnswerBeyondTheTimeOutFailsOnceWithoutRetry) {
	// The answer comes long after the time-out: a send that waited for it would end after it was answered.
	simulator.AddFault({{"path", "/federation/policy"}, {"status", nullptr}, {"delay_seconds", 30}});
	auto session = Session(", TIMEOUT_MS 1000");
	auto response = SendAuthenticated(*session, PolicyRequest());
	EXPECT_TRUE(simulator.Requests().at(0)["answered"].is_null()) << "the send waited for the answer";
	EXPECT_EQ(response.status_code, 0);
	auto outcome = Attempt([&]() -> tolvane_http::Response { ThrowHttpError(POLICY_LABEL, response); });
	EXPECT_EQ(outcome.error_type, "IO");
	auto prefix = "Tolvane GET /federation/policy failed for " + simulator.endpoint + "/federation/policy: ";
	EXPECT_EQ(outcome.message.substr(0, prefix.size()), prefix) << outcome.message;
	EXPECT_NE(outcome.message.find("timed out"), std::string::npos) << outcome.message;
	EXPECT_EQ(simulator.Count("GET /federation/policy"), 1);
}

TEST_F(RestTransportTest, ATimeOutOfZeroOrBelowMeansTheDefaultNotNoLimit) {
	const double answer_delay = 30;
	for (auto timeout : {"0", "-5"}) {
		simulator.Reset();
		// The answer comes long after the (shortened) default expired: a send without any limit would still get it,
		// and end after it.
		simulator.AddFault({{"path", "/federation/policy"}, {"status", nullptr}, {"delay_seconds", answer_delay}});
		// CREATE SECRET refuses such a time-out; a session can still be given one.
		auto session = Session();
		session->timeout_ms = std::stoi(timeout);
		session->default_timeout_ms = 500;
		auto response = SendAuthenticated(*session, PolicyRequest());
		EXPECT_EQ(response.status_code, 0) << timeout;
		EXPECT_NE(response.error.message.find("timed out"), std::string::npos) << response.error.message;
		EXPECT_TRUE(simulator.Requests().at(0)["answered"].is_null()) << timeout << ": the send waited for the answer";
	}
}

TEST_F(RestTransportTest, ResendsOnceWithTheRotatedTokenWithoutPreconditions) {
	auto session = Session();
	simulator.SetTokens({{{"token", "new-token"}, {"principal_id", 1}, {"role_id", 1}}});
	Rotate(simulator.endpoint, "new-token");
	auto response = SendAuthenticated(*session, ConditionalGetRequest(POLICY_PATH, "\"v1\""));
	EXPECT_EQ(response.status_code, 200);
	EXPECT_EQ(simulator.Count("GET /federation/policy"), 2);
	auto requests = simulator.Requests();
	ASSERT_EQ(requests.size(), 3u); // the policy, the identity probe of the new token, the policy again
	EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sim-token");
	EXPECT_EQ(requests[0]["headers"]["If-None-Match"], "\"v1\"");
	EXPECT_EQ(requests[1]["path"], "/auth/me/identity");
	EXPECT_EQ(requests[2]["headers"]["Authorization"], "Bearer new-token");
	EXPECT_FALSE(requests[2]["headers"].contains("If-None-Match"));
}

TEST_F(RestTransportTest, ARejectedTokenIsReportedAfterAtMostOneResend) {
	const std::string rejected = "Tolvane rejected the token in secret \"s\" (expired or revoked). Replace it with "
	                             "CREATE OR REPLACE SECRET s (TYPE tolvane, \xE2\x80\xA6) and run the statement again.";
	struct Case {
		std::string name;
		std::string rotate_to_token;
		int64_t sends;
	} cases[] = {
	    {"secret unchanged: no resend", "", 1},
	    {"rotated, and the new token is rejected too", "also-rejected", 2},
	};
	for (auto &c : cases) {
		simulator.Reset();
		auto session = Session();
		simulator.SetTokens({{{"token", "another"}}});
		if (!c.rotate_to_token.empty()) {
			Rotate(simulator.endpoint, c.rotate_to_token);
		}
		auto outcome = Attempt([&]() { return SendAuthenticated(*session, PolicyRequest()); });
		EXPECT_EQ(outcome.error_type, "Permission") << c.name;
		EXPECT_EQ(outcome.message, rejected) << c.name;
		EXPECT_EQ(simulator.Count("GET /federation/policy"), c.sends) << c.name;

		// The best-effort entry hands the 401 back instead.
		EXPECT_EQ(SendBestEffort(*session, PolicyRequest()).status_code, 401) << c.name;
	}
}

TEST_F(RestTransportTest, ARotatedSecretForAnotherEndpointIsRefusedWithoutResend) {
	auto session = Session();
	simulator.SetTokens({{{"token", "new-token"}}});
	// Another name of the same server: only the endpoint's text decides.
	Rotate("https://localhost:" + std::to_string(simulator.port), "new-token");
	auto outcome = Attempt([&]() { return SendAuthenticated(*session, PolicyRequest()); });
	EXPECT_EQ(outcome.error_type, "Binder");
	EXPECT_EQ(outcome.message, "The secret \"s\" now names a different endpoint than tolvane catalog \"lake\" was "
	                           "attached to. DETACH lake and ATTACH it again.");
	EXPECT_EQ(simulator.Count("GET /federation/policy"), 1);
	// Nothing more is sent while the credential is unusable.
	EXPECT_EQ(Attempt([&]() { return SendAuthenticated(*session, PolicyRequest()); }).error_type, "Binder");
	EXPECT_EQ(simulator.Count("GET /federation/policy"), 1);
}

TEST_F(RestTransportTest, VerifiesTheServerWithTheSecretsCaAndSkipsOnlyWhenInsecure) {
	struct Case {
		std::string name;
		std::string options;
		long status;
	} cases[] = {
	    {"the simulator's CA", ", CA_BUNDLE '" + simulator.ca_file + "'", 200},
	    {"a CA that did not sign it", ", CA_BUNDLE '/etc/ssl/certs/ca-certificates.crt'", 0},
	    {"the default store", "", 0},
	    {"insecure", ", INSECURE true", 200},
	    {"insecure ignores a wrong CA", ", INSECURE true, CA_BUNDLE '/etc/ssl/certs/ca-certificates.crt'", 200},
	};
	for (auto &c : cases) {
		simulator.Reset();
		database.Run("CREATE OR REPLACE SECRET tls (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
		             "', TOKEN 'sim-token'" + c.options + ")");
		auto session = database.Session("tls");
		auto response = SendAuthenticated(*session, PolicyRequest());
		EXPECT_EQ(response.status_code, c.status) << c.name;
		if (c.status != 0) {
			continue;
		}
		auto outcome = Attempt([&]() -> tolvane_http::Response { ThrowHttpError(POLICY_LABEL, response); });
		EXPECT_NE(outcome.message.find("certificate"), std::string::npos) << c.name << ": " << outcome.message;
		EXPECT_EQ(outcome.message.find("sim-token"), std::string::npos) << c.name << ": " << outcome.message;
		EXPECT_EQ(simulator.Count("GET /federation/policy"), 0) << c.name;
	}
}

TEST_F(RestTransportTest, RedirectsKeepTheTokenAtItsHostAndNeverLeaveHttps) {
	auto port = std::to_string(simulator.port);
	auto redirect_to = [&](const std::string &location) {
		simulator.Reset();
		simulator.AddFault({{"path", "/federation/policy"}, {"status", 307}, {"headers", {{"Location", location}}}});
	};
	auto session = Session();

	redirect_to(simulator.endpoint + POLICY_PATH);
	EXPECT_EQ(SendAuthenticated(*session, PolicyRequest()).status_code, 200);
	EXPECT_EQ(HeadersOf(1)["Authorization"], "Bearer sim-token");

	// Another host name: the token is not sent there, so that host refuses.
	redirect_to("https://localhost:" + port + POLICY_PATH);
	EXPECT_EQ(SendBestEffort(*session, PolicyRequest()).status_code, 401);
	EXPECT_FALSE(HeadersOf(1).contains("Authorization"));

	redirect_to("http://127.0.0.1:" + port + POLICY_PATH);
	auto response = SendAuthenticated(*session, PolicyRequest());
	EXPECT_EQ(response.status_code, 0);
	EXPECT_NE(response.error.message.find("http"), std::string::npos) << response.error.message;
	EXPECT_EQ(simulator.Requests().size(), 1u);
}

TEST_F(RestTransportTest, AnUnknownMethodIsAnInternalErrorAndSendsNothing) {
	auto session = Session();
	auto request = PolicyRequest();
	request.method = static_cast<TolvaneRequestMethod>(9);
	auto outcome = Attempt([&]() { return SendAuthenticated(*session, request); });
	EXPECT_EQ(outcome.error_type, "INTERNAL");
	EXPECT_EQ(outcome.message, "Tolvane: unknown request method");
	EXPECT_EQ(simulator.Requests().size(), 0u);
}

tolvane_http::Response Answer(long status, const std::string &body, const std::string &url = "https://svc.test/x") {
	tolvane_http::Response response;
	response.status_code = status;
	response.text = body;
	response.url = url;
	return response;
}

TEST(RestErrorsTest, ThrowHttpErrorPicksTheFormThatFitsTheAnswer) {
	const std::string what = "GET /federation/catalogs";
	auto transport_failure = Answer(0, "");
	transport_failure.error.message = "Could not connect to server";
	struct Case {
		std::string name;
		tolvane_http::Response response;
		std::string error_type;
		std::string message;
	} cases[] = {
	    {"storage access denied", Answer(403, "{\"code\":\"CLIENT_STORAGE_ACCESS_DENIED\",\"message\":\"no\"}"),
	     "Invalid Input",
	     "Tolvane GET /federation/catalogs was refused: this account's policy does not permit clients to read object "
	     "storage directly. The policy is read once at ATTACH, so this means it changed since -- re-ATTACH and the "
	     "plugin will route statements to the server instead (SET tolvane_disable_local_execution = true does the "
	     "same for this session). Server said: {\"code\":\"CLIENT_STORAGE_ACCESS_DENIED\",\"message\":\"no\"}"},
	    {"protected relation", Answer(403, "{\"code\":\"RELATION_PROTECTED_BY_POLICY\"}"), "Invalid Input",
	     "Tolvane GET /federation/catalogs: the server will not serve this relation's files to your active role, "
	     "because a row-level policy applies to it (RELATION_PROTECTED_BY_POLICY); it can only be read through the "
	     "server, and this operation cannot be."},
	    {"403 that is not JSON", Answer(403, "denied"), "IO",
	     "Tolvane GET /federation/catalogs failed for https://svc.test/x: HTTP 403: denied"},
	    {"403 whose code is a number", Answer(403, "{\"code\":7}"), "IO",
	     "Tolvane GET /federation/catalogs failed for https://svc.test/x: HTTP 403: {\"code\":7}"},
	    {"storage code on another status", Answer(500, "{\"code\":\"CLIENT_STORAGE_ACCESS_DENIED\"}"), "IO",
	     "Tolvane GET /federation/catalogs failed for https://svc.test/x: HTTP 500: "
	     "{\"code\":\"CLIENT_STORAGE_ACCESS_DENIED\"}"},
	    {"signed URL and header redacted",
	     Answer(500, "Authorization: Bearer abc.def more", "https://o.test/f?X-Amz-Signature=deadbeef&a=1"), "IO",
	     "Tolvane GET /federation/catalogs failed for https://o.test/f?X-Amz-Signature=REDACTED&a=1: HTTP 500: "
	     "Authorization: Bearer REDACTED more"},
	    {"no answer, empty body", transport_failure, "IO",
	     "Tolvane GET /federation/catalogs failed for https://svc.test/x: Could not connect to server"},
	};
	for (auto &c : cases) {
		auto outcome = Attempt([&]() -> tolvane_http::Response { ThrowHttpError(what, c.response); });
		EXPECT_EQ(outcome.error_type, c.error_type) << c.name;
		EXPECT_EQ(outcome.message, c.message) << c.name;
	}
}

TEST(RestErrorsTest, RecognisesProtectedRelationsAndParsesJson) {
	EXPECT_TRUE(IsRelationProtected(Answer(403, "{\"code\":\"RELATION_PROTECTED_BY_POLICY\"}")));
	EXPECT_FALSE(IsRelationProtected(Answer(404, "{\"code\":\"RELATION_PROTECTED_BY_POLICY\"}")));
	EXPECT_FALSE(IsRelationProtected(Answer(403, "[\"RELATION_PROTECTED_BY_POLICY\"]")));
	EXPECT_FALSE(IsRelationProtected(Answer(403, "")));

	auto parsed = ParseJson("GET /x", Answer(200, "{\"b\":1,\"a\":2}"));
	EXPECT_EQ(parsed.begin().key(), "b");
	auto outcome = Attempt([&]() -> tolvane_http::Response {
		ParseJson("GET /x", Answer(200, "{\"b\":", "https://o.test/f?sig=abc"));
		return tolvane_http::Response();
	});
	EXPECT_EQ(outcome.error_type, "IO");
	EXPECT_EQ(outcome.message, "Tolvane GET /x returned unparseable JSON from https://o.test/f?sig=REDACTED");

	EXPECT_EQ(TolvaneRebindInfo(), (unordered_map<string, string> {{"tolvane_rebind", "true"}}));
	auto conditional = ConditionalGetRequest("/p", "");
	EXPECT_TRUE(conditional.headers.empty());
	EXPECT_EQ(ConditionalGetRequest("/p", "W/\"1\"").headers["if-none-match"], "W/\"1\"");
}

} // namespace
} // namespace duckdb
