#pragma once

#include "client/tolvane_http.hpp"
#include "client/tolvane_rest_records.hpp"

#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/unordered_map.hpp"

#include <nlohmann/json_fwd.hpp>

namespace duckdb {

class TolvaneSession;

enum class TolvaneRequestMethod : uint8_t { GET = 0, POST = 1, PUT = 2, PATCH = 3, DELETE = 4 };

//! One request to the service, as an operation fills it in for the one send path.
struct AuthenticatedRequest {
	TolvaneRequestMethod method = TolvaneRequestMethod::GET;
	//! Begins with '/'; appended to the session's endpoint.
	string path;
	//! JSON; sent only with POST, PUT and PATCH.
	string body;
	//! Replace the default headers of the same name.
	cpr::Header headers;
	//! Send exactly once, without retrying 429 and 503 (requests whose repetition could do harm).
	bool single_attempt = false;
	optional_ptr<const cpr::HeaderCallback> header_callback;
	//! When set, the body goes to it instead of the response text.
	optional_ptr<const cpr::WriteCallback> write_callback;
};

//! Sends with the session's bearer token, retrying 429 and 503 and resending once after a 401 when the secret was
//! rotated meanwhile; a final 401 raises the rejected-token error.
cpr::Response SendAuthenticated(TolvaneSession &session, const AuthenticatedRequest &request);
//! One send with a short time-out and the same resend after a rotation; a final 401 is returned, not raised.
cpr::Response SendBestEffort(TolvaneSession &session, const AuthenticatedRequest &request);
//! A GET that sends `etag` as If-None-Match when it is not empty.
AuthenticatedRequest ConditionalGetRequest(const string &path, const string &etag);
//! TLS options of every request to the service and to presigned URLs.
cpr::SslOptions BuildSslOptions(const TolvaneSession &session);
//! A 403 whose error code says that a row-level policy protects the relation.
bool IsRelationProtected(const cpr::Response &response);
//! Raises the error that fits an unexpected answer; `what` is the operation label, such as "GET /federation/policy".
[[noreturn]] void ThrowHttpError(const string &what, const cpr::Response &response);
//! The body as JSON; refuses a body that does not parse.
nlohmann::ordered_json ParseJson(const string &what, const cpr::Response &response);
//! The extra information of a stale-catalog error after which the statement is bound again.
unordered_map<string, string> TolvaneRebindInfo();

//! The service's REST operations over one session; built on the stack by each caller.
class TolvaneRestClient {
public:
	explicit TolvaneRestClient(TolvaneSession &session) : session(session) {
	}

	//! Who the current token belongs to, asked once with a short time-out; never raises for the answer.
	TolvaneCallerIdentityAnswer GetCallerIdentityOnce();

private:
	TolvaneSession &session;
};

} // namespace duckdb
