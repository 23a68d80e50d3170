/*
 * Sends requests to the service and to presigned storage URLs, and turns failed answers into
 * exceptions. SendAuthenticated nests three layers: ResendOnceAfterRotation around WithRetry
 * around SendOnce, which builds one HTTP request from the session and performs it. SendBestEffort
 * leaves out the retry layer and the interrupt watch, and SendPresigned goes without the session's
 * token. All of them draw on the session for trust settings and kept connections. Other failure
 * statuses come back as plain responses, which callers can pass to ThrowHttpError;
 * TolvaneFailedWithAnswer later reads the status and code back out of that exception.
 */
#include "client/rest/tolvane_rest_transport.hpp"

#include "client/http/tolvane_request_check.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "client/secrets/tolvane_secret.hpp"
#include "client/threads/tolvane_interrupt.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/keyword_helper.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <random>

namespace duckdb {

namespace {

constexpr long HTTP_UNAUTHORIZED = 401;

// Counts the first send too, so one run of WithRetry resends at most five times.
constexpr idx_t MAX_SENDS = 6;
constexpr int64_t RETRY_AFTER_CAP_SECONDS = 30;
constexpr int64_t BACKOFF_BASE_MS = 200;
// Limits the sum of the waits between sends; the time the transfers themselves take is not
// counted.
constexpr int64_t RETRY_WAIT_BUDGET_MS = 45000;
constexpr long MAX_REDIRECTS = 3;
constexpr int32_t BEST_EFFORT_TIMEOUT_MS = 5000;

constexpr const char *kClientStorageAccessDeniedCode = "CLIENT_STORAGE_ACCESS_DENIED";
//! How much of an answer's body a message shows.
constexpr idx_t ERROR_BODY_SHOWN_BYTES = 4096;

// A session timeout of 0 or less counts as not set.
int32_t NormalTimeoutMs(const TolvaneSession &session) {
	return session.timeout_ms > 0 ? session.timeout_ms : session.default_timeout_ms;
}

string RequestUrl(const TolvaneSession &session, const string &path) {
	// Request paths begin with a slash, so one at the end of the endpoint is dropped to keep the
	// joined URL from having two.
	auto endpoint = session.credential->Endpoint();
	if (!endpoint.empty() && endpoint.back() == '/') {
		endpoint.pop_back();
	}
	return endpoint + path;
}

// What a kept connection was opened for: a request for another endpoint or trust setting needs connections of its
// own.
string ConnectionProfile(const TolvaneSession &session) {
	// The line breaks keep the parts apart, so that two different settings do not run together
	// into the same key.
	return session.credential->Endpoint() + "\n" + session.ca_bundle + "\n" +
	       (session.insecure ? "insecure" : "verified");
}

void UseSessionConnections(tolvane_http::Request &http, const TolvaneSession &session) {
	http.SetConnectionPool(*session.connections, ConnectionProfile(session));
}

// SendOnce attaches request.body only for these methods, so a body set on a GET or DELETE request
// is not sent.
bool CarriesBody(TolvaneRequestMethod method) {
	return method == TolvaneRequestMethod::POST || method == TolvaneRequestMethod::PUT ||
	       method == TolvaneRequestMethod::PATCH;
}

tolvane_http::Response Perform(tolvane_http::Request &http, TolvaneRequestMethod method) {
	switch (method) {
	case TolvaneRequestMethod::GET:
		return http.Get();
	case TolvaneRequestMethod::POST:
		return http.Post();
	case TolvaneRequestMethod::PUT:
		return http.Put();
	case TolvaneRequestMethod::PATCH:
		return http.Patch();
	case TolvaneRequestMethod::DELETE:
		return http.Delete();
	default:
		throw InternalException("Tolvane: unknown request method");
	}
}

// A statement interrupted meanwhile stops the transfer, and fails with the engine's interrupt error.
void WatchInterrupt(tolvane_http::Request &http) {
	http.SetProgressCallback(tolvane_http::ProgressCallback {[] {
		return !TolvaneInterruptScope::Interrupted();
	}});
}

void ThrowIfInterrupted() {
	if (TolvaneInterruptScope::Interrupted()) {
		throw InterruptException();
	}
}

// A change interrupted after its request went out may be applied all the same.
tolvane_http::Response PerformWatched(tolvane_http::Request &http, TolvaneRequestMethod method,
                                      optional_ptr<const TolvaneChange> change = nullptr) {
	// Nothing has been sent at this point, so even a change fails here with the plain interrupt
	// error.
	ThrowIfInterrupted();
	WatchInterrupt(http);
	auto response = Perform(http, method);
	// Status 0 means that no HTTP answer came. An answer that did arrive is returned even if the
	// interrupt came meanwhile, so its outcome is not lost.
	if (response.status_code == 0 && TolvaneInterruptScope::Interrupted()) {
		if (change && response.request_sent) {
			TolvaneThrowInterruptedChange(*change);
		}
		throw InterruptException();
	}
	return response;
}

// The bearer token stays with the endpoint's host, and only an insecure session may be sent to plain http.
tolvane_http::Redirect ServiceRedirect(const TolvaneSession &session) {
	tolvane_http::Redirect redirect;
	redirect.maximum = MAX_REDIRECTS;
	redirect.credentials_to_other_hosts = false;
	redirect.post_stays_post = true;
	redirect.https_only = !session.insecure;
	return redirect;
}

// An object is read from, or written to, the URL the service signed and nowhere else.
tolvane_http::Redirect ObjectStorageRedirect() {
	tolvane_http::Redirect redirect;
	redirect.follow = false;
	redirect.maximum = 0;
	redirect.credentials_to_other_hosts = false;
	return redirect;
}

std::mt19937 &ThreadGenerator() {
	// The generator is seeded once per thread, on first use. Each thread having its own means that
	// the jitter needs no lock.
	thread_local std::mt19937 generator([] {
		std::random_device device("default");
		return static_cast<std::mt19937::result_type>(device());
	}());
	return generator;
}

// Other failures, among them status 0 for no answer, are not waited for and go straight back to
// the caller.
bool IsRetriedStatus(long status) {
	return status == HTTP_TOO_MANY_REQUESTS || status == HTTP_SERVICE_UNAVAILABLE;
}

template <class SEND>
tolvane_http::Response WithRetry(const TolvaneSession &session, const SEND &send,
                                 optional_ptr<const TolvaneChange> change) {
	// The count and the wait budget belong to this one call. When ResendOnceAfterRotation sends
	// again with a new token, they start afresh, so one request can reach SendOnce up to twelve
	// times.
	TolvaneRetryWaits waits(ThreadGenerator());
	while (true) {
		auto response = send();
		auto wait_ms = waits.NextWaitMs(response);
		// No wait means that this answer is final, whether it is a success or the last 429 or 503.
		if (!wait_ms.IsValid()) {
			return response;
		}
		// A false result means the wait was interrupted. For a change the last answer then
		// decides: unless it proves that nothing was applied, the error has to tell the user that
		// the change may have taken effect.
		if (!session.resend_wait(static_cast<int64_t>(wait_ms.GetIndex()))) {
			if (change && !TolvaneAnswerProvesNothingApplied(response)) {
				TolvaneThrowInterruptedChange(*change);
			}
			throw InterruptException();
		}
	}
}

AuthenticatedRequest WithoutPreconditions(const AuthenticatedRequest &request) {
	// Works on a copy, as the caller's request is const. Without If-None-Match the resend asks for
	// the whole answer under the new token, instead of a 304 that rests on an etag obtained
	// before.
	auto result = request;
	result.headers.erase("If-None-Match");
	return result;
}

// A 401 may mean that the secret was rotated after this token was read: follow it and resend once with the new one.
template <class SEND>
tolvane_http::Response ResendOnceAfterRotation(TolvaneSession &session, const AuthenticatedRequest &request,
                                               const SEND &send) {
	// Filled by `send` with the token that really went out, which the comparison below needs.
	SecureBuffer used_token;
	auto response = send(request, used_token);
	if (response.status_code != HTTP_UNAUTHORIZED) {
		return response;
	}
	// Has to run before the token is read again, or the comparison would only see the old one.
	session.FollowSecret();
	auto current = session.credential->BearerToken();
	auto current_token = SecureBuffer::TakeText(current);
	// With the token unchanged a resend would be refused in the same way, so the first 401 is
	// returned.
	if (current_token.SameBytesAs(used_token)) {
		return response;
	}
	SecureBuffer resent_token;
	// This second answer is returned whatever its status, so another 401 cannot start a loop.
	return send(WithoutPreconditions(request), resent_token);
}

[[noreturn]] void ThrowRejectedToken(const TolvaneSession &session) {
	// The name is quoted as an identifier where it needs to be, so that the suggested statement
	// also works for unusual secret names.
	auto &name = session.credential->SecretName();
	throw PermissionException("Tolvane rejected the token in secret \"" + name +
	                          "\" (expired or revoked). Replace it with CREATE OR REPLACE SECRET " +
	                          KeywordHelper::WriteOptionallyQuoted(name, '"', true) +
	                          " (TYPE tolvane, \xE2\x80\xA6) and run the statement again.");
}

// The header's value written into one string made large enough at once, so that no copy of it is left behind
// unwiped; the caller wipes it.
string AuthorizationValue(const TolvaneAttachCredential &credential, SecureBuffer &used_token) {
	static constexpr const char *SCHEME = "Bearer ";
	auto token = credential.BearerToken();
	// Kept for ResendOnceAfterRotation, which compares it with the token in force after a 401.
	used_token = SecureBuffer(token.data(), token.size());
	string value;
	value.reserve(std::strlen(SCHEME) + token.size());
	value.append(SCHEME).append(token);
	SecureBuffer::WipeText(token);
	return value;
}

} // namespace

TolvaneRetryWaits::TolvaneRetryWaits(std::mt19937 &generator_p) : generator(generator_p) {
}

optional_idx TolvaneRetryWaits::NextWaitMs(const tolvane_http::Response &response) {
	// `attempt` counts the waits granted so far. At 5 the sixth send has been made, and no further
	// wait is given.
	if (!IsRetriedStatus(response.status_code) || attempt + 1 >= MAX_SENDS) {
		return optional_idx();
	}
	auto wait_ms = TolvaneRetryAfterSeconds(response) * 1000;
	// Zero stands for no usable Retry-After header. The wait is then drawn at random from 0 up to
	// a bound that doubles each time: 200, 400, 800, 1600 and 3200 ms. The spread keeps many
	// clients from resending at the same moment.
	if (wait_ms == 0) {
		std::uniform_int_distribution<int64_t> jitter(0, BACKOFF_BASE_MS << attempt);
		wait_ms = jitter(generator);
	}
	// The new wait is added before the test, so one that would exceed the budget is refused rather
	// than shortened. After a wait of 30 seconds, a second one makes 60000 ms, above 45000, and
	// the retries end.
	waited_ms += wait_ms;
	if (waited_ms > RETRY_WAIT_BUDGET_MS) {
		return optional_idx();
	}
	attempt++;
	return optional_idx(static_cast<idx_t>(wait_ms));
}

int64_t TolvaneRetryAfterSeconds(const tolvane_http::Response &response) {
	auto header = response.header.find("Retry-After");
	if (header == response.header.end()) {
		return 0;
	}
	int64_t seconds;
	// A value without a leading integer, or one that is zero or negative, counts as no header, and
	// NextWaitMs uses its own backoff instead.
	if (!TolvaneParseLeadingInteger(header->second, seconds) || seconds <= 0) {
		return 0;
	}
	// A request to wait 120 seconds becomes 30.
	return MinValue(seconds, RETRY_AFTER_CAP_SECONDS);
}

string TolvaneAnswerDetail(const tolvane_http::Response &response, const string &context) {
	string shown;
	if (!response.text.empty()) {
		// A cut body with no count of the bytes lost means that the size of the rest is unknown,
		// and the shortening is told so.
		auto unknown_rest = response.body_cut && response.body_bytes_cut == 0;
		// Redacted before it is cut, so that a token cut in two is never shown in part.
		shown = TolvaneShownAsUtf8(TolvaneShortenForMessage(RedactSensitive(response.text), ERROR_BODY_SHOWN_BYTES,
		                                                    response.body_bytes_cut, unknown_rest));
	}
	if (!context.empty()) {
		shown += (shown.empty() ? "" : "; ") + RedactSensitive(context);
	}
	// The result can be appended to a message as it is: ": body; context" with both parts present,
	// ": context" with an empty body, and nothing when both are empty.
	return shown.empty() ? shown : ": " + shown;
}

int32_t BestEffortTimeoutMs(const TolvaneSession &session) {
	// Only a shorter session timeout is kept: 2000 stays 2000, while 0 or 60000 gives 5000.
	return session.timeout_ms >= 1 && session.timeout_ms < BEST_EFFORT_TIMEOUT_MS ? session.timeout_ms
	                                                                              : BEST_EFFORT_TIMEOUT_MS;
}

tolvane_http::Response SendOnce(TolvaneSession &session, const AuthenticatedRequest &request, int32_t timeout_ms,
                                SecureBuffer &used_token, bool watched) {
	tolvane_http::Header headers {{"Accept", "application/json"}};
	headers["Authorization"] = AuthorizationValue(*session.credential, used_token);
	// The request's own headers come after the defaults and replace those of the same name.
	for (auto &header : request.headers) {
		headers[header.first] = header.second;
	}

	tolvane_http::Request http;
	UseSessionConnections(http, session);
	http.SetUrl(RequestUrl(session, request.path));
	http.SetSslOptions(BuildSslOptions(session));
	http.SetRedirect(ServiceRedirect(session));
	// A streamed answer may go on as long as it keeps arriving.
	http.SetTimeout(tolvane_http::Timeout(timeout_ms, request.write_callback != nullptr));
	// A limit of 0 means that the request sets none, and the general cap on answers applies.
	http.SetBodyLimit(request.body_limit != 0 ? request.body_limit : TOLVANE_ANSWER_BYTE_CAP);
	if (request.header_callback) {
		http.SetHeaderCallback(*request.header_callback);
	}
	if (request.write_callback) {
		http.SetWriteCallback(*request.write_callback);
	}
	if (request.body_observer) {
		http.SetBodyObserver(*request.body_observer);
	}
	// PerformWatched installs its own progress callback for the interrupt, so the request's
	// callback is used only on unwatched sends.
	if (!watched && request.progress_callback) {
		http.SetProgressCallback(*request.progress_callback);
	}
	// A GET can be repeated without changing anything; any other method has to be marked as
	// repeatable by whoever builds the request.
	http.SetResendable(request.method == TolvaneRequestMethod::GET || request.resendable);
	if (CarriesBody(request.method)) {
		headers["Content-Type"] = "application/json";
		http.SetBody(tolvane_http::Body {request.body});
	}
	// The check runs once the headers are complete, Content-Type included, and before anything is
	// sent.
	TolvaneRequireSendableRequest(RequestUrl(session, request.path), headers);
	http.SetHeader(headers);
	// Must stay after SetHeader: wiped any earlier, the request would go out without its token.
	SecureBuffer::WipeText(headers["Authorization"]);
	// An unwatched send neither looks at the interrupt nor raises its error.
	return watched ? PerformWatched(http, request.method, request.change) : Perform(http, request.method);
}

string ErrorCode(const tolvane_http::Response &response) {
	// With exceptions switched off, text that is not JSON gives a discarded value instead of a
	// throw. This function often runs while another error is being reported, so it answers an
	// unusable body with an empty code.
	auto body = nlohmann::ordered_json::parse(response.text, nullptr, false);
	if (body.is_discarded() || !body.is_object()) {
		return string();
	}
	auto code = body.find("code");
	if (code == body.end() || !code->is_string()) {
		return string();
	}
	return code->get<string>();
}

tolvane_http::Response SendPresigned(const TolvaneSession &session, const string &url, TolvaneRequestMethod method,
                                     tolvane_http::Header headers, const tolvane_http::ReadCallback *streamed_body) {
	tolvane_http::Request http;
	UseSessionConnections(http, session);
	// The URL is used whole, without the endpoint in front, and only the headers passed in are
	// sent.
	http.SetUrl(url);
	// Reading an object and writing one to its own name are safe to repeat.
	http.SetResendable(true);
	http.SetSslOptions(BuildSslOptions(session));
	http.SetRedirect(ObjectStorageRedirect());
	http.SetTimeout(tolvane_http::Timeout(NormalTimeoutMs(session)));
	http.SetBodyLimit(TOLVANE_ANSWER_BYTE_CAP);
	if (streamed_body) {
		http.SetReadCallback(*streamed_body);
	}
	TolvaneRequireSendableRequest(url, headers);
	http.SetHeader(headers);
	// No change is passed on, so an interrupt here raises the plain interrupt error even after a
	// PUT went out. A 429 or 503 is not retried either and goes back to the caller.
	return PerformWatched(http, method);
}

tolvane_http::Response SendAuthenticated(TolvaneSession &session, const AuthenticatedRequest &request) {
	auto timeout_ms = NormalTimeoutMs(session);
	auto response =
	    ResendOnceAfterRotation(session, request, [&](const AuthenticatedRequest &attempt, SecureBuffer &used_token) {
		    // A single attempt skips the waits for 429 and 503 but can still be sent once more
		    // after a 401, if the secret holds a new token by then.
		    if (attempt.single_attempt) {
			    return SendOnce(session, attempt, timeout_ms, used_token);
		    }
		    return WithRetry(
		        session, [&]() { return SendOnce(session, attempt, timeout_ms, used_token); }, attempt.change);
	    });
	// A 401 that is still there after the secret was followed is final. Callers therefore never
	// receive one from here, whereas SendBestEffort returns it like any other answer.
	if (response.status_code == HTTP_UNAUTHORIZED) {
		ThrowRejectedToken(session);
	}
	return response;
}

tolvane_http::Response SendBestEffort(TolvaneSession &session, const AuthenticatedRequest &request) {
	// The timeout applies to each send, so a token rotation can make the call last about twice as
	// long.
	auto timeout_ms = BestEffortTimeoutMs(session);
	return ResendOnceAfterRotation(session, request,
	                               [&](const AuthenticatedRequest &attempt, SecureBuffer &used_token) {
		                               return SendOnce(session, attempt, timeout_ms, used_token, false);
	                               });
}

AuthenticatedRequest ConditionalGetRequest(const string &path, const string &etag) {
	AuthenticatedRequest request;
	request.path = path;
	// An empty etag sends no condition and so asks for the whole answer. The method is not set
	// here, so this relies on the default of AuthenticatedRequest being GET.
	if (!etag.empty()) {
		request.headers["If-None-Match"] = etag;
	}
	return request;
}

tolvane_http::SslOptions BuildSslOptions(const TolvaneSession &session) {
	tolvane_http::SslOptions options;
	// With verification off, the session's CA bundle is not passed on.
	if (session.insecure) {
		options.verify_host = false;
		options.verify_peer = false;
	} else {
		options.ca_info = session.ca_bundle;
	}
	return options;
}

bool IsRelationProtected(const tolvane_http::Response &response) {
	// Both the status and the code have to match. The status comes first, so the body is parsed
	// only for a 403.
	return response.status_code == HTTP_FORBIDDEN && ErrorCode(response) == kRelationProtectedByPolicyCode;
}

void ThrowHttpError(const string &what, const tolvane_http::Response &response, const string &context) {
	auto url = RedactSensitive(response.url);
	auto detail = TolvaneAnswerDetail(response, context);
	// The two policy codes are looked for only in a 403; with any other status they end up in the
	// general error below.
	auto code = response.status_code == HTTP_FORBIDDEN ? ErrorCode(response) : string();
	if (code == kClientStorageAccessDeniedCode) {
		throw InvalidInputException(
		    "Tolvane %s was refused: this account's policy does not permit clients to read object storage directly. "
		    "The policy is read once at ATTACH, so this means it changed since -- re-ATTACH and the plugin will "
		    "route statements to the server instead (SET tolvane_disable_local_execution = true does the same for "
		    "this session). Server said%s",
		    what, detail);
	}
	if (code == kRelationProtectedByPolicyCode) {
		throw InvalidInputException("Tolvane %s: the server will not serve this relation's files to your active "
		                            "role, because a row-level policy applies to it (%s); it can only be read "
		                            "through the server, and this operation cannot be.",
		                            what, kRelationProtectedByPolicyCode);
	}
	if (response.status_code != 0) {
		// The status and the service's error code travel beside the text, so callers can tell a gone or taken
		// object without reading the message.
		unordered_map<string, string> status {{"tolvane_http_status", std::to_string(response.status_code)},
		                                      {"tolvane_error_code", ErrorCode(response)}};
		throw IOException(status, "Tolvane %s failed for %s: HTTP %d%s", what, url,
		                  static_cast<int>(response.status_code), detail);
	}
	// Status 0 means that no answer arrived, so the transport's own message is shown. This error
	// carries no status or code, and TolvaneFailedWithAnswer is false for it.
	throw IOException("Tolvane %s failed for %s: %s%s", what, url, RedactSensitive(response.error.message), detail);
}

bool TolvaneFailedWithAnswer(const std::exception &error, long status, const string &code) {
	ErrorData data(error);
	auto &info = data.ExtraInfo();
	auto sent_status = info.find("tolvane_http_status");
	auto sent_code = info.find("tolvane_error_code");
	// The status is compared as text, the way ThrowHttpError stored it, for example "404". An
	// empty `code` accepts any error code, and an exception without the stored status never
	// matches.
	return sent_status != info.end() && sent_status->second == std::to_string(status) &&
	       (code.empty() || (sent_code != info.end() && sent_code->second == code));
}

nlohmann::ordered_json ParseJson(const string &what, const tolvane_http::Response &response) {
	// An empty body is not valid JSON and also ends in the error below. Any valid JSON passes, an
	// array or null included, so callers have to check the kind they need.
	auto body = nlohmann::ordered_json::parse(response.text, nullptr, false);
	if (body.is_discarded()) {
		throw IOException("Tolvane %s returned unparseable JSON from %s", what, RedactSensitive(response.url));
	}
	return body;
}

unordered_map<string, string> TolvaneRebindInfo() {
	return {{"tolvane_rebind", "true"}};
}

} // namespace duckdb
