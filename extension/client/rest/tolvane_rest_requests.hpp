#pragma once

// The request building and answer reading that every family of REST operations shares.

#include "client/rest/tolvane_rest_transport.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace duckdb {
namespace tolvane_rest {

constexpr long HTTP_OK = 200;
constexpr long HTTP_CREATED = 201;
constexpr long HTTP_NO_CONTENT = 204;
constexpr long HTTP_CONFLICT = 409;

using ordered_json = nlohmann::ordered_json;

//! "METHOD /path", for messages.
string Label(const AuthenticatedRequest &request);

//! Compact, members in insertion order; text that is not valid UTF-8 fails with the JSON library's type error.
AuthenticatedRequest JsonRequest(TolvaneRequestMethod method, string path, const ordered_json &body,
                                 bool single_attempt = false);
AuthenticatedRequest PlainRequest(TolvaneRequestMethod method, string path, bool single_attempt = false);

string CatalogPath(int64_t catalog_id);
string SchemaPath(int64_t catalog_id, int64_t schema_id);
string TablePath(int64_t catalog_id, int64_t schema_id, int64_t table_id);
string ViewPath(int64_t catalog_id, int64_t schema_id, int64_t view_id);

//! The parsed answer when it carries the expected status; any other status raises.
ordered_json ExpectJson(const string &what, const tolvane_http::Response &response, long expected_status);

//! Whether a header line of a streamed answer starts a new answer ("HTTP/...").
bool IsStatusLine(std::string_view line);
//! The status of a status line; `status` stays as it was when the line has no blank.
void ReadStatusLine(std::string_view line, long &status);

} // namespace tolvane_rest
} // namespace duckdb
