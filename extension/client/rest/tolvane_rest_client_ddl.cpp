/*
 * Sends changes to schemas, tables and views as REST requests and turns the answers into ids,
 * flags or errors. A method builds a path and, where needed, a JSON body, SendDdl sends it, and a
 * reader checks the status in the resulting DdlAnswer before using the body. A change may have
 * been applied even when its answer is lost or an error, so each request carries a text saying
 * what to check before a repeat. The create methods take one more step first: when a conflict
 * follows a resend, they search the listings for an object matching the request and return that.
 */
#include "client/rest/tolvane_data_type.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_requests.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

// Schema, table and view DDL.

namespace duckdb {

using namespace tolvane_rest;

namespace {

// The table and DDL answers: the object's id and its current snapshot.
std::pair<int64_t, int64_t> ReadTableIds(const ordered_json &answer) {
	return {JsonNumberMemberToInt64(answer, "id"), ParseNullableInt(answer)};
}

// Keeps the columns in the caller's order. Starting from an explicit array makes an empty list
// serialize as [] rather than null.
ordered_json BuildColumnsArray(const vector<TolvaneColumnInfo> &columns) {
	auto array = ordered_json::array();
	for (auto &column : columns) {
		ordered_json entry;
		entry["name"] = column.name;
		entry["nullable"] = column.nullable;
		// The type arrives as JSON text and is parsed so that it nests as a JSON value; assigned
		// directly it would be sent as a quoted string.
		entry["data_type"] = ordered_json::parse(LogicalTypeToWireDataTypeJson(column.type));
		array.push_back(std::move(entry));
	}
	return array;
}

} // namespace

namespace {

// The check is spliced into a sentence, so it must start with a capital and have no final period:
// "Check the view's definition" gives "; the service may have applied it. Check the view's
// definition before running the statement again."
TolvaneChange DdlChange(const AuthenticatedRequest &request, const string &check) {
	return TolvaneChange {"Tolvane " + Label(request) + ": the outcome of this change",
	                      "; the service may have applied it. " + check + " before running the statement again."};
}

//! The final answer of a DDL request, and whether an earlier send of it was answered 429 or 503.
struct DdlAnswer {
	AuthenticatedRequest request;
	// Must outlive the send, because the request points to it while SendAuthenticated runs.
	TolvaneChange change;
	tolvane_http::Response response;
	bool resent_after_unavailable = false;
};

// Sends a DDL request. What a failure says depends on the answer: see TolvaneThrowChangeFailure.
DdlAnswer SendDdl(TolvaneSession &session, AuthenticatedRequest request, const string &check) {
	idx_t unavailable = 0;
	// Sees the header lines of each answer that passes through the request, so it also counts
	// those that a resend replaces and the final response no longer shows. A line that is no
	// status line leaves status at 0 and adds nothing.
	tolvane_http::HeaderCallback count_unavailable {[&unavailable](std::string_view line) {
		long status = 0;
		if (IsStatusLine(line)) {
			ReadStatusLine(line, status);
		}
		unavailable += status == HTTP_SERVICE_UNAVAILABLE || status == HTTP_TOO_MANY_REQUESTS ? 1 : 0;
		return true;
	}};
	request.header_callback = &count_unavailable;
	// The request is copied here, so the callback has to be set before this line. The change
	// pointer can only be set after it, since it points into the answer itself.
	DdlAnswer answer {request, DdlChange(request, check), {}};
	answer.request.change = &answer.change;
	answer.response = SendAuthenticated(session, answer.request);
	// Both pointers are cleared before returning: the callback is a local of this function, and
	// the change belongs to this particular DdlAnswer, so a copy or move could otherwise carry a
	// dangling pointer.
	answer.request.header_callback = nullptr;
	answer.request.change = nullptr;
	auto status = answer.response.status_code;
	// Answers of 503 then 409 give true. A 503 that is itself the final answer gives false, as
	// nothing different followed it.
	answer.resent_after_unavailable =
	    unavailable > 0 && status != HTTP_SERVICE_UNAVAILABLE && status != HTTP_TOO_MANY_REQUESTS;
	return answer;
}

// After a 429 or 503 and a resend, "exists" may answer the first send's own change.
bool ExistsAfterResend(const DdlAnswer &answer) {
	return answer.resent_after_unavailable && answer.response.status_code == HTTP_CONFLICT;
}

//! The answer's JSON when it carries the expected status, read by `read`; any other outcome raises what it means.
template <class READ>
void ReadDdlAnswer(const DdlAnswer &sent, long expected_status, READ &&read) {
	auto what = Label(sent.request);
	// The body is parsed inside the callback, not beforehand, so that TolvaneReadChangeAnswer
	// decides from the status whether it is read at all.
	TolvaneReadChangeAnswer(what, sent.response, expected_status, sent.change,
	                        [&]() { read(ParseJson(what, sent.response)); });
}

// A DELETE: true when the service deleted the object, false when it did not know it.
bool ReadDeletion(const DdlAnswer &sent) {
	if (sent.response.status_code == HTTP_NOT_FOUND) {
		return false;
	}
	// The expected 204 has no body, hence the empty reader.
	TolvaneReadChangeAnswer(Label(sent.request), sent.response, HTTP_NO_CONTENT, sent.change, [] {});
	return true;
}

// Serves both table creation (201) and table patches (200), whose answers carry the same two ids.
std::pair<int64_t, int64_t> ReadCreatedTable(const DdlAnswer &sent, long expected_status) {
	std::pair<int64_t, int64_t> ids;
	ReadDdlAnswer(sent, expected_status, [&](const ordered_json &answer) { ids = ReadTableIds(answer); });
	return ids;
}

int64_t ReadId(const DdlAnswer &sent, long expected_status) {
	int64_t id = 0;
	ReadDdlAnswer(sent, expected_status,
	              [&](const ordered_json &answer) { id = JsonNumberMemberToInt64(answer, "id"); });
	return id;
}

constexpr const char *CHECK_STILL_EXISTS = "Check whether the object still exists";

string CheckExists(const char *kind, const string &name) {
	return StringUtil::Format("Check whether %s \"%s\" exists", kind, name);
}

// Compares by position, so the same columns in another order do not match. A type counts only when
// the listing knows it exactly; otherwise the name alone decides.
bool SameColumns(const vector<TolvaneColumnInfo> &listed, const vector<TolvaneColumnInfo> &requested) {
	if (listed.size() != requested.size()) {
		return false;
	}
	for (idx_t i = 0; i < listed.size(); i++) {
		if (listed[i].name != requested[i].name || (listed[i].has_exact_type && listed[i].type != requested[i].type)) {
			return false;
		}
	}
	return true;
}

} // namespace

TolvaneSchemaInfo TolvaneRestClient::CreateSchema(int64_t catalog_id, const string &name) {
	ordered_json body;
	body["name"] = name;
	auto request = JsonRequest(TolvaneRequestMethod::POST, CatalogPath(catalog_id) + "/schemas", body);
	auto sent = SendDdl(session, request, CheckExists("schema", name));
	if (ExistsAfterResend(sent)) {
		// Only an empty schema of that name can be the one the first send made.
		for (auto &listed : ListSchemas(catalog_id)) {
			// The name is tested first, so the two extra listings are requested only for the
			// schema that matches.
			if (listed.name == name && ListTables(catalog_id, listed.id).empty() &&
			    ListViews(catalog_id, listed.id).empty()) {
				return listed;
			}
		}
	}
	TolvaneSchemaInfo schema;
	ReadDdlAnswer(sent, HTTP_CREATED, [&](const ordered_json &answer) {
		schema.id = JsonNumberMemberToInt64(answer, "id");
		// An answer without a name falls back to the requested one.
		schema.name = answer.value("name", name);
	});
	return schema;
}

bool TolvaneRestClient::DropSchema(int64_t catalog_id, int64_t schema_id) {
	auto request = PlainRequest(TolvaneRequestMethod::DELETE, SchemaPath(catalog_id, schema_id), true);
	return ReadDeletion(SendDdl(session, request, CHECK_STILL_EXISTS));
}

std::pair<int64_t, int64_t> TolvaneRestClient::CreateTable(int64_t catalog_id, int64_t schema_id, const string &name,
                                                           const vector<TolvaneColumnInfo> &columns) {
	ordered_json body;
	body["name"] = name;
	body["columns"] = BuildColumnsArray(columns);
	auto request = JsonRequest(TolvaneRequestMethod::POST, SchemaPath(catalog_id, schema_id) + "/tables", body);
	auto sent = SendDdl(session, request, CheckExists("table", name));
	if (ExistsAfterResend(sent)) {
		// With no match the conflict is genuine, and ReadCreatedTable below raises it.
		for (auto &listed : ListTables(catalog_id, schema_id)) {
			if (listed.name == name && SameColumns(listed.columns, columns)) {
				return {listed.id, listed.current_snapshot_id};
			}
		}
	}
	return ReadCreatedTable(sent, HTTP_CREATED);
}

std::pair<int64_t, int64_t> TolvaneRestClient::PatchTable(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                          const vector<TolvaneColumnInfo> &add_columns,
                                                          const vector<string> &drop_columns, const string &rename_from,
                                                          const string &rename_to) {
	// An explicit object, so that a call with nothing to change sends {} rather than null.
	auto body = ordered_json::object();
	if (!add_columns.empty()) {
		body["add_columns"] = BuildColumnsArray(add_columns);
	}
	if (!drop_columns.empty()) {
		body["drop_columns"] = drop_columns;
	}
	// An empty rename_to means no rename, and rename_from is then ignored.
	if (!rename_to.empty()) {
		ordered_json rename;
		rename["from"] = rename_from;
		rename["to"] = rename_to;
		body["rename"] = std::move(rename);
	}
	return SendTablePatch(catalog_id, schema_id, table_id, body);
}

std::pair<int64_t, int64_t> TolvaneRestClient::PatchTableComment(int64_t catalog_id, int64_t schema_id,
                                                                 int64_t table_id, bool is_column,
                                                                 const string &column_name, bool comment_is_null,
                                                                 const string &comment) {
	// A null comment is sent as JSON null and stays distinct from an empty one: null on column "a"
	// gives {"set_column_comments":{"a":null}}, an empty table comment gives
	// {"set_comment":{"value":""}}.
	ordered_json value = comment_is_null ? ordered_json(nullptr) : ordered_json(comment);
	ordered_json body;
	if (is_column) {
		body["set_column_comments"][column_name] = std::move(value);
	} else {
		body["set_comment"]["value"] = std::move(value);
	}
	return SendTablePatch(catalog_id, schema_id, table_id, body);
}

std::pair<int64_t, int64_t> TolvaneRestClient::SendTablePatch(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                              const nlohmann::ordered_json &body) {
	// Sent once: a second ADD COLUMN or RENAME after a first one that was applied fails or does harm.
	auto request = JsonRequest(TolvaneRequestMethod::PATCH, TablePath(catalog_id, schema_id, table_id), body, true);
	return ReadCreatedTable(SendDdl(session, request, "Check the table's columns, name and comments"), HTTP_OK);
}

bool TolvaneRestClient::DropTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) {
	auto request = PlainRequest(TolvaneRequestMethod::DELETE, TablePath(catalog_id, schema_id, table_id), true);
	return ReadDeletion(SendDdl(session, request, CHECK_STILL_EXISTS));
}

int64_t TolvaneRestClient::CreateView(int64_t catalog_id, int64_t schema_id, const string &name,
                                      const vector<TolvaneColumnInfo> &columns, const string &sql) {
	ordered_json body;
	body["name"] = name;
	body["sql"] = sql;
	body["columns"] = BuildColumnsArray(columns);
	auto request = JsonRequest(TolvaneRequestMethod::POST, SchemaPath(catalog_id, schema_id) + "/views", body);
	auto sent = SendDdl(session, request, CheckExists("view", name));
	if (ExistsAfterResend(sent)) {
		for (auto &listed : ListViews(catalog_id, schema_id)) {
			// The listing has no SQL, so the definition is fetched for a view of that name. The
			// text must match exactly, or the conflict is raised below.
			if (listed.name == name && GetView(catalog_id, schema_id, listed.id, string()).definition.sql == sql) {
				return listed.id;
			}
		}
	}
	return ReadId(sent, HTTP_CREATED);
}

// The body has no name, as the path identifies the view by id. The whole column list is sent along
// with the SQL.
int64_t TolvaneRestClient::ReplaceView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
                                       const vector<TolvaneColumnInfo> &columns, const string &sql) {
	ordered_json body;
	body["sql"] = sql;
	body["columns"] = BuildColumnsArray(columns);
	auto request = JsonRequest(TolvaneRequestMethod::PUT, ViewPath(catalog_id, schema_id, view_id), body, true);
	return ReadId(SendDdl(session, request, "Check the view's definition"), HTTP_OK);
}

bool TolvaneRestClient::DropView(int64_t catalog_id, int64_t schema_id, int64_t view_id) {
	auto request = PlainRequest(TolvaneRequestMethod::DELETE, ViewPath(catalog_id, schema_id, view_id), true);
	return ReadDeletion(SendDdl(session, request, CHECK_STILL_EXISTS));
}

} // namespace duckdb
