/*
 * Moves table data between the client and object storage through short-lived URLs that the service
 * hands out. A read passes data file paths to SignFiles and fetches the URLs it gets back; a write
 * asks CreateStaging for upload slots, sends the bytes with PutFile, then names the stored files
 * to CommitFiles under the same staging id. Service calls go out through SendAuthenticated,
 * storage transfers through SendPresigned, and both use the client's shared session. When the
 * service says a row-level policy protects the table, the session forgets that table; signing then
 * throws, while staging and commit hand the caller a flag.
 */
#include "client/common/tolvane_refusal.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_requests.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/client_context.hpp"

// File signing, staging, commit and object storage.

namespace duckdb {

const char *const TOLVANE_INTENT_APPEND = "APPEND";

using namespace tolvane_rest;

namespace {

// Used when the caller passes a batch size of 0.
constexpr idx_t DEFAULT_SIGN_FILES_BATCH = 900;
// Bounds both the number of paths in one call and the batch size a caller may ask for.
constexpr idx_t MAX_SIGN_FILES_PATHS = 1000000;

[[noreturn]] void ThrowIncompleteAnswer(const string &what, const char *lacking) {
	throw IOException("Tolvane %s returned an answer without %s", what, lacking);
}

} // namespace

namespace {

// Takes the finished request because the message starts with its label; CommitFiles therefore
// builds the request first and attaches the change afterwards.
TolvaneChange CommitChange(const AuthenticatedRequest &request) {
	return TolvaneChange {"Tolvane " + Label(request) + ": the commit's outcome",
	                      "; the rows may have landed in the table. Check the table before running the insert again."};
}

// A missing path, url or url_expires_at becomes an empty string, but one of another JSON type,
// null included, makes value() throw. The etag, last_modified and size_bytes members are more
// lenient: absent or of the wrong type, they leave the field at its default.
TolvaneSignedFile ReadSignedFile(const ordered_json &element) {
	TolvaneSignedFile file;
	file.path = element.value("path", string());
	file.url = element.value("url", string());
	file.url_expires_at = element.value("url_expires_at", string());
	file.expires_at = ParseIso8601Utc(file.url_expires_at);
	auto etag = element.find("etag");
	if (etag != element.end() && etag->is_string()) {
		file.etag = etag->get<string>();
	}
	auto modified = element.find("last_modified");
	if (modified != element.end() && modified->is_string()) {
		auto seconds = ParseIso8601Utc(modified->get<string>());
		// A result of zero or below counts as no time at all, so has_last_modified stays unset.
		if (seconds > 0) {
			file.last_modified = seconds;
			file.has_last_modified = true;
		}
	}
	auto size = element.find("size_bytes");
	if (size != element.end() && size->is_number_integer()) {
		file.size_bytes = JsonNumberToInt64(*size);
	}
	return file;
}

// An answer without a "urls" array signs nothing; an element that is not an object fails in ReadSignedFile.
void AppendSignedFiles(const ordered_json &answer, vector<TolvaneSignedFile> &files) {
	auto urls = answer.find("urls");
	if (urls == answer.end() || !urls->is_array()) {
		return;
	}
	for (auto &element : *urls) {
		files.push_back(ReadSignedFile(element));
	}
}

// After a 400 SIGN_FILES_BATCH_TOO_LARGE: the service's own limit when it names a usable one, else half.
idx_t ShrunkBatchSize(const tolvane_http::Response &response, idx_t batch) {
	// Parsing without exceptions: a body that is not JSON is discarded and falls through to
	// halving.
	auto body = ordered_json::parse(response.text, nullptr, false);
	if (!body.is_discarded() && body.is_object()) {
		auto context = body.find("context");
		if (context != body.end() && context->is_object()) {
			auto max = context->find("max");
			if (max != context->end() && max->is_number_integer()) {
				auto limit = JsonNumberToInt64(*max);
				// The limit must be below the size just refused, otherwise the retry would not
				// shrink and the signing loop could repeat forever. With 900 refused, a limit of
				// 500 gives 500, while a limit of 900 is ignored and gives 450.
				if (limit > 0 && static_cast<idx_t>(limit) < batch) {
					return static_cast<idx_t>(limit);
				}
			}
		}
	}
	// The caller comes here with at least 2, so half is never 0.
	return batch / 2;
}

} // namespace

// Sends the paths in consecutive slices and collects the answers in the order received. A slice
// refused as too large is sent again from the same offset with a smaller batch, and the smaller
// size holds for the rest of the call.
vector<TolvaneSignedFile> TolvaneRestClient::SignFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                       int64_t snapshot_id, const vector<string> &paths,
                                                       idx_t batch_size, optional_ptr<ClientContext> context) {
	vector<TolvaneSignedFile> signed_files;
	if (paths.empty()) {
		return signed_files;
	}
	if (paths.size() > MAX_SIGN_FILES_PATHS) {
		throw TolvaneRefusal("Tolvane /sign-files: this scan needs %llu files signed, over the %llu-file cap; "
		                     "add a filter so file pruning keeps fewer files",
		                     static_cast<unsigned long long>(paths.size()),
		                     static_cast<unsigned long long>(MAX_SIGN_FILES_PATHS));
	}
	auto path = TablePath(catalog_id, schema_id, table_id) + "/sign-files";
	auto what = "POST " + path;
	// 0 becomes 900; a given size such as 5000 is kept unless it exceeds the cap.
	idx_t batch = batch_size == 0 ? DEFAULT_SIGN_FILES_BATCH : MinValue<idx_t>(batch_size, MAX_SIGN_FILES_PATHS);
	signed_files.reserve(paths.size());
	idx_t offset = 0;
	while (offset < paths.size()) {
		// Checked before each request, resends after a shrink included, so a cancelled query stops
		// between batches.
		if (context && context->interrupted) {
			throw InterruptException();
		}
		auto count = MinValue<idx_t>(batch, paths.size() - offset);
		ordered_json body;
		body["snapshot_id"] = snapshot_id;
		body["paths"] = vector<string>(paths.begin() + offset, paths.begin() + offset + count);
		auto request = JsonRequest(TolvaneRequestMethod::POST, path, body);
		// Signing changes nothing: sent again on a new connection when a kept one closes unanswered.
		request.resendable = true;
		auto response = SendAuthenticated(session, request);
		if (response.status_code == HTTP_OK) {
			AppendSignedFiles(ParseJson(what, response), signed_files);
			// Advances by the number of paths sent, and just on success; the refusal branch below
			// leaves it alone so that no path is skipped.
			offset += count;
		} else if (response.status_code == HTTP_BAD_REQUEST && count >= 2 &&
		           ErrorCode(response) == "SIGN_FILES_BATCH_TOO_LARGE") {
			// Shrinks from count, the size really sent, not from batch. With 1000 paths and a
			// batch of 900, the second slice holds 100; if that is refused, halving 900 would send
			// the same 100 again, whereas halving 100 sends 50.
			batch = ShrunkBatchSize(response, count);
		} else if (IsRelationProtected(response)) {
			session.ForgetTable(catalog_id, schema_id, table_id);
			throw InvalidInputException(
			    TolvaneRebindInfo(),
			    StringUtil::Format(
			        "Tolvane refused to sign this table's files for your active role (%s): a row-level policy "
			        "applies, and either it now protects the table or the table's current snapshot moved after this "
			        "statement was planned. The statement was stopped. Re-run it: it reads the table's current state, "
			        "through the server if the table is protected.",
			        kRelationProtectedByPolicyCode));
		} else {
			// A single path refused as too large also ends here, since it cannot be split further.
			ThrowHttpError(what, response);
		}
	}
	return signed_files;
}

TolvaneStagingAnswer TolvaneRestClient::CreateStaging(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                      const string &intent, int64_t count) {
	ordered_json body;
	body["count"] = count;
	body["intent"] = intent;
	auto request =
	    JsonRequest(TolvaneRequestMethod::POST, TablePath(catalog_id, schema_id, table_id) + "/files/staging", body);
	auto response = SendAuthenticated(session, request);
	TolvaneStagingAnswer answer;
	// Tested before ExpectJson, which is asked for a 201 answer, so that protection reaches the
	// caller as a result and not as an HTTP error.
	if (IsRelationProtected(response)) {
		session.ForgetTable(catalog_id, schema_id, table_id);
		answer.relation_protected = true;
		return answer;
	}
	auto staging = ExpectJson(Label(request), response, HTTP_CREATED);
	answer.staging_id = staging.value("staging_id", string());
	// A missing id reads as empty, so this one test covers both cases. CommitFiles needs the id to
	// name this staging.
	if (answer.staging_id.empty()) {
		ThrowIncompleteAnswer(Label(request), "a staging_id");
	}
	auto files = staging.find("files");
	if (files == staging.end() || !files->is_array() || files->empty()) {
		ThrowIncompleteAnswer(Label(request), "upload slots");
	}
	for (auto &element : *files) {
		TolvaneStagingFileGrant grant;
		grant.expected_path = element.value("expected_path", string());
		grant.upload_url = element.value("upload_url", string());
		grant.url_expires_at = element.value("url_expires_at", string());
		grant.expires_at = ParseIso8601Utc(grant.url_expires_at);
		answer.files.push_back(std::move(grant));
	}
	return answer;
}

// Returns normally for four outcomes: committed, already committed, stale base snapshot and
// protected table. Callers must look at the flags, because returning does not by itself mean that
// the rows landed.
TolvaneCommitAnswer TolvaneRestClient::CommitFiles(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                   const string &staging_id, int64_t base_snapshot_id,
                                                   const string &intent, const vector<TolvaneCommitFile> &files) {
	ordered_json body;
	body["staging_id"] = staging_id;
	body["base_snapshot_id"] = base_snapshot_id;
	body["intent"] = intent;
	body["files"] = ordered_json::array();
	for (auto &file : files) {
		ordered_json entry;
		entry["path"] = file.path;
		entry["size_bytes"] = file.size_bytes;
		entry["row_count"] = file.row_count;
		body["files"].push_back(std::move(entry));
	}
	auto request =
	    JsonRequest(TolvaneRequestMethod::POST, TablePath(catalog_id, schema_id, table_id) + "/commit", body);
	auto change = CommitChange(request);
	// The request keeps a pointer to this local, which must stay alive until the send is over.
	request.change = &change;
	auto response = SendAuthenticated(session, request);
	TolvaneCommitAnswer answer;
	// The error code is read just for a 409; with any other status it stays empty and neither
	// comparison below matches.
	auto code = response.status_code == HTTP_CONFLICT ? ErrorCode(response) : string();
	if (code == "STALE_BASE_SNAPSHOT") {
		answer.stale_base_snapshot = true;
		return answer;
	}
	if (code == "STAGING_ALREADY_COMMITTED") {
		// Only this insert holds the staging id: a send whose answer was lost had been applied.
		answer.committed = true;
		// This path returns before any snapshot id or file count is read, so those two fields keep
		// their defaults.
		answer.already_committed = true;
		return answer;
	}
	if (IsRelationProtected(response)) {
		session.ForgetTable(catalog_id, schema_id, table_id);
		answer.relation_protected = true;
		return answer;
	}
	// The body is parsed inside the callback, so that the helper has the change at hand when
	// reading fails after the service has answered.
	TolvaneReadChangeAnswer(Label(request), response, HTTP_OK, change, [&]() {
		auto committed = ParseJson(Label(request), response);
		if (!committed.is_object() || !committed.contains("new_snapshot_id")) {
			ThrowIncompleteAnswer(Label(request), "a new_snapshot_id");
		}
		answer.new_snapshot_id = JsonNumberMemberToInt64(committed, "new_snapshot_id");
		answer.committed_files = JsonNumberMemberToInt64(committed, "committed_files");
	});
	// Reached once the answer has been read in full; an exception above leaves no half-filled
	// answer behind.
	answer.committed = true;
	return answer;
}

string TolvaneRestClient::FetchUrl(const string &url) {
	RequireHttpsUrl(url, "presigned URL", session.insecure);
	auto response = SendPresigned(session, url, TolvaneRequestMethod::GET, tolvane_http::Header {{"Accept", "*/*"}});
	if (response.status_code != HTTP_OK) {
		// The label stands in for the URL, whose query string normally carries the signature
		// granting access.
		ThrowHttpError("GET <presigned-url>", response);
	}
	// The move is needed to avoid a copy: a member of a local is not moved implicitly on return.
	return std::move(response.text);
}

namespace {

// The callback is passed by address, so it and whatever its lambdas capture must outlive this
// call.
tolvane_http::Response SendParquet(TolvaneSession &session, const string &url,
                                   const tolvane_http::ReadCallback &streamed) {
	RequireHttpsUrl(url, "staging PUT URL", session.insecure);
	return SendPresigned(session, url, TolvaneRequestMethod::PUT,
	                     tolvane_http::Header {{"Content-Type", "application/vnd.apache.parquet"}}, &streamed);
}

void RequireStored(const tolvane_http::Response &response) {
	auto status = response.status_code;
	if (status != HTTP_OK && status != HTTP_CREATED && status != HTTP_NO_CONTENT) {
		ThrowHttpError("PUT <presigned-url>", response);
	}
}

} // namespace

// Streams the file in pieces the transfer asks for, without loading it whole. The size is taken
// once at the start and bounds the reads.
void TolvaneRestClient::PutFile(const string &url, FileHandle &file) {
	idx_t position = 0;
	std::exception_ptr read_failure;
	tolvane_http::ReadCallback streamed;
	streamed.size = NumericCast<int64_t>(file.GetFileSize());
	streamed.read = [&](char *buffer, size_t length, size_t &filled) {
		// Called by the transfer: an error must not pass through it, it stops the transfer instead.
		try {
			// Never reads past that size: for 10 bytes and a buffer of 4, the calls fill 4, 4, 2
			// and then 0, which marks the end.
			filled = MinValue<idx_t>(length, NumericCast<idx_t>(streamed.size) - position);
			file.Read(buffer, filled, position);
			// Moved after the read, so a read that throws leaves the position where it was.
			position += filled;
			return true;
		} catch (...) {
			read_failure = std::current_exception();
			return false;
		}
	};
	// Lets a transfer that has to send the body again start from the first byte.
	streamed.rewind = [&]() {
		position = 0;
		return true;
	};
	auto response = SendParquet(session, url, streamed);
	// Comes before the status check: a failed local read stops the transfer, and reporting the
	// resulting response instead would hide the real cause.
	if (read_failure) {
		std::rethrow_exception(read_failure);
	}
	RequireStored(response);
}

} // namespace duckdb
