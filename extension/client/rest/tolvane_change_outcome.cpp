/*
 * Decides, when a request that changes something goes wrong, whether the error may say that
 * nothing was applied or must say that the outcome is unknown. The status, and whether the request
 * was sent at all, settle it; what is not proved counts as unknown. The unknown case is later
 * recognised by searching the error's text, so the wording built here and the functions that look
 * for it belong together.
 */
#include "client/rest/tolvane_change_outcome.hpp"

#include "client/rest/tolvane_rest_transport.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

namespace duckdb {

namespace {

// Client errors a service answers before acting on a request; a time-out (408) may come from a proxy while the
// service goes on.
bool IsRefusalBeforeActing(long status) {
	// A status not listed, such as 500 or 504, proves nothing and leaves the outcome open.
	switch (status) {
	case 400:
	case 401:
	case 403:
	case 404:
	case 405:
	case 409:
	case 410:
	case 411:
	case 412:
	case 413:
	case 414:
	case 415:
	case 422:
	case 428:
	case 431:
		return true;
	default:
		return false;
	}
}

string AnswerReason(const tolvane_http::Response &response, const string &context) {
	if (response.status_code == 0) {
		return RedactSensitive(response.error.message) + TolvaneAnswerDetail(tolvane_http::Response(), context);
	}
	return StringUtil::Format("HTTP %d%s", static_cast<int>(response.status_code),
	                          TolvaneAnswerDetail(response, context));
}

} // namespace

bool TolvaneAnswerProvesNothingApplied(const tolvane_http::Response &response) {
	auto status = response.status_code;
	if (status == HTTP_TOO_MANY_REQUESTS || status == HTTP_SERVICE_UNAVAILABLE) {
		return TolvaneRetryAfterSeconds(response) > 0;
	}
	return IsRefusalBeforeActing(status);
}

namespace {

// Builds the message and finds it again, also for TolvaneAppliedChanges::QueryEnd; its open
// parenthesis is where the reason begins.
constexpr const char *OUTCOME_UNKNOWN = " is unknown (";

} // namespace

string TolvaneOutcomeUnknownMessage(const TolvaneChange &change, const string &reason) {
	return change.subject + OUTCOME_UNKNOWN + reason + ")" + change.consequence;
}

bool TolvaneSaysOutcomeUnknown(const string &message) {
	return message.find(OUTCOME_UNKNOWN) != string::npos;
}

string TolvaneOutcomeUnknownReason(const string &message) {
	auto start = message.find(OUTCOME_UNKNOWN);
	if (start == string::npos) {
		return string();
	}
	start += strlen(OUTCOME_UNKNOWN);
	// The reason may hold parentheses of its own.
	idx_t depth = 1;
	// Starts inside the marker's own parenthesis: in "X is unknown (HTTP 500 (busy)); check" the
	// depth goes 1, 2, 1, 0 and gives "HTTP 500 (busy)". A reason that is never closed runs to the
	// message's end.
	for (auto position = start; position < message.size(); position++) {
		depth += message[position] == '(' ? 1 : 0;
		depth -= message[position] == ')' ? 1 : 0;
		if (depth == 0) {
			return message.substr(start, position - start);
		}
	}
	return message.substr(start);
}

void TolvaneThrowOutcomeUnknown(const TolvaneChange &change, const string &reason) {
	throw IOException(TolvaneOutcomeUnknownMessage(change, reason));
}

void TolvaneThrowChangeFailure(const string &what, const tolvane_http::Response &response, const TolvaneChange &change,
                               const string &context) {
	// Status 0 means no answer came. Once the request was sent, that falls through to the unknown
	// outcome, as the service may have received it.
	if ((response.status_code == 0 && !response.request_sent) || TolvaneAnswerProvesNothingApplied(response)) {
		ThrowHttpError(what, response, context);
	}
	TolvaneThrowOutcomeUnknown(change, AnswerReason(response, context));
}

void TolvaneThrowInterruptedChange(const TolvaneChange &change) {
	// Keeps the interrupt type and the engine's text in front, which InterruptedAfter looks for
	// when it adds the changes applied earlier.
	throw Exception(ExceptionType::INTERRUPT,
	                string(InterruptException::INTERRUPT_MESSAGE) + " " +
	                    TolvaneOutcomeUnknownMessage(change, "interrupted after it was sent"));
}

void TolvaneReadChangeAnswer(const string &what, const tolvane_http::Response &response, long expected_status,
                             const TolvaneChange &change, const std::function<void()> &read) {
	if (response.status_code != expected_status) {
		TolvaneThrowChangeFailure(what, response, change);
	}
	try {
		// Whatever `read` throws as a std::exception becomes an unknown outcome and loses its own
		// type.
		read();
	} catch (std::exception &error) {
		// The service says it acted, in words that cannot be read: what it did is not known.
		TolvaneThrowOutcomeUnknown(change, StringUtil::Format("HTTP %d with an answer that cannot be read: %s",
		                                                      static_cast<int>(response.status_code),
		                                                      TolvaneShortenForMessage(ErrorData(error).RawMessage())));
	}
}

} // namespace duckdb
