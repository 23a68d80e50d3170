#include "client/rest/tolvane_rest_client_statements.hpp"

#include "client/rest/tolvane_change_outcome.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_requests.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/parser/keyword_helper.hpp"

// Statements on the service and query history.

namespace duckdb {

using namespace tolvane_rest;

namespace {

constexpr idx_t STREAM_ERROR_BODY_LIMIT = 65536;
constexpr idx_t STREAM_ERROR_STATEMENT_LIMIT = 2000;
constexpr idx_t HISTORY_TEXT_LIMIT = 100000;
constexpr idx_t HISTORY_MESSAGE_LIMIT = 10000;
constexpr const char *RUN_QUERY_PATH = "/queries/run";

string CutAtCharacterBoundary(const string &text, idx_t limit) {
	if (text.size() <= limit) {
		return text;
	}
	idx_t keep = limit;
	while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
		keep--;
	}
	return text.substr(0, keep);
}

} // namespace

namespace {

// The state one streaming call shares between its header and write callbacks.
struct NdjsonStreamState {
	long status = 0;
	string error_body;
	//! The error body went on past what is kept: the transfer was stopped there.
	bool error_body_cut = false;
	TolvaneNdjsonLines lines;
};

// A status line starts a new answer (a redirect or a resend after a token rotation): forget the earlier one.
bool ReadStreamHeader(NdjsonStreamState &state, std::string_view line) {
	if (IsStatusLine(line)) {
		ReadStatusLine(line, state.status);
		state.error_body.clear();
		state.error_body_cut = false;
		state.lines.Reset();
	}
	return true;
}

bool ReadStreamChunk(NdjsonStreamState &state, std::string_view chunk, const TolvaneLineCallback &on_line) {
	if (state.status != HTTP_OK) {
		auto room = STREAM_ERROR_BODY_LIMIT - MinValue<idx_t>(state.error_body.size(), STREAM_ERROR_BODY_LIMIT);
		state.error_body.append(chunk.substr(0, MinValue<idx_t>(room, chunk.size())));
		state.error_body_cut = chunk.size() > room;
		return !state.error_body_cut;
	}
	return state.lines.Feed(chunk, on_line);
}

// The service's engine refused the statement (400 QUERY_FAILED, its message "<Kind> Error: <reason>"): raised as the
// error this engine raises for it, so that the statement fails as it would on a local table. Its "LINE" excerpt
// points into the text sent, not the user's. A change refused so was not applied.
void ThrowEngineRefusal(const tolvane_http::Response &answer, bool change) {
	if (answer.status_code != HTTP_BAD_REQUEST || answer.body_cut || ErrorCode(answer) != "QUERY_FAILED") {
		return;
	}
	auto body = ordered_json::parse(answer.text, nullptr, false);
	auto message = body.find("message");
	if (message == body.end() || !message->is_string()) {
		return;
	}
	auto text = message->get<string>();
	text = text.substr(0, text.find("\n\nLINE "));
	auto separator = text.find(" Error: ");
	if (separator == string::npos) {
		return;
	}
	auto kind = Exception::StringToExceptionType(text.substr(0, separator));
	if (kind == ExceptionType::INVALID) {
		return;
	}
	auto reason = RedactSensitive(text.substr(separator + strlen(" Error: ")));
	throw Exception(kind,
	                change ? reason + " (the Tolvane server refused the statement; nothing was applied)" : reason);
}

// The statement's kind as its text begins ("CREATE OR REPLACE TABLE", "UPDATE"): its leading keywords, without the
// names of the service's catalogs that the text sent carries in place of the user's.
string StatementKind(const string &text) {
	static constexpr idx_t MOST_WORDS = 4;
	vector<string> words;
	idx_t position = 0;
	while (words.size() < MOST_WORDS) {
		while (position < text.size() && StringUtil::CharacterIsSpace(text[position])) {
			position++;
		}
		auto start = position;
		while (position < text.size() && StringUtil::CharacterIsAlpha(text[position])) {
			position++;
		}
		auto word = text.substr(start, position - start);
		if (word.empty() || !KeywordHelper::IsKeyword(word) ||
		    (position < text.size() && !StringUtil::CharacterIsSpace(text[position]))) {
			break;
		}
		words.push_back(StringUtil::Upper(word));
	}
	return words.empty() ? "a" : "the " + StringUtil::Join(words, " ");
}

// Any other refusal that the service explains in words of its own ({"code", "message"}) says its reason and what was
// asked, without the address and the text sent, which are the client's business.
void ThrowServiceRefusal(const tolvane_http::Response &answer, const string &text, bool change) {
	auto status = answer.status_code;
	if (status < 400 || status > 499 || answer.body_cut || !TolvaneAnswerProvesNothingApplied(answer)) {
		return;
	}
	auto body = ordered_json::parse(answer.text, nullptr, false);
	auto message = body.is_object() ? body.find("message") : body.end();
	if (message == body.end() || !message->is_string() || message->get<string>().empty()) {
		return;
	}
	auto code = ErrorCode(answer);
	auto reason = RedactSensitive(TolvaneShortenForMessage(message->get<string>())) +
	              StringUtil::Format(" (HTTP %d%s)", static_cast<int>(status),
	                                 code.empty() ? string() : " " + TolvaneShortenForMessage(code));
	unordered_map<string, string> extra {{"tolvane_http_status", std::to_string(status)}};
	throw IOException(extra, "The Tolvane service refused %s statement: %s%s", StatementKind(text), reason,
	                  change ? "; nothing was applied" : "");
}

string AbortedStreamMessage(const tolvane_http::Response &response) {
	return StringUtil::Format("Tolvane POST %s: NDJSON stream aborted mid-response (%s); treating query as failed",
	                          RUN_QUERY_PATH, RedactSensitive(response.error.message));
}

TolvaneChange StatementChange() {
	return TolvaneChange {StringUtil::Format("Tolvane POST %s: the statement's outcome", RUN_QUERY_PATH),
	                      "; the service may have applied it. Check the table before running the statement again."};
}

// A failure of a change after its answer began: whatever broke, the service may have applied it.
[[noreturn]] void ThrowAnsweredChangeFailure(const TolvaneChange &change, const string &failure) {
	TolvaneThrowOutcomeUnknown(change, TolvaneShortenForMessage(failure, STREAM_ERROR_STATEMENT_LIMIT));
}

// The answer of a streamed statement that did not succeed, as one response for the failure's message.
tolvane_http::Response StreamErrorAnswer(const NdjsonStreamState &state, const tolvane_http::Response &response) {
	auto answer = response;
	answer.status_code = state.status;
	answer.text = state.error_body;
	answer.body_cut = state.error_body_cut;
	answer.body_bytes_cut = 0;
	return answer;
}

// Where the first line of a statement's answer holds its row count: a JSON integer, an array starting with one, an
// object's "count" member (any letter case), or an object's only member; null when it holds none.
const ordered_json *RowCountValue(const ordered_json &first) {
	if (first.is_number_integer()) {
		return &first;
	}
	if (first.is_array()) {
		return !first.empty() && first[0].is_number_integer() ? &first[0] : nullptr;
	}
	if (!first.is_object()) {
		return nullptr;
	}
	for (auto &member : first.items()) {
		if (StringUtil::CIEquals(member.key(), "count") && member.value().is_number_integer()) {
			return &member.value();
		}
	}
	if (first.size() == 1 && first.begin()->is_number_integer()) {
		return &*first.begin();
	}
	return nullptr;
}

// An answer without a readable count would report a write that may or may not have happened as zero rows.
[[noreturn]] void ThrowMissingRowCount() {
	throw IOException("Tolvane POST %s: the answer carries no row count; treating query as failed", RUN_QUERY_PATH);
}

// The first line that is not empty after trimming; empty when there is none.
std::pair<const char *, idx_t> FirstNonEmptyLine(const string &body) {
	idx_t start = 0;
	while (start < body.size()) {
		auto line_feed = body.find('\n', start);
		auto end = line_feed == string::npos ? body.size() : line_feed;
		auto line = TolvaneTrimNdjsonLine(body.data() + start, body.data() + end);
		if (line.second > 0) {
			return line;
		}
		start = end + 1;
	}
	return {body.data(), 0};
}

void RefuseTruncatedBody(const tolvane_http::Response &response) {
	auto header = response.header.find("Content-Length");
	if (header == response.header.end()) {
		return;
	}
	errno = 0;
	char *end = nullptr;
	auto declared = std::strtoll(header->second.c_str(), &end, 10);
	if (end == header->second.c_str() || errno == ERANGE || declared < 0) {
		return;
	}
	if (response.text.size() < static_cast<idx_t>(declared)) {
		throw IOException("Tolvane POST %s: NDJSON body truncated (%llu of %lld bytes); treating query as failed",
		                  RUN_QUERY_PATH, static_cast<unsigned long long>(response.text.size()),
		                  static_cast<long long>(declared));
	}
}

int64_t ReadRowCount(const tolvane_http::Response &response) {
	RefuseTruncatedBody(response);
	auto line = FirstNonEmptyLine(response.text);
	if (line.second == 0) {
		ThrowMissingRowCount();
	}
	auto first = ordered_json::parse(line.first, line.first + line.second, nullptr, false);
	if (first.is_discarded()) {
		throw IOException("Tolvane POST %s: NDJSON stream truncated or malformed; treating query as failed",
		                  RUN_QUERY_PATH);
	}
	auto count = RowCountValue(first);
	if (!count) {
		ThrowMissingRowCount();
	}
	return JsonNumberToInt64(*count);
}

AuthenticatedRequest RunQueryRequest(const string &text, int64_t catalog_id, optional_idx schema_id,
                                     const vector<TolvaneQueryParameter> &parameters) {
	auto request = JsonRequest(TolvaneRequestMethod::POST, RUN_QUERY_PATH,
	                           BuildRunQueryBody(text, catalog_id, schema_id, parameters), true);
	request.headers["Accept"] = "application/x-ndjson";
	return request;
}

// History bodies put up with invalid UTF-8 (the text is a user's statement): it becomes U+FFFD.
AuthenticatedRequest HistoryRequest(string path, const ordered_json &body,
                                    optional_ptr<const tolvane_http::ProgressCallback> keep_going) {
	AuthenticatedRequest request;
	request.method = TolvaneRequestMethod::POST;
	request.path = std::move(path);
	request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
	request.progress_callback = keep_going;
	return request;
}

} // namespace

ordered_json BuildRunQueryBody(const string &text, int64_t catalog_id, optional_idx schema_id,
                               const vector<TolvaneQueryParameter> &parameters) {
	ordered_json body;
	body["text"] = text;
	body["catalog_id"] = catalog_id;
	body["schema_id"] = schema_id.IsValid() ? ordered_json(static_cast<int64_t>(schema_id.GetIndex())) : ordered_json();
	if (parameters.empty()) {
		return body;
	}
	auto element = [](const TolvaneQueryParameter &parameter) {
		ordered_json value;
		value["data_type"] = ordered_json::parse(parameter.data_type);
		value["value"] = parameter.is_null ? ordered_json() : ordered_json(parameter.value);
		return value;
	};
	auto &values = body["parameters"];
	if (parameters[0].name.empty()) {
		values = ordered_json::array();
		for (auto &parameter : parameters) {
			values.push_back(element(parameter));
		}
	} else {
		values = ordered_json::object();
		for (auto &parameter : parameters) {
			values[parameter.name] = element(parameter);
		}
	}
	return body;
}

uint64_t TolvaneRestClient::RunQueryStreaming(const string &text, int64_t catalog_id, optional_idx schema_id,
                                              const TolvaneLineCallback &on_line,
                                              const vector<TolvaneQueryParameter> &parameters,
                                              optional_ptr<const TolvaneChange> change, bool change_returns_rows) {
	NdjsonStreamState state;
	tolvane_http::HeaderCallback header_callback {[&state](std::string_view line) {
		return ReadStreamHeader(state, line);
	}};
	tolvane_http::WriteCallback write_callback {[&state, &on_line](std::string_view chunk) {
		return ReadStreamChunk(state, chunk, on_line);
	}};
	auto request = RunQueryRequest(text, catalog_id, schema_id, parameters);
	request.header_callback = &header_callback;
	request.write_callback = &write_callback;
	request.change = change;
	auto response = SendAuthenticated(session, request);
	if (state.status != HTTP_OK) {
		auto answer = StreamErrorAnswer(state, response);
		ThrowEngineRefusal(answer, change != nullptr);
		ThrowServiceRefusal(answer, text, change != nullptr);
		auto statement = "statement: " + CutAtCharacterBoundary(text, STREAM_ERROR_STATEMENT_LIMIT);
		if (change) {
			TolvaneThrowChangeFailure(Label(request), answer, *change, statement);
		}
		ThrowHttpError(Label(request), answer, statement);
	}
	try {
		if (state.lines.Captured()) {
			std::rethrow_exception(state.lines.Captured());
		}
		if (!state.lines.Stopped()) {
			if (response.error.code != 0) {
				throw IOException(AbortedStreamMessage(response));
			}
			if (state.lines.HoldsUnendedLine()) {
				throw IOException("Tolvane POST %s: NDJSON stream ended mid-row; treating query as failed",
				                  RUN_QUERY_PATH);
			}
		}
		if (change && !change_returns_rows && state.lines.LinesAccepted() == 0 && !state.lines.Stopped()) {
			ThrowMissingRowCount();
		}
	} catch (std::exception &failure) {
		if (!change) {
			throw;
		}
		ThrowAnsweredChangeFailure(*change, ErrorData(failure).RawMessage());
	}
	return state.lines.LinesAccepted();
}

TolvaneRunQueryAnswer TolvaneRestClient::RunQuery(const string &text, int64_t catalog_id, optional_idx schema_id,
                                                  const vector<TolvaneQueryParameter> &parameters,
                                                  const string &tolerated_error_code,
                                                  optional_ptr<const TolvaneChange> given_change) {
	auto default_change = StatementChange();
	auto &change = given_change ? *given_change : default_change;
	// A transfer that breaks comes back without a status: the last status line tells whether an answer began.
	long status = 0;
	tolvane_http::HeaderCallback header_callback {[&status](std::string_view line) {
		if (IsStatusLine(line)) {
			ReadStatusLine(line, status);
		}
		return true;
	}};
	auto request = RunQueryRequest(text, catalog_id, schema_id, parameters);
	request.header_callback = &header_callback;
	request.change = &change;
	auto response = SendAuthenticated(session, request);
	TolvaneRunQueryAnswer answer;
	if (response.error.code != 0 && status == HTTP_OK) {
		ThrowAnsweredChangeFailure(change, AbortedStreamMessage(response));
	}
	if (response.status_code != HTTP_OK) {
		auto status = response.status_code;
		if (!tolerated_error_code.empty() && status >= 400 && status <= 499 &&
		    ErrorCode(response) == tolerated_error_code) {
			answer.tolerated_error_seen = true;
			return answer;
		}
		ThrowEngineRefusal(response, true);
		ThrowServiceRefusal(response, text, true);
		TolvaneThrowChangeFailure(Label(request), response, change);
	}
	TolvaneReadChangeAnswer(Label(request), response, HTTP_OK, change,
	                        [&]() { answer.affected_rows = ReadRowCount(response); });
	return answer;
}

int64_t TolvaneRestClient::StartQueryHistory(int64_t catalog_id, const string &text,
                                             optional_ptr<const tolvane_http::ProgressCallback> keep_going) {
	ordered_json body;
	body["text"] = CutAtCharacterBoundary(text, HISTORY_TEXT_LIMIT);
	auto request = HistoryRequest(CatalogPath(catalog_id) + "/queries", body, keep_going);
	auto answer = ExpectJson(Label(request), SendBestEffort(session, request), HTTP_CREATED);
	auto query_id = answer.find("query_id");
	if (query_id == answer.end() || !query_id->is_number_integer()) {
		throw IOException("Tolvane POST %s: response carries no integer query_id", request.path);
	}
	return JsonNumberToInt64(*query_id);
}

void TolvaneRestClient::FinishQueryHistory(int64_t catalog_id, int64_t query_id, bool success, int64_t duration_ms,
                                           const string &message,
                                           optional_ptr<const tolvane_http::ProgressCallback> keep_going) {
	ordered_json body;
	body["status"] = success ? "success" : "error";
	body["duration_ms"] = MaxValue<int64_t>(0, MinValue<int64_t>(duration_ms, NumericLimits<int32_t>::Maximum()));
	if (!message.empty()) {
		body["message"] = CutAtCharacterBoundary(message, HISTORY_MESSAGE_LIMIT);
	}
	auto request = HistoryRequest(StringUtil::Format("%s/queries/%lld/finish", CatalogPath(catalog_id), query_id), body,
	                              keep_going);
	auto response = SendBestEffort(session, request);
	if (response.status_code != HTTP_NO_CONTENT) {
		ThrowHttpError(Label(request), response);
	}
}

} // namespace duckdb
