#include "client/json/tolvane_json_array_elements.hpp"
#include "client/rest/tolvane_data_type.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_requests.hpp"
#include "client/rest/tolvane_rest_transport.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/rest/tolvane_table_listing.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <algorithm>

// Catalog reads: listings, the execution policy, the caller identity, views and snapshots.

namespace duckdb {

using namespace tolvane_rest;

namespace {

constexpr long HTTP_NOT_MODIFIED = 304;
constexpr long HTTP_METHOD_NOT_ALLOWED = 405;
constexpr long HTTP_NOT_IMPLEMENTED = 501;

TolvaneCallerIdentityAnswer ReadCallerIdentity(const tolvane_http::Response &response) {
	TolvaneCallerIdentityAnswer answer;
	if (response.status_code == HTTP_NOT_FOUND) {
		answer.state = TolvaneCallerIdentityState::ROUTE_ABSENT;
		return answer;
	}
	if (response.status_code != 200) {
		return answer;
	}
	auto body = nlohmann::ordered_json::parse(response.text, nullptr, false);
	if (body.is_discarded() || !body.is_object()) {
		return answer;
	}
	auto positive_id = [&body](const char *key, int64_t &id) {
		auto value = body.find(key);
		if (value == body.end() || !value->is_number_integer()) {
			return false;
		}
		if (value->is_number_unsigned()) {
			auto unsigned_id = value->get<uint64_t>();
			id = unsigned_id > static_cast<uint64_t>(NumericLimits<int64_t>::Maximum())
			         ? 0
			         : static_cast<int64_t>(unsigned_id);
		} else {
			id = value->get<int64_t>();
		}
		return id >= 1;
	};
	TolvaneCallerIdentity identity;
	if (positive_id("principal_id", identity.principal_id) && positive_id("role_id", identity.role_id)) {
		answer.state = TolvaneCallerIdentityState::KNOWN;
		answer.identity = identity;
	}
	return answer;
}

// A file list is an array; read as "no files" an answer without one would make a table look empty.
void RequireFileList(const ordered_json &answer, const char *key, const string &path, bool required) {
	auto list = answer.find(key);
	if (list == answer.end() ? required : !list->is_array()) {
		throw IOException("Tolvane GET %s returned a snapshot without a %s array", path, key);
	}
}

TolvaneSchemaInfo ReadSchema(const ordered_json &element) {
	TolvaneSchemaInfo schema;
	schema.id = JsonNumberMemberToInt64(element, "id");
	schema.name = element.value("name", string());
	return schema;
}

TolvaneCatalogInfo ReadCatalog(const ordered_json &element) {
	TolvaneCatalogInfo catalog;
	catalog.id = JsonNumberMemberToInt64(element, "id");
	catalog.name = element.value("name", string());
	catalog.type = element.value("type", string());
	catalog.catalog_version_etag = element.value("catalog_version_etag", string());
	auto storage = element.find("storage");
	if (storage != element.end() && storage->is_object()) {
		catalog.storage_kind = storage->value("kind", string());
		catalog.storage_presigning = storage->value("presigning", true);
	}
	return catalog;
}

TolvaneViewInfo ReadView(const ordered_json &element) {
	TolvaneViewInfo view;
	view.id = JsonNumberMemberToInt64(element, "id");
	view.name = element.value("name", string());
	view.column_restricted_for_principal = element.value("column_restricted_for_principal", false);
	ParseColumns(element, view.columns);
	return view;
}

// Why a listing record cannot stand for an object of the service, or empty when it can: without an integer id
// and a name it would appear as an object named '' or numbered 0.
string ListingRecordRefusal(const ordered_json &element) {
	if (!element.is_object()) {
		return TolvaneListingRefusal::NOT_AN_OBJECT;
	}
	auto id = element.find("id");
	if (id == element.end() || !id->is_number_integer()) {
		return TolvaneListingRefusal::NO_INTEGER_ID;
	}
	auto name = element.find("name");
	if (name == element.end() || !name->is_string() || name->get<string>().empty()) {
		return TolvaneListingRefusal::NO_NAME;
	}
	auto columns = element.find("columns");
	if (columns == element.end()) {
		return string();
	}
	if (!columns->is_array()) {
		return TolvaneListingRefusal::COLUMNS_NOT_AN_ARRAY;
	}
	for (auto &column : *columns) {
		auto column_name = column.is_object() ? column.find("name") : column.end();
		if (!column.is_object() || column_name == column.end() || !column_name->is_string() ||
		    column_name->get<string>().empty()) {
			return TolvaneListingRefusal::UNNAMED_COLUMN;
		}
	}
	return string();
}

// Hands each element of a root array to `on_element` as soon as the element is read, so that no tree of the
// whole answer is ever built (a listing can hold tens of thousands of records): the elements are found as the
// streamed listing's are, and each is parsed alone. False for any other root or for text that is no JSON; the caller
// then reads the answer as a whole for its error.
bool ReadEachElement(const string &text, const std::function<void(ordered_json &element)> &on_element) {
	TolvaneJsonArrayElements elements;
	elements.Read(text, [&](std::string_view element_text, idx_t) {
		auto element = ordered_json::parse(element_text.begin(), element_text.end(), nullptr, false);
		if (element.is_discarded()) {
			return false;
		}
		on_element(element);
		return true;
	});
	return elements.Complete();
}

// The member of a record that its reader cannot take: the first one without which the record reads. Asked only of a
// record already refused, to name the field.
template <class RECORD>
string WrongTypeMember(const ordered_json &element, RECORD (*read_element)(const ordered_json &)) {
	for (auto &member : element.items()) {
		auto without = element;
		without.erase(member.key());
		try {
			read_element(without);
			return member.key();
		} catch (nlohmann::json::exception &) {
		}
	}
	return "?";
}

// The record an element of a listing stands for, or empty with the reason it is refused.
template <class RECORD>
string ReadListingElement(const ordered_json &element, RECORD (*read_element)(const ordered_json &),
                          vector<RECORD> &records) {
	auto refusal = ListingRecordRefusal(element);
	if (!refusal.empty()) {
		return refusal;
	}
	try {
		records.push_back(read_element(element));
		return string();
	} catch (nlohmann::json::exception &) {
		return TolvaneListingRefusal::WrongFieldType(WrongTypeMember(element, read_element));
	}
}

// A schema's table listing holds every column of every table: 200 000 tables of a few columns pass the cap of
// other answers.
constexpr uint64_t TABLE_LISTING_BYTE_CAP = 1073741824;

// A 304 is accepted only in answer to an entity tag sent.
void CheckListingStatus(const string &what, const tolvane_http::Response &response, const string &etag) {
	auto not_modified = !etag.empty() && response.status_code == HTTP_NOT_MODIFIED;
	if (response.status_code != HTTP_OK && !not_modified) {
		ThrowHttpError(what, response);
	}
}

tolvane_http::Response GetListing(TolvaneSession &session, const string &what, const string &path) {
	auto response = SendAuthenticated(session, ConditionalGetRequest(path, string()));
	CheckListingStatus(what, response, string());
	return response;
}

// Stops the reading of a streamed listing before its answer's text can go, unless the stream took the listing.
class StreamedListingGuard {
public:
	explicit StreamedListingGuard(optional_ptr<TolvaneTableListingStream> stream) : stream(stream) {
	}
	~StreamedListingGuard() {
		if (stream) {
			stream->Observer().restart();
		}
	}
	void Dismiss() {
		stream = nullptr;
	}

private:
	optional_ptr<TolvaneTableListingStream> stream;
};

// For an answer that is no listing, the whole answer's reading raises the error that says what it is.
[[noreturn]] void RefuseListingText(const string &what, const tolvane_http::Response &response) {
	ParseJson(what, response);
	throw IOException("Tolvane %s returned a listing that is not a JSON array", what);
}

// A record that cannot stand for an object of the service refuses the whole listing, naming the first one and why:
// left out, its object would vanish from the catalog while the rest of it went on.
void RefuseMalformedRecords(const string &what, const vector<std::pair<idx_t, string>> &refusals) {
	if (refusals.empty()) {
		return;
	}
	auto &first = refusals.front();
	throw IOException("Tolvane %s returned a listing whose record %d cannot be read: %s", what, first.first,
	                  first.second);
}

// A listing: one record per element of a root array, each read alone as soon as it is found; a malformed record
// refuses it. Any other root is refused: read as an empty listing it would make a whole catalog
// look empty.
template <class RECORD>
vector<RECORD> ReadListing(TolvaneSession &session, const string &path, RECORD (*read_element)(const ordered_json &)) {
	auto what = "GET " + path;
	auto response = GetListing(session, what, path);
	vector<RECORD> records;
	vector<std::pair<idx_t, string>> refusals;
	idx_t position = 0;
	auto read = [&](ordered_json &element) {
		auto refusal = ReadListingElement(element, read_element, records);
		position++;
		if (!refusal.empty()) {
			refusals.emplace_back(position, std::move(refusal));
		}
	};
	if (!ReadEachElement(response.text, read)) {
		// Not a listing, or no JSON: the whole answer's reading raises the error that says what it is.
		records.clear();
		refusals.clear();
		position = 0;
		auto body = ParseJson(what, response);
		if (!body.is_array()) {
			RefuseListingText(what, response);
		}
		for (auto &element : body) {
			read(element);
		}
	}
	RefuseMalformedRecords(what, refusals);
	return records;
}

string HeaderValue(const tolvane_http::Response &response, const char *name) {
	auto header = response.header.find(name);
	return header == response.header.end() ? string() : header->second;
}

// A table listing read only as far as finding its tables by name needs; its refusals are not reported yet. Nothing
// is read of a 304 answer to `etag`. With a sink, the listing is read while it arrives, and the sink takes each
// record as soon as it is whole.
TolvaneTableListingText ReadTableListing(TolvaneSession &session, const string &path, const string &etag = string(),
                                         optional_ptr<TolvaneTableListingAnswer> answer = nullptr,
                                         optional_ptr<TolvaneListedTableSink> sink = nullptr) {
	auto what = "GET " + path;
	unique_ptr<TolvaneTableListingStream> stream;
	auto request = ConditionalGetRequest(path, etag);
	request.body_limit = TABLE_LISTING_BYTE_CAP;
	if (sink) {
		stream = make_uniq<TolvaneTableListingStream>(*sink);
		request.body_observer = &stream->Observer();
	}
	auto response = SendAuthenticated(session, request);
	StreamedListingGuard guard(stream.get());
	CheckListingStatus(what, response, etag);
	TolvaneTableListingText listing;
	if (answer) {
		answer->not_modified = response.status_code == HTTP_NOT_MODIFIED;
		answer->etag = answer->not_modified ? etag : HeaderValue(response, "ETag");
		if (answer->not_modified) {
			return listing;
		}
	}
	// A short text moves with its string, and the stream's sink reads the records in place: it finishes first.
	auto streamed = stream && stream->Finish(response.text, listing);
	auto text = make_shared_ptr<const string>(std::move(response.text));
	if (streamed) {
		guard.Dismiss();
		for (auto &table : listing.tables) {
			table.listing = text;
		}
		return listing;
	}
	if (!ReadTableListingText(text, listing)) {
		response.text = *text;
		RefuseListingText(what, response);
	}
	return listing;
}

// The statuses a conditional GET of a view or snapshot answers without a body; true when one of them came.
template <class ANSWER>
bool ReadConditionalStatus(const tolvane_http::Response &response, ANSWER &answer) {
	answer.not_modified = response.status_code == HTTP_NOT_MODIFIED;
	answer.not_found = response.status_code == HTTP_NOT_FOUND;
	answer.relation_protected = IsRelationProtected(response);
	return answer.not_modified || answer.not_found || answer.relation_protected;
}

} // namespace

TolvaneCallerIdentityAnswer TolvaneRestClient::GetCallerIdentityOnce() {
	AuthenticatedRequest request;
	request.path = "/auth/me/identity";
	// Sent once and without following the secret: FollowSecret asks this while it holds the session's lock.
	SecureBuffer used_token;
	return ReadCallerIdentity(SendOnce(session, request, BestEffortTimeoutMs(session), used_token));
}

// ---- catalog metadata ----

vector<TolvaneCatalogInfo> TolvaneRestClient::ListCatalogs() {
	return ReadListing<TolvaneCatalogInfo>(session, "/federation/catalogs", ReadCatalog);
}

vector<TolvaneSchemaInfo> TolvaneRestClient::ListSchemas(int64_t catalog_id) {
	return ReadListing<TolvaneSchemaInfo>(session, CatalogPath(catalog_id) + "/schemas", ReadSchema);
}

vector<TolvaneTableInfo> TolvaneRestClient::ListTables(int64_t catalog_id, int64_t schema_id) {
	auto path = SchemaPath(catalog_id, schema_id) + "/tables";
	auto listing = ReadTableListing(session, path);
	vector<TolvaneTableInfo> tables;
	tables.reserve(listing.tables.size());
	for (auto &listed : listing.tables) {
		TolvaneTableInfo table;
		auto refusal = ReadListedTable(listed, table);
		if (refusal.empty()) {
			tables.push_back(std::move(table));
		} else {
			listing.refusals.emplace_back(listed.position, std::move(refusal));
		}
	}
	std::sort(listing.refusals.begin(), listing.refusals.end());
	RefuseMalformedRecords("GET " + path, listing.refusals);
	return tables;
}

vector<TolvaneListedTable> TolvaneRestClient::ListTablesByName(int64_t catalog_id, int64_t schema_id) {
	return std::move(ListTablesByNameIfChanged(catalog_id, schema_id, string()).tables);
}

TolvaneTableListingAnswer TolvaneRestClient::ListTablesByNameIfChanged(int64_t catalog_id, int64_t schema_id,
                                                                       const string &etag,
                                                                       optional_ptr<TolvaneListedTableSink> sink) {
	auto path = SchemaPath(catalog_id, schema_id) + "/tables";
	TolvaneTableListingAnswer answer;
	auto listing = ReadTableListing(session, path, etag, answer, sink);
	std::sort(listing.refusals.begin(), listing.refusals.end());
	RefuseMalformedRecords("GET " + path, listing.refusals);
	answer.tables = std::move(listing.tables);
	return answer;
}

string TolvaneRestClient::ReadListedTable(const TolvaneListedTable &listed, TolvaneTableInfo &table) {
	return ReadListedTable(std::string_view(*listed.listing).substr(listed.offset, listed.length), table);
}

string TolvaneRestClient::ReadListedTable(std::string_view record, TolvaneTableInfo &table) {
	try {
		if (ReadListedTableText(record, table)) {
			return string();
		}
		return TolvaneListingRefusal::WRONG_FIELD_TYPE;
	} catch (nlohmann::json::exception &) {
		// The listing's reading checks what the table reader reads strictly; should they ever part, the record is
		// refused rather than the listing.
		return TolvaneListingRefusal::WRONG_FIELD_TYPE;
	}
}

vector<TolvaneViewInfo> TolvaneRestClient::ListViews(int64_t catalog_id, int64_t schema_id) {
	return ReadListing<TolvaneViewInfo>(session, SchemaPath(catalog_id, schema_id) + "/views", ReadView);
}

TolvaneClientExecutionPolicy TolvaneRestClient::GetClientExecutionPolicy() {
	const string what = "GET /federation/policy";
	TolvaneClientExecutionPolicy policy;
	auto response = SendAuthenticated(session, PlainRequest(TolvaneRequestMethod::GET, "/federation/policy"));
	auto status = response.status_code;
	if (status == HTTP_NOT_FOUND || status == HTTP_METHOD_NOT_ALLOWED || status == HTTP_NOT_IMPLEMENTED) {
		return policy;
	}
	auto body = ExpectJson(what, response, HTTP_OK);
	if (!body.is_object()) {
		return policy;
	}
	auto allowed = [&body](const char *key) {
		auto value = body.find(key);
		return value != body.end() && value->is_string() && StringUtil::Lower(value->get<string>()) == "allowed";
	};
	policy.local_execution_allowed = allowed("local_execution");
	policy.local_result_cache_allowed = allowed("local_result_cache");
	auto version = body.find("policy_version");
	if (version != body.end() && version->is_string()) {
		policy.policy_version = version->get<string>();
	}
	auto capabilities = body.find("capabilities");
	if (capabilities != body.end() && capabilities->is_array()) {
		for (auto &capability : *capabilities) {
			if (capability.is_string() && capability.get<string>() == "QUERY_PARAMETERS") {
				policy.query_parameters_supported = true;
			}
		}
	}
	policy.fetched = true;
	return policy;
}

TolvaneCallerIdentityAnswer TolvaneRestClient::GetCallerIdentity() {
	return ReadCallerIdentity(SendAuthenticated(session, PlainRequest(TolvaneRequestMethod::GET, "/auth/me/identity")));
}

TolvaneViewAnswer TolvaneRestClient::GetView(int64_t catalog_id, int64_t schema_id, int64_t view_id,
                                             const string &etag) {
	auto path = ViewPath(catalog_id, schema_id, view_id);
	auto response = SendAuthenticated(session, ConditionalGetRequest(path, etag));
	TolvaneViewAnswer answer;
	if (ReadConditionalStatus(response, answer)) {
		answer.etag = answer.not_modified ? etag : string();
		return answer;
	}
	auto body = ExpectJson("GET " + path, response, HTTP_OK);
	auto &definition = answer.definition;
	definition.id = JsonNumberMemberToInt64(body, "id");
	definition.name = body.value("name", string());
	definition.sql = body.value("sql", string());
	answer.column_restricted_for_principal = body.value("column_restricted_for_principal", false);
	ParseColumns(body, definition.columns);
	answer.etag = HeaderValue(response, "ETag");
	return answer;
}

namespace {

// The JSON library's type error names no member: the message says which one was read.
template <class READ>
void ReadSnapshotField(const string &path, const char *field, READ &&read) {
	try {
		read();
	} catch (nlohmann::ordered_json::type_error &error) {
		string detail = error.what();
		auto bracket = detail.find("] ");
		throw IOException("Tolvane GET %s returned a snapshot whose \"%s\" has the wrong JSON type (%s)", path, field,
		                  bracket == string::npos ? detail : detail.substr(bracket + 2));
	}
}

void ReadSnapshot(const nlohmann::ordered_json &body, const string &path, TolvaneSnapshot &snapshot) {
	ReadSnapshotField(path, "catalog_version_etag",
	                  [&] { snapshot.catalog_version_etag = body.value("catalog_version_etag", string()); });
	ReadSnapshotField(path, "snapshot_id",
	                  [&] { snapshot.snapshot_id = JsonNumberMemberToInt64(body, "snapshot_id"); });
	ReadSnapshotField(path, "row_count_estimate",
	                  [&] { snapshot.row_count_estimate = JsonNumberMemberToInt64(body, "row_count_estimate"); });
	auto schema = body.find("table_schema");
	if (schema != body.end() && schema->is_object()) {
		auto columns = schema->find("columns");
		if (columns != schema->end() && columns->is_array()) {
			for (auto &column : *columns) {
				auto name = column.is_object() ? column.find("name") : column.end();
				if (column.is_object() && name != column.end() && name->is_string()) {
					snapshot.column_names.push_back(name->get<string>());
				}
			}
		}
	}
	auto manifest = body.find("manifest_url");
	if (manifest != body.end() && manifest->is_string() && !manifest->get<string>().empty()) {
		snapshot.has_manifest = true;
		snapshot.manifest_url = manifest->get<string>();
		ReadSnapshotField(path, "manifest_format",
		                  [&] { snapshot.manifest_format = body.value("manifest_format", string("json-zst")); });
		ReadSnapshotField(path, "manifest_size_bytes",
		                  [&] { snapshot.manifest_size_bytes = JsonNumberMemberToInt64(body, "manifest_size_bytes"); });
	}
	RequireFileList(body, "data_files", path, !snapshot.has_manifest);
	RequireFileList(body, "delete_files", path, false);
	ReadSnapshotField(path, "data_files", [&] { ParseFileArray(body, "data_files", path, snapshot.data_files); });
	ReadSnapshotField(path, "delete_files", [&] { ParseFileArray(body, "delete_files", path, snapshot.delete_files); });
}

} // namespace

TolvaneSnapshotAnswer TolvaneRestClient::GetSnapshot(int64_t catalog_id, int64_t schema_id, int64_t table_id,
                                                     const string &etag) {
	auto path = TablePath(catalog_id, schema_id, table_id) + "/snapshot";
	auto response = SendAuthenticated(session, ConditionalGetRequest(path, etag));
	TolvaneSnapshotAnswer answer;
	if (ReadConditionalStatus(response, answer)) {
		// The caller keeps the snapshot and tag it sent on a 304; a protected table must not stay cached.
		if (answer.relation_protected) {
			session.ForgetTable(catalog_id, schema_id, table_id);
		}
		return answer;
	}
	auto body = ExpectJson("GET " + path, response, HTTP_OK);
	if (!body.is_object()) {
		throw IOException("Tolvane GET %s returned a snapshot that is a JSON %s, not an object", path,
		                  body.type_name());
	}
	ReadSnapshot(body, path, answer.snapshot);
	auto header_etag = response.header.find("ETag");
	answer.etag = header_etag != response.header.end() ? header_etag->second : answer.snapshot.catalog_version_etag;
	return answer;
}

} // namespace duckdb
