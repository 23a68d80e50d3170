#pragma once

// What the REST operations share with the transport beyond the entry points of tolvane_rest_client.hpp.

#include "client/rest/tolvane_rest_client.hpp"

#include "duckdb/common/optional_idx.hpp"

#include <nlohmann/json_fwd.hpp>
#include <random>

namespace duckdb {

class SecureBuffer;

constexpr long HTTP_BAD_REQUEST = 400;
constexpr long HTTP_FORBIDDEN = 403;
constexpr long HTTP_NOT_FOUND = 404;
constexpr long HTTP_TOO_MANY_REQUESTS = 429;
constexpr long HTTP_SERVICE_UNAVAILABLE = 503;
constexpr const char *kRelationProtectedByPolicyCode = "RELATION_PROTECTED_BY_POLICY";

//! Sends with the session's bearer token, retrying 429 and 503 and resending once after a 401 when the secret was
//! rotated meanwhile; a final 401 raises the rejected-token error.
tolvane_http::Response SendAuthenticated(TolvaneSession &session, const AuthenticatedRequest &request);
//! One send with a short time-out and the same resend after a rotation; a final 401 is returned, not raised.
tolvane_http::Response SendBestEffort(TolvaneSession &session, const AuthenticatedRequest &request);
//! A GET that sends `etag` as If-None-Match when it is not empty.
AuthenticatedRequest ConditionalGetRequest(const string &path, const string &etag);
//! TLS options of every request to the service and to presigned URLs.
tolvane_http::SslOptions BuildSslOptions(const TolvaneSession &session);
//! A 403 whose error code says that a row-level policy protects the relation.
bool IsRelationProtected(const tolvane_http::Response &response);
//! Raises the error that fits an unexpected answer; `what` is the operation label, such as "GET /federation/policy".
//! `context`, when given, follows the answer's body in the message.
[[noreturn]] void ThrowHttpError(const string &what, const tolvane_http::Response &response,
                                 const string &context = string());
//! The body as JSON; refuses a body that does not parse.
nlohmann::ordered_json ParseJson(const string &what, const tolvane_http::Response &response);
//! The extra information of a stale-catalog error after which the statement is bound again.
unordered_map<string, string> TolvaneRebindInfo();

//! The time-out of a best-effort send: the session's when it lies in 1 to 4999 ms, else 5000 ms.
int32_t BestEffortTimeoutMs(const TolvaneSession &session);
//! One exchange with the session's current token (copied into `used_token`). `watched`: made for a statement, the
//! request stops when that is interrupted; query-history reports are not watched.
tolvane_http::Response SendOnce(TolvaneSession &session, const AuthenticatedRequest &request, int32_t timeout_ms,
                                SecureBuffer &used_token, bool watched = true);
//! The waits between the sends of one request that may be retried: the Retry-After of a 429 or 503 answer, capped,
//! else a draw of the back-off's jitter, which doubles per retry. None after the sixth send, for any other answer, or
//! where the wait would pass the budget of all waits.
class TolvaneRetryWaits {
public:
	explicit TolvaneRetryWaits(std::mt19937 &generator_p);
	//! The milliseconds to wait before sending again after `response`; invalid when `response` is the one to return.
	optional_idx NextWaitMs(const tolvane_http::Response &response);

private:
	std::mt19937 &generator;
	idx_t attempt = 0;
	int64_t waited_ms = 0;
};

//! The Retry-After wait in seconds, capped; 0 when the answer names none usable (absent, a date, 0 or below).
int64_t TolvaneRetryAfterSeconds(const tolvane_http::Response &response);
//! ": " and the start of the answer's body, redacted, saying how much was cut, then `context` (redacted) after "; ";
//! empty when both are empty.
string TolvaneAnswerDetail(const tolvane_http::Response &response, const string &context = string());
//! The most a whole answer of the service, or an object read whole, may hold.
constexpr uint64_t TOLVANE_ANSWER_BYTE_CAP = 134217728;
//! The service's error code from an error body, or empty.
string ErrorCode(const tolvane_http::Response &response);
//! Whether `error` is the failure ThrowHttpError raised for an answer with `status` and, unless `code` is empty,
//! that error code.
bool TolvaneFailedWithAnswer(const std::exception &error, long status, const string &code = string());
//! A request to object storage through a presigned URL: no service token, exactly one attempt. The body, if any,
//! is what `streamed_body` supplies in pieces.
tolvane_http::Response SendPresigned(const TolvaneSession &session, const string &url, TolvaneRequestMethod method,
                                     tolvane_http::Header headers,
                                     const tolvane_http::ReadCallback *streamed_body = nullptr);

} // namespace duckdb
