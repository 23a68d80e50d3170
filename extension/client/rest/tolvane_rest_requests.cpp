/*
 * Builds the requests and resource paths that the REST operations share, and checks their answers.
 * The request builders only fill in an AuthenticatedRequest and send nothing; ExpectJson takes the
 * answer afterwards and either parses it or raises. The two status line helpers serve answers that
 * are read header by header.
 */
#include "client/rest/tolvane_rest_requests.hpp"

#include "client/rest/tolvane_rest_transport.hpp"

#include "duckdb/common/string_util.hpp"

#include <cstdlib>

namespace duckdb {
namespace tolvane_rest {

namespace {

// The enum's value is the index, so its order and range have to match NAMES; a new method needs
// its name added here.
const char *MethodName(TolvaneRequestMethod method) {
	static const char *const NAMES[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
	return NAMES[static_cast<uint8_t>(method)];
}

} // namespace

string Label(const AuthenticatedRequest &request) {
	return string(MethodName(request.method)) + " " + request.path;
}

AuthenticatedRequest JsonRequest(TolvaneRequestMethod method, string path, const ordered_json &body,
                                 bool single_attempt) {
	AuthenticatedRequest request;
	request.method = method;
	request.path = std::move(path);
	request.body = body.dump();
	request.single_attempt = single_attempt;
	return request;
}

AuthenticatedRequest PlainRequest(TolvaneRequestMethod method, string path, bool single_attempt) {
	AuthenticatedRequest request;
	request.method = method;
	request.path = std::move(path);
	request.single_attempt = single_attempt;
	return request;
}

string CatalogPath(int64_t catalog_id) {
	return StringUtil::Format("/federation/catalogs/%lld", catalog_id);
}

string SchemaPath(int64_t catalog_id, int64_t schema_id) {
	return StringUtil::Format("/federation/catalogs/%lld/schemas/%lld", catalog_id, schema_id);
}

string TablePath(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	return StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/tables/%lld", catalog_id, schema_id, table_id);
}

string ViewPath(int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	return StringUtil::Format("/federation/catalogs/%lld/schemas/%lld/views/%lld", catalog_id, schema_id, view_id);
}

ordered_json ExpectJson(const string &what, const tolvane_http::Response &response, long expected_status) {
	// The status is tested before parsing, so an error answer need not be JSON to be reported
	// properly.
	if (response.status_code != expected_status) {
		ThrowHttpError(what, response);
	}
	return ParseJson(what, response);
}

bool IsStatusLine(std::string_view line) {
	return line.size() > 5 && line.substr(0, 5) == "HTTP/";
}

void ReadStatusLine(std::string_view line, long &status) {
	auto blank = line.find(' ');
	if (blank != std::string_view::npos) {
		// The copy gives strtol the terminating NUL that a string_view does not promise. For
		// "HTTP/1.1 200 OK" it reads "200 OK" and stops at the blank with 200; text without a
		// number gives 0.
		string status_text(line.substr(blank + 1));
		status = std::strtol(status_text.c_str(), nullptr, 10);
	}
}

} // namespace tolvane_rest
} // namespace duckdb
