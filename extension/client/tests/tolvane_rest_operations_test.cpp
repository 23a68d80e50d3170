/*
 * Takes the REST client through its operations against a simulated service and checks both
 * directions: the requests and bodies it sends, and how it reads, refuses, retries or words the
 * answers. Tests that need real objects load a lake first, which provides the catalog, schema,
 * table and view ids. They then let the simulator act by itself or queue a fixed answer for a
 * method and path. By default a queued answer serves one request, so a retry after a queued 503
 * meets the simulator's real state. Request counts and recorded bodies show what was sent, and how
 * often.
 */
#include "tolvane_rest_test_fixture.hpp"

#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_rest_client_statements.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/rest/tolvane_table_listing.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/common/error_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace duckdb {
namespace {

TEST_F(RestOperationsTest, ListsTheCatalogItsSchemasTablesAndViews) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto catalogs = client.ListCatalogs();
	// The sizes are asserted and not merely expected: a wrong count ends the test before the index
	// below reads past the end.
	ASSERT_EQ(catalogs.size(), 1u);
	EXPECT_EQ(catalogs[0].name, "lake");
	EXPECT_EQ(catalogs[0].storage_kind, "s3");
	EXPECT_TRUE(catalogs[0].storage_presigning);

	auto schemas = client.ListSchemas(catalog_id);
	ASSERT_EQ(schemas.size(), 1u);
	EXPECT_EQ(schemas[0].name, "main");

	auto tables = client.ListTables(catalog_id, schema_id);
	ASSERT_EQ(tables.size(), 1u);
	EXPECT_EQ(tables[0].name, "t");
	EXPECT_GT(tables[0].current_snapshot_id, 0);
	ASSERT_EQ(tables[0].columns.size(), 2u);
	EXPECT_EQ(tables[0].columns[0].type, LogicalType::BIGINT);
	EXPECT_TRUE(tables[0].columns[0].has_exact_type);

	auto views = client.ListViews(catalog_id, schema_id);
	ASSERT_EQ(views.size(), 1u);
	EXPECT_EQ(views[0].name, "v");
}

TEST_F(RestOperationsTest, RefusesListingsThatAreNotArrays) {
	TolvaneRestClient client(*session);
	// All three bodies are valid JSON, so the refusal rests on their shape. A null in particular
	// must not pass for an empty listing.
	for (auto body : {"{}", "\"lake\"", "null"}) {
		Answer("GET", "/federation/catalogs", 200, body);
		EXPECT_EQ(ErrorOf([&] { client.ListCatalogs(); }),
		          "Tolvane GET /federation/catalogs returned a listing that is not a JSON array")
		    << body;
	}
	// A malformed record refuses the listing, naming the first one and its field: left out, it would look absent.
	struct Case {
		// Records are counted from 1. In the first body record 2 has a text for its id, and the
		// wrongly typed record 3 is not mentioned; in the second body that same record has moved
		// up to place 2 and is the one named.
		std::string body;
		std::string error;
	} cases[] = {
	    {R"([{"id":1,"name":"a"},{"id":"seven","name":"b"},{"id":3,"name":"c","type":7},{"id":4,"name":"d"}])",
	     R"(Tolvane GET /federation/catalogs returned a listing whose record 2 cannot be read: it has no integer "id")"},
	    {R"([{"id":1,"name":"a"},{"id":3,"name":"c","type":7},{"id":4,"name":"d"}])",
	     R"(Tolvane GET /federation/catalogs returned a listing whose record 2 cannot be read: its "type" has the )"
	     R"(wrong JSON type)"},
	};
	for (auto &c : cases) {
		Answer("GET", "/federation/catalogs", 200, c.body);
		EXPECT_EQ(ErrorOf([&] { client.ListCatalogs(); }), c.error) << c.body;
	}
}

TEST_F(RestOperationsTest, ATableListingIsReadWholeOrRefusedWithWhatItIs) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto path = SchemaPath() + "/tables";
	auto not_an_array = "Tolvane GET " + path + " returned a listing that is not a JSON array";
	auto no_json = "Tolvane GET " + path + " returned unparseable JSON from " + simulator.endpoint + path;
	// The first three bodies parse but are no arrays. The others do not parse as one document: an
	// array cut short, an array with more text after it, and nothing at all. For "[1] [2]" the
	// reader has to look past the first closing bracket, or it would accept half the body.
	struct Case {
		std::string body;
		std::string error;
	} cases[] = {{"{}", not_an_array},    {"\"lake\"", not_an_array}, {"null", not_an_array},
	             {"[{\"id\":1", no_json}, {"[1] [2]", no_json},       {"", no_json}};
	for (auto &c : cases) {
		// There are two ways to read the same listing: ListTables reads the columns at once, while
		// ListTablesByName leaves each table to ReadListedTable. Both must judge a body alike, so
		// each gets its own queued answer.
		for (auto list : {std::function<void()>([&] { client.ListTables(catalog_id, schema_id); }),
		                  std::function<void()>([&] { client.ListTablesByName(catalog_id, schema_id); })}) {
			Answer("GET", path, 200, c.body);
			EXPECT_EQ(ErrorOf(list), c.error) << c.body;
		}
	}
	// Both readings refuse a listing with a malformed record alike, naming the first one, and read the others alike.
	auto malformed = R"([{"id":1,"name":"a","columns":[{"name":"c","data_type":{"name":"int64"}}]},)"
	                 R"({"id":3,"name":"c","columns":[{"name":"d","nullable":0}]},{"id":"seven","name":"b"}])";
	// Record 2 fails because "nullable" is the number 0 instead of a boolean. Record 3 has a bad
	// id as well but comes later, so neither reading may name it.
	for (auto list : {std::function<void()>([&] { client.ListTables(catalog_id, schema_id); }),
	                  std::function<void()>([&] { client.ListTablesByName(catalog_id, schema_id); })}) {
		Answer("GET", path, 200, malformed);
		EXPECT_EQ(ErrorOf(list), "Tolvane GET " + path + " returned a listing whose record 2 cannot be read: " +
		                             TolvaneListingRefusal::NULLABLE_WRONG_TYPE);
	}
	auto listing = R"([{"id":1,"name":"a","columns":[{"name":"c","data_type":{"name":"int64"}}]},)"
	               R"({"id":4,"name":"d\u00e9"}])";
	// The last argument lets this answer serve twice, once for each reading below.
	Answer("GET", path, 200, listing, 2);
	auto tables = client.ListTables(catalog_id, schema_id);
	auto by_name = client.ListTablesByName(catalog_id, schema_id);
	ASSERT_EQ(tables.size(), 2u);
	ASSERT_EQ(by_name.size(), 2u);
	for (idx_t i = 0; i < tables.size(); i++) {
		TolvaneTableInfo read;
		// ReadListedTable hands back the reason for a refusal as text, empty when the table could
		// be read, and fills its second argument.
		EXPECT_EQ(TolvaneRestClient::ReadListedTable(by_name[i], read), "");
		EXPECT_EQ(by_name[i].name, tables[i].name);
		EXPECT_EQ(read.id, tables[i].id);
		EXPECT_EQ(read.columns.size(), tables[i].columns.size());
	}
	EXPECT_EQ(tables[1].name, "d\xc3\xa9");
	EXPECT_EQ(tables[0].columns.at(0).type, LogicalType::BIGINT);
}

// Follows one tag through its life: no tag brings the listing and a tag, the same tag brings "not
// modified", and a tag that does not match brings the listing again.
TEST_F(RestOperationsTest, ATableListingAskedWithItsTagIsNotModifiedUntilItChanges) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto first = client.ListTablesByNameIfChanged(catalog_id, schema_id, "");
	ASSERT_FALSE(first.not_modified);
	ASSERT_EQ(first.tables.size(), 1u);
	ASSERT_FALSE(first.etag.empty());
	auto again = client.ListTablesByNameIfChanged(catalog_id, schema_id, first.etag);
	EXPECT_TRUE(again.not_modified);
	// A "not modified" answer lists no tables, which must not be read as an empty schema. The tag
	// comes back with it, so the caller can go on using it.
	EXPECT_TRUE(again.tables.empty());
	EXPECT_EQ(again.etag, first.etag);
	auto other = client.ListTablesByNameIfChanged(catalog_id, schema_id, "\"tables-other\"");
	EXPECT_FALSE(other.not_modified);
	EXPECT_EQ(other.tables.size(), 1u);
	EXPECT_EQ(other.etag, first.etag);
	// Only a tag sent may be answered "not modified": without one there is no listing to keep.
	Answer("GET", SchemaPath() + "/tables", 304, "");
	EXPECT_NE(ErrorOf([&] { client.ListTablesByName(catalog_id, schema_id); }), "");
}

// A missing route (404, 405 or 501) gives defaults that permit local execution and the result
// cache. Once the service answers with an object, what it leaves out is not permitted, so {}
// switches both off. An array under status 200 counts as no policy, and fetched stays false.
TEST_F(RestOperationsTest, ReadsThePolicyOrItsDefaults) {
	// "ALLOWED" permits local execution. "allowed " with its trailing space permits no result
	// cache, and the JSON value true permits no local execution.
	struct Case {
		int status;
		std::string body;
		bool local_execution;
		bool result_cache;
		bool parameters;
		bool fetched;
	} cases[] = {
	    {404, "", true, true, false, false},
	    {405, "", true, true, false, false},
	    {501, "", true, true, false, false},
	    {200, "{}", false, false, false, true},
	    {200, "[]", true, true, false, false},
	    {200, R"({"local_execution":"ALLOWED","local_result_cache":"allowed ","capabilities":["QUERY_PARAMETERS"]})",
	     true, false, true, true},
	    {200, R"({"local_execution":true,"capabilities":["query_parameters",7]})", false, false, false, true},
	};
	TolvaneRestClient client(*session);
	for (auto &c : cases) {
		Answer("GET", "/federation/policy", c.status, c.body);
		auto policy = client.GetClientExecutionPolicy();
		EXPECT_EQ(policy.local_execution_allowed, c.local_execution) << c.body;
		EXPECT_EQ(policy.local_result_cache_allowed, c.result_cache) << c.body;
		EXPECT_EQ(policy.query_parameters_supported, c.parameters) << c.body;
		EXPECT_EQ(policy.fetched, c.fetched) << c.body;
	}
	// A failing service is not the same as a missing route. Falling back to the permissive
	// defaults here would pass over a policy that the service may well have.
	Answer("GET", "/federation/policy", 500, "down");
	EXPECT_EQ(ErrorOf([&] { client.GetClientExecutionPolicy(); }),
	          "Tolvane GET /federation/policy failed for " + simulator.endpoint + "/federation/policy: HTTP 500: down");
}

// No answer makes this call throw; the state says what happened, and 404 is kept apart from other
// failures. An identity is taken whole or not at all: with role_id 0 the principal stays 0
// although the body says 5. The value 5.0 is refused because it is not written as an integer.
TEST_F(RestOperationsTest, ReadsTheCallerIdentityWithoutFailing) {
	struct Case {
		int status;
		std::string body;
		TolvaneCallerIdentityState state;
		int64_t principal;
	} cases[] = {
	    {200, R"({"principal_id":5,"role_id":2})", TolvaneCallerIdentityState::KNOWN, 5},
	    {200, R"({"principal_id":5,"role_id":0})", TolvaneCallerIdentityState::UNKNOWN, 0},
	    {200, R"({"principal_id":5.0,"role_id":2})", TolvaneCallerIdentityState::UNKNOWN, 0},
	    {200, "not json", TolvaneCallerIdentityState::UNKNOWN, 0},
	    {404, "", TolvaneCallerIdentityState::ROUTE_ABSENT, 0},
	    {500, "", TolvaneCallerIdentityState::UNKNOWN, 0},
	};
	TolvaneRestClient client(*session);
	for (auto &c : cases) {
		Answer("GET", "/auth/me/identity", c.status, c.body);
		auto answer = client.GetCallerIdentity();
		EXPECT_EQ(answer.state, c.state) << c.body;
		EXPECT_EQ(answer.identity.principal_id, c.principal) << c.body;
	}
}

TEST_F(RestOperationsTest, SnapshotsAndViewsAnswerConditionalRequests) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto snapshot = client.GetSnapshot(catalog_id, schema_id, table_id, "");
	ASSERT_FALSE(snapshot.not_modified);
	EXPECT_EQ(snapshot.snapshot.row_count_estimate, 10);
	EXPECT_EQ(snapshot.snapshot.data_files.size(), 2u);
	EXPECT_EQ(snapshot.snapshot.column_names, (vector<string> {"id", "label"}));
	EXPECT_FALSE(snapshot.etag.empty());

	auto unchanged = client.GetSnapshot(catalog_id, schema_id, table_id, snapshot.etag);
	EXPECT_TRUE(unchanged.not_modified);
	// Unlike the view further down, an unchanged snapshot comes back without its tag, so the
	// caller has to hold on to the one it sent.
	EXPECT_EQ(unchanged.etag, "");
	// An id that names no table is reported through a flag and not as an exception.
	EXPECT_TRUE(client.GetSnapshot(catalog_id, schema_id, table_id + 1000, "").not_found);

	auto view = client.GetView(catalog_id, schema_id, view_id, "");
	EXPECT_EQ(view.definition.sql, "SELECT id FROM lake.main.t");
	auto same_view = client.GetView(catalog_id, schema_id, view_id, view.etag);
	EXPECT_TRUE(same_view.not_modified);
	EXPECT_EQ(same_view.etag, view.etag);
	EXPECT_TRUE(client.GetView(catalog_id, schema_id, view_id + 1000, "").not_found);

	auto sent = simulator.Requests();
	// The requests are listed in the order sent: entry 0 is the first snapshot read and entry 1
	// the conditional one. An extra client call placed before them would shift these indexes. An
	// empty tag means that the header is left out altogether, not sent empty.
	EXPECT_EQ(sent[1]["headers"]["If-None-Match"], snapshot.etag);
	EXPECT_FALSE(sent[0]["headers"].contains("If-None-Match"));
}

TEST_F(RestOperationsTest, SnapshotAnswersAreReadStrictlyWhereThePartsSaySo) {
	LoadLake();
	auto path = TablePath() + "/snapshot";
	// A null or empty manifest_url counts as no manifest, and then data_files must be an array.
	// With a manifest the list may be missing, and the format falls back to "json-zst" when the
	// answer names none.
	struct Case {
		std::string body;
		std::string error; // empty: read without error
		bool has_manifest;
		std::string format;
	} cases[] = {
	    {R"({"snapshot_id":3,"data_files":[],"manifest_url":null})", "", false, ""},
	    {R"({"snapshot_id":3,"data_files":[],"manifest_url":""})", "", false, ""},
	    {R"({"snapshot_id":3,"manifest_url":"https://x/m"})", "", true, "json-zst"},
	    // A table without files lists an empty array; an answer without the list or with another kind says nothing.
	    {R"({"snapshot_id":3,"data_files":[]})", "", false, ""},
	    {R"({"snapshot_id":3})", "Tolvane GET " + path + " returned a snapshot without a data_files array", false, ""},
	    {R"({"snapshot_id":3,"manifest_url":""})",
	     "Tolvane GET " + path + " returned a snapshot without a data_files array", false, ""},
	    {R"({"snapshot_id":3,"data_files":"none"})",
	     "Tolvane GET " + path + " returned a snapshot without a data_files array", false, ""},
	    {R"({"snapshot_id":3,"data_files":{"path":"a"}})",
	     "Tolvane GET " + path + " returned a snapshot without a data_files array", false, ""},
	    {R"({"snapshot_id":3,"data_files":[],"delete_files":7})",
	     "Tolvane GET " + path + " returned a snapshot without a delete_files array", false, ""},
	    {R"({"catalog_version_etag":null})", "type must be string", false, ""},
	    {R"({"snapshot_id":"3"})", "type must be number", false, ""},
	    // The message names the member of the wrong type.
	    {R"({"snapshot_id":3,"catalog_version_etag":7,"data_files":[]})",
	     "Tolvane GET " + path +
	         " returned a snapshot whose \"catalog_version_etag\" has the wrong JSON type (type "
	         "must be string, but is number)",
	     false, ""},
	    {R"({"snapshot_id":3,"data_files":[{"path":7}]})",
	     "returned a snapshot whose \"data_files\" has the wrong JSON type", false, ""},
	    {R"([1,2])", "Tolvane GET " + path + " returned a snapshot that is a JSON array, not an object", false, ""},
	    {R"({"data_files":[{"size_bytes":1}]})", "Tolvane " + path + " has a file entry without a path", false, ""},
	};
	TolvaneRestClient client(*session);
	for (auto &c : cases) {
		Answer("GET", path, 200, c.body);
		// Declared outside the lambda so that the fields can still be looked at once the error
		// text is known.
		TolvaneSnapshotAnswer answer;
		auto error = ErrorOf([&] { answer = client.GetSnapshot(catalog_id, schema_id, table_id, ""); });
		if (c.error.empty()) {
			EXPECT_EQ(error, "") << c.body;
			EXPECT_EQ(answer.snapshot.has_manifest, c.has_manifest) << c.body;
			EXPECT_EQ(answer.snapshot.manifest_format, c.format) << c.body;
		} else {
			// Only part of the message is compared, since some cases quote no more than the JSON
			// library's own words.
			EXPECT_NE(error.find(c.error), std::string::npos) << c.body << " gave " << error;
		}
	}
}

// The number 184467440737095516167 is 10 times 2^64 plus 7, so an integer that wraps would quietly
// become 7. The values 1e67 and -1e67 are floating-point numbers, and converting such a number to
// int64_t when it does not fit is undefined in C++. Clamping to the nearest limit avoids both.
TEST_F(RestOperationsTest, SnapshotNumbersBeyondTheInt64RangeSaturate) {
	LoadLake();
	Answer("GET", TablePath() + "/snapshot", 200,
	       R"({"snapshot_id":1e67,"row_count_estimate":184467440737095516167,"manifest_url":"https://x/m",)"
	       R"("manifest_size_bytes":-1e67})");
	TolvaneRestClient client(*session);
	auto snapshot = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
	EXPECT_EQ(snapshot.snapshot_id, NumericLimits<int64_t>::Maximum());
	EXPECT_EQ(snapshot.row_count_estimate, NumericLimits<int64_t>::Maximum());
	EXPECT_EQ(snapshot.manifest_size_bytes, NumericLimits<int64_t>::Minimum());
}

// The same clamping for an id in the answer to a change, again with the number that would wrap
// around to 7.
TEST_F(RestOperationsTest, AnsweredIdsBeyondTheInt64RangeSaturate) {
	LoadLake();
	auto schemas_path = StringUtil::Format("/federation/catalogs/%lld/schemas", catalog_id);
	TolvaneRestClient client(*session);
	for (auto &test_case :
	     vector<std::pair<string, int64_t>> {{"1e67", NumericLimits<int64_t>::Maximum()},
	                                         {"-1e67", NumericLimits<int64_t>::Minimum()},
	                                         {"184467440737095516167", NumericLimits<int64_t>::Maximum()}}) {
		// The number is pasted in as text, because no int64_t could hold it on the way into the
		// body.
		Answer("POST", schemas_path, 201, R"({"id":)" + test_case.first + R"(,"name":"far"})");
		EXPECT_EQ(client.CreateSchema(catalog_id, "far").id, test_case.second) << test_case.first;
	}
}

TEST_F(RestOperationsTest, AProtectedSnapshotForgetsTheTable) {
	LoadLake(true);
	TolvaneSnapshot cached;
	// Puts an entry into the cache first; without it the final check would pass even if nothing
	// were ever removed.
	TolvaneScanCaches::Of(*session).snapshots.Put(catalog_id, schema_id, table_id, cached, "\"tag\"");
	TolvaneRestClient client(*session);
	// Protection is reported as a flag, and reading it also drops the cached snapshot. An entry
	// left behind could still offer the files of a table that the service now protects.
	EXPECT_TRUE(client.GetSnapshot(catalog_id, schema_id, table_id, "").relation_protected);
	EXPECT_FALSE(TolvaneScanCaches::Of(*session).snapshots.Get(catalog_id, schema_id, table_id).has_value());
}

// Bodies are compared as whole strings, so the order of members counts as well as their values.
// The steps build on each other: the table, the patches and the view all live in the schema
// created first.
TEST_F(RestOperationsTest, DdlSendsItsBodiesAndReadsItsAnswers) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto schemas_path = StringUtil::Format("/federation/catalogs/%lld/schemas", catalog_id);
	auto created = client.CreateSchema(catalog_id, "extra");
	EXPECT_EQ(created.name, "extra");
	EXPECT_EQ(LastBody("POST", schemas_path), R"({"name":"extra"})");

	TolvaneColumnInfo id, value;
	id.name = "id";
	id.type = LogicalType::BIGINT;
	id.nullable = false;
	// The nullable field is left at its default here, and the body below shows it sent as true.
	value.name = "v";
	value.type = LogicalType::DECIMAL(18, 3);
	auto tables_path = StringUtil::Format("%s/%lld/tables", schemas_path, created.id);
	auto table = client.CreateTable(catalog_id, created.id, "t2", {id, value});
	EXPECT_GT(table.first, 0);
	EXPECT_EQ(table.second, 0);
	EXPECT_EQ(LastBody("POST", tables_path),
	          R"({"name":"t2","columns":[{"name":"id","nullable":false,"data_type":{"name":"int64"}},)"
	          R"({"name":"v","nullable":true,"data_type":{"name":"decimal","precision":18,"scale":3}}]})");

	auto table_path = StringUtil::Format("%s/%lld", tables_path, table.first);
	auto added = value;
	added.name = "w";
	// A patch carries only the parts that were given. With no columns and empty names the body is
	// {}, and the request is still sent. For comments, removing one (null) and setting an empty
	// one ("") are different requests, chosen by the flag before the text; the earlier flag picks
	// a column instead of the table.
	struct PatchCase {
		std::function<void()> patch;
		std::string body;
	} patches[] = {
	    {[&] { client.PatchTable(catalog_id, created.id, table.first, {added}, {}, "", ""); },
	     R"({"add_columns":[{"name":"w","nullable":true,"data_type":{"name":"decimal","precision":18,"scale":3}}]})"},
	    {[&] { client.PatchTable(catalog_id, created.id, table.first, {}, {"v"}, "", ""); },
	     R"({"drop_columns":["v"]})"},
	    {[&] { client.PatchTable(catalog_id, created.id, table.first, {}, {}, "t2", "t3"); },
	     R"({"rename":{"from":"t2","to":"t3"}})"},
	    {[&] { client.PatchTable(catalog_id, created.id, table.first, {}, {}, "", ""); }, R"({})"},
	    {[&] { client.PatchTableComment(catalog_id, created.id, table.first, false, "", true, ""); },
	     R"({"set_comment":{"value":null}})"},
	    {[&] { client.PatchTableComment(catalog_id, created.id, table.first, false, "", false, ""); },
	     R"({"set_comment":{"value":""}})"},
	    {[&] { client.PatchTableComment(catalog_id, created.id, table.first, true, "id", false, "x"); },
	     R"({"set_column_comments":{"id":"x"}})"},
	};
	// The patches run in this order on one table: "w" is added, "v" dropped, "t2" renamed. The
	// path holds the id and not the name, so it stays right after the rename.
	for (auto &c : patches) {
		c.patch();
		EXPECT_EQ(LastBody("PATCH", table_path), c.body);
	}

	auto views_path = StringUtil::Format("%s/%lld/views", schemas_path, created.id);
	auto new_view = client.CreateView(catalog_id, created.id, "w", {id}, "SELECT 1 AS id");
	EXPECT_EQ(LastBody("POST", views_path),
	          R"({"name":"w","sql":"SELECT 1 AS id","columns":[{"name":"id","nullable":false,)"
	          R"("data_type":{"name":"int64"}}]})");
	// Replacing a view keeps its id. The empty column list is sent as [] and not left out.
	EXPECT_EQ(client.ReplaceView(catalog_id, created.id, new_view, {}, "SELECT 2 AS id"), new_view);
	EXPECT_EQ(LastBody("PUT", StringUtil::Format("%s/%lld", views_path, new_view)),
	          R"({"sql":"SELECT 2 AS id","columns":[]})");

	// Dropping something that is already gone returns false and is no error, so the caller can
	// decide what a missing object means. The view and the table go before the schema that holds
	// them.
	EXPECT_TRUE(client.DropView(catalog_id, created.id, new_view));
	EXPECT_FALSE(client.DropView(catalog_id, created.id, new_view));
	EXPECT_TRUE(client.DropTable(catalog_id, created.id, table.first));
	EXPECT_FALSE(client.DropTable(catalog_id, created.id, table.first));
	EXPECT_TRUE(client.DropSchema(catalog_id, created.id));
	EXPECT_FALSE(client.DropSchema(catalog_id, created.id));
}

TEST_F(RestOperationsTest, DdlRefusesUnexpectedStatusesAndRetriesOnlyWhereItMay) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto schemas_path = StringUtil::Format("/federation/catalogs/%lld/schemas", catalog_id);
	auto schema_path = StringUtil::Format("%s/%lld", schemas_path, schema_id);

	// A DELETE is sent once: repeating it could delete what another client created meanwhile.
	Answer("DELETE", schema_path, 503, "busy");
	EXPECT_EQ(ErrorOf([&] { client.DropSchema(catalog_id, schema_id); }),
	          "Tolvane DELETE " + schema_path +
	              ": the outcome of this change is unknown (HTTP 503: busy); the service may "
	              "have applied it. Check whether the object still exists before running the statement again.");
	EXPECT_EQ(simulator.Count("DELETE " + schema_path), 1);

	// A create may be repeated, unlike the DELETE above. The queued 503 uses up the first POST and
	// the second one reaches the simulator, hence a count of 2.
	Answer("POST", schemas_path, 503, "busy");
	EXPECT_EQ(client.CreateSchema(catalog_id, "retried").name, "retried");
	EXPECT_EQ(simulator.Count("POST " + schemas_path), 2);

	Answer("POST", schemas_path, 200, R"({"id":1})");
	// A create must be answered with 201; a 200 is refused even though its body carries an id.
	EXPECT_NE(ErrorOf([&] { client.CreateSchema(catalog_id, "x"); }).find("HTTP 200"), std::string::npos);
	Answer("POST", schemas_path, 201, R"({"id":1,"name":"S1"})");
	// The name comes from the answer: "s1" was asked for, and the service's spelling "S1" is what
	// the caller gets.
	EXPECT_EQ(client.CreateSchema(catalog_id, "s1").name, "S1");

	// The byte FF cannot occur in UTF-8, so no JSON body can be made from this name. The count
	// below shows that nothing was sent: two POSTs for "retried", one for "x" and one for "s1"
	// make 4.
	EXPECT_NE(ErrorOf([&] { client.CreateSchema(catalog_id, "bad \xff name"); }).find("invalid UTF-8"),
	          std::string::npos);
	EXPECT_EQ(simulator.Count("POST " + schemas_path), 4);
}

// A change applied before its answer was lost, or before a 503: never sent again by the transport, and an "exists"
// after the retry of a create counts as done only for the very object asked for.
TEST_F(RestOperationsTest, DdlThatMayHaveBeenAppliedIsNeverDoubled) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto schemas_path = StringUtil::Format("/federation/catalogs/%lld/schemas", catalog_id);
	auto tables_path = SchemaPath() + "/tables";
	auto views_path = SchemaPath() + "/views";
	// With "after" set, the simulator carries out the request and then gives the outcome passed
	// in. The service's state and the answer thus disagree on purpose.
	auto applied_then = [&](const std::string &method, const std::string &path, nlohmann::json outcome) {
		outcome["method"] = method;
		outcome["path"] = path;
		outcome["after"] = true;
		simulator.AddFault(outcome);
	};
	TolvaneColumnInfo id;
	id.name = "id";
	id.type = LogicalType::BIGINT;
	// Builds the whole message for a change whose outcome is open: what was sent, why the outcome
	// is unknown, and what to check before trying again.
	auto unknown = [](const std::string &what, const std::string &reason, const std::string &check) {
		return "Tolvane " + what + ": the outcome of this change is unknown (" + reason +
		       "); the service may have applied it. " + check + " before running the statement again.";
	};

	applied_then("POST", schemas_path, {{"status", 503}});
	// The first POST creates the schema and gets a 503. The second one meets the existing schema,
	// and the client accepts it as its own: two requests, one schema, no error.
	auto schema = client.CreateSchema(catalog_id, "made_once");
	EXPECT_EQ(schema.name, "made_once");
	EXPECT_EQ(simulator.Count("POST " + schemas_path), 2);

	applied_then("POST", tables_path, {{"status", 503}});
	auto table = client.CreateTable(catalog_id, schema_id, "made_once", {id});
	EXPECT_GT(table.first, 0);
	applied_then("POST", views_path, {{"status", 503}});
	EXPECT_GT(client.CreateView(catalog_id, schema_id, "made_once_view", {id}, "SELECT 1::BIGINT AS id"), 0);

	// Another object of that name was there before: the conflict stands.
	auto other = id;
	// The name is taken by the table made above, but the column is "other" and not "id". This time
	// the 503 came before anything was applied, so the retry runs into the older table. Accepting
	// that as success would hand the caller a table with the wrong columns.
	other.name = "other";
	Answer("POST", tables_path, 503, "busy");
	EXPECT_NE(ErrorOf([&] { client.CreateTable(catalog_id, schema_id, "made_once", {other}); }).find("HTTP 409"),
	          std::string::npos);
	Answer("POST", views_path, 503, "busy");
	// For a view the SQL text tells the two apart: the columns are the same, but the stored view
	// selects 1 and this one 2.
	EXPECT_NE(ErrorOf([&] {
		          client.CreateView(catalog_id, schema_id, "made_once_view", {id}, "SELECT 2::BIGINT AS id");
	          }).find("HTTP 409"),
	          std::string::npos);

	// An ALTER is sent once, whatever happened to its answer.
	auto table_path = StringUtil::Format("%s/%lld", tables_path, table.first);
	applied_then("PATCH", table_path, {{"status", 503}});
	// The column was in fact added, yet the client has seen only a 503, so it names what to check
	// and does not guess.
	EXPECT_EQ(ErrorOf([&] { client.PatchTable(catalog_id, schema_id, table.first, {other}, {}, "", ""); }),
	          unknown("PATCH " + table_path, "HTTP 503", "Check the table's columns, name and comments"));
	EXPECT_EQ(simulator.Count("PATCH " + table_path), 1);
	// Adding the same column once more ends in a conflict, which shows that the first PATCH took
	// effect in spite of its 503.
	EXPECT_NE(
	    ErrorOf([&] { client.PatchTable(catalog_id, schema_id, table.first, {other}, {}, "", ""); }).find("HTTP 409"),
	    std::string::npos);
	applied_then("PATCH", table_path, {{"drop", true}});
	auto dropped = ErrorOf([&] { client.PatchTable(catalog_id, schema_id, table.first, {}, {"other"}, "", ""); });
	EXPECT_EQ(dropped.find("Tolvane PATCH " + table_path + ": the outcome of this change is unknown ("), 0u) << dropped;
	// Three PATCH requests for three calls: the 503, the conflict and the dropped connection. None
	// of them was resent.
	EXPECT_EQ(simulator.Count("PATCH " + table_path), 3);

	// A create whose answer never came is not looked up: someone else may have made that object.
	simulator.ResetCounters();
	applied_then("POST", schemas_path, {{"drop", true}});
	// A 503 on a create leads to a second try, a lost connection does not. The schema exists by
	// now, but the client cannot know that, so its message names the schema to look for.
	auto lost = ErrorOf([&] { client.CreateSchema(catalog_id, "lost_answer"); });
	EXPECT_NE(lost.find("Check whether schema \"lost_answer\" exists before running the statement again."),
	          std::string::npos)
	    << lost;
	EXPECT_EQ(simulator.Count("POST " + schemas_path), 1);
	applied_then("DELETE", table_path, {{"drop", true}});
	EXPECT_NE(ErrorOf([&] {
		          client.DropTable(catalog_id, schema_id, table.first);
	          }).find("Check whether the object still exists"),
	          std::string::npos);
	// A lost answer to a DELETE is handled like a 503: one request, and a message that leaves the
	// outcome open.
	EXPECT_EQ(simulator.Count("DELETE " + table_path), 1);
}

TEST_F(RestOperationsTest, SignsFilesInBatchesAndShrinksThemWhenAsked) {
	LoadLake(false, 2000);
	TolvaneRestClient client(*session);
	auto sign_path = TablePath() + "/sign-files";
	vector<string> paths;
	for (idx_t i = 0; i < 2000; i++) {
		paths.push_back(StringUtil::Format("lake/padding/%lld/%llu.parquet", table_id, i));
	}
	// Reads from the recorded requests how many paths each one carried, in sending order. Refused
	// batches are included, which is how the shrinking below becomes visible.
	auto batch_sizes = [&] {
		vector<idx_t> sizes;
		for (auto &request : simulator.Requests()) {
			if (request["path"] == sign_path) {
				sizes.push_back(nlohmann::json::parse(request["body"].get<std::string>())["paths"].size());
			}
		}
		return sizes;
	};

	auto signed_files = client.SignFiles(catalog_id, schema_id, table_id, snapshot_id, paths, 900, nullptr);
	ASSERT_EQ(signed_files.size(), 2000u);
	// The result follows the order of the paths asked for, across the borders between batches.
	EXPECT_EQ(signed_files[0].path, paths[0]);
	EXPECT_EQ(signed_files[1999].path, paths[1999]);
	EXPECT_GT(signed_files[0].expires_at, 0);
	// The 2000 paths go out as 900, 900 and the remaining 200.
	EXPECT_EQ(batch_sizes(), (vector<idx_t> {900, 900, 200}));

	// This also empties the recorded requests; otherwise the three batches from above would be
	// counted again.
	simulator.ResetCounters();
	simulator.Configure({{"sign_files_max_batch", 500}});
	EXPECT_EQ(client.SignFiles(catalog_id, schema_id, table_id, snapshot_id, paths, 900, nullptr).size(), 2000u);
	// The first batch of 900 is over the new limit and refused. The client then goes to the
	// service's 500, not to half of 900, and keeps that size: four batches of 500 make up the 2000
	// paths, with no further refusal.
	EXPECT_EQ(batch_sizes(), (vector<idx_t> {900, 500, 500, 500, 500}));

	simulator.Configure({{"sign_files_max_batch", 0}});
	Answer("POST", sign_path, 400, R"({"code":"SIGN_FILES_BATCH_TOO_LARGE"})", 0);
	// Shrinking has to come to an end. With just two paths and a service that still calls the
	// batch too large, the caller gets the HTTP 400 instead of endless smaller tries.
	EXPECT_NE(ErrorOf([&] {
		          client.SignFiles(catalog_id, schema_id, table_id, 7, {paths[0], paths[1]}, 0, nullptr);
	          }).find("HTTP 400"),
	          std::string::npos);

	// One path more than the cap. The list is refused as a whole, and the message gives both
	// numbers and a way to need fewer files.
	vector<string> too_many(1000001, "p");
	EXPECT_EQ(ErrorOf([&] { client.SignFiles(catalog_id, schema_id, table_id, 7, too_many, 0, nullptr); }),
	          "Tolvane /sign-files: this scan needs 1000001 files signed, over the 1000000-file cap; add a filter so "
	          "file pruning keeps fewer files");
}

TEST_F(RestOperationsTest, AProtectedTableRefusesSigningWithTheRebindMark) {
	LoadLake(true);
	TolvaneRestClient client(*session);
	// Caught by hand because the exception's type and extra info matter here, while ErrorOf gives
	// just the text. The "tolvane_rebind" entry lets a caller recognise this case without
	// searching the message.
	try {
		client.SignFiles(catalog_id, schema_id, table_id, 7, {"a"}, 0, nullptr);
		// FAIL leaves the test at once, so a call that wrongly succeeds never gets as far as the
		// checks in the handler.
		FAIL() << "signing a protected table succeeded";
	} catch (std::exception &ex) {
		ErrorData error(ex);
		EXPECT_EQ(error.Type(), ExceptionType::INVALID_INPUT);
		EXPECT_EQ(error.ExtraInfo().at("tolvane_rebind"), "true");
		EXPECT_NE(error.RawMessage().find("(RELATION_PROTECTED_BY_POLICY)"), std::string::npos);
	}
}

// Takes one staging through its whole life: upload, a commit with a retry, the same commit again,
// and then a new staging on an outdated base. Each step uses the snapshot read before it, so their
// order matters.
TEST_F(RestOperationsTest, StagesUploadsAndCommitsEachStagingOnce) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto upload = StagedUpload(client);
	auto &staging = upload.first;
	auto &files = upload.second;
	ASSERT_EQ(staging.files.size(), 1u);
	EXPECT_FALSE(staging.staging_id.empty());
	EXPECT_GT(staging.files[0].expires_at, 0);

	auto before = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
	// A 503 is answered before the service does anything: the retried commit applies once.
	Answer("POST", TablePath() + "/commit", 503, "busy");
	auto commit =
	    client.CommitFiles(catalog_id, schema_id, table_id, staging.staging_id, before.snapshot_id, "APPEND", files);
	EXPECT_TRUE(commit.committed);
	// One file was uploaded, so 1 is right even though the commit was sent twice.
	EXPECT_EQ(commit.committed_files, 1);
	auto after = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
	EXPECT_EQ(after.snapshot_id, commit.new_snapshot_id);
	EXPECT_EQ(after.data_files.size(), before.data_files.size() + 1);
	EXPECT_EQ(LastBody("POST", TablePath() + "/commit"),
	          "{\"staging_id\":\"" + staging.staging_id + "\",\"base_snapshot_id\":" +
	              std::to_string(before.snapshot_id) + ",\"intent\":\"APPEND\",\"files\":[{\"path\":\"" +
	              files[0].path + "\",\"size_bytes\":" + std::to_string(files[0].size_bytes) + ",\"row_count\":3}]}");

	// The same staging again (an answer lost on the way back, say) never appends the files twice.
	auto again =
	    client.CommitFiles(catalog_id, schema_id, table_id, staging.staging_id, after.snapshot_id, "APPEND", files);
	// This call names the newer base snapshot, so it is the staging id by which the service
	// recognises the commit. It counts as committed, with a flag saying that it was done before.
	EXPECT_TRUE(again.committed && again.already_committed);
	EXPECT_EQ(client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot.data_files.size(),
	          after.data_files.size());

	auto stale = client.CommitFiles(catalog_id, schema_id, table_id,
	                                client.CreateStaging(catalog_id, schema_id, table_id, "APPEND", 1).staging_id,
	                                before.snapshot_id, "APPEND", {});
	// The commit above moved the table on, so the earlier base is outdated. The client reports
	// this through a flag instead of throwing. A new staging is needed here, as the old one would
	// be answered as already committed.
	EXPECT_TRUE(stale.stale_base_snapshot);
	EXPECT_FALSE(stale.committed);

	Answer("POST", TablePath() + "/files/staging", 200, "{}");
	// Staging must be answered with 201, so the status 200 is what gets named here, before the
	// empty body plays a part.
	EXPECT_NE(ErrorOf([&] { client.CreateStaging(catalog_id, schema_id, table_id, "APPEND", 1); }).find("HTTP 200"),
	          std::string::npos);
}

TEST_F(RestOperationsTest, FetchesObjectsOnlyOverHttpsAndRedactsRefusedUrls) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto snapshot = client.GetSnapshot(catalog_id, schema_id, table_id, "").snapshot;
	auto signed_file = client.SignFiles(catalog_id, schema_id, table_id, snapshot.snapshot_id,
	                                    {snapshot.data_files[0].path}, 0, nullptr)[0];
	auto bytes = client.FetchUrl(signed_file.url);
	// Parquet files start with the four bytes "PAR1", so this shows that the object itself arrived
	// and not an error page.
	EXPECT_EQ(bytes.substr(0, 4), "PAR1");
	EXPECT_EQ(static_cast<int64_t>(bytes.size()), signed_file.size_bytes);
	// Object storage never sees the service's token.
	for (auto &request : simulator.Requests()) {
		if (request["method"] == "OBJECT GET") {
			// A presigned URL carries its own signature, so storage has no use for the token, and
			// sending it would disclose it to another party.
			EXPECT_FALSE(request["headers"].contains("Authorization"));
			EXPECT_EQ(request["headers"]["Accept"], "*/*");
		}
	}

	// Dropping the first 5 characters removes "https" and keeps "://" and the rest, so the scheme
	// is the only difference from the URL that just worked.
	auto http_url = "http" + signed_file.url.substr(5);
	EXPECT_NE(ErrorOf([&] { client.FetchUrl(http_url); }).find("Tolvane refusing non-https presigned URL"),
	          std::string::npos);
	// A lifetime of minus ten seconds gives URLs that have expired by the time they are signed,
	// which brings the 403 without any waiting.
	simulator.Configure({{"url_lifetime_seconds", -10}});
	auto expired = client.SignFiles(catalog_id, schema_id, table_id, snapshot.snapshot_id,
	                                {snapshot.data_files[0].path}, 0, nullptr)[0];
	auto error = ErrorOf([&] { client.FetchUrl(expired.url); });
	EXPECT_EQ(error.find("Tolvane GET <presigned-url> failed for "), 0u) << error;
	EXPECT_NE(error.find("HTTP 403"), std::string::npos);
	EXPECT_NE(error.find("X-Amz-Signature=REDACTED"), std::string::npos) << error;
	// The 16 is the length of "X-Amz-Signature=", so this takes the rest of the URL as the
	// signature. The marker REDACTED alone would not prove that the real value is missing from the
	// error.
	auto signature = expired.url.substr(expired.url.find("X-Amz-Signature=") + 16);
	EXPECT_EQ(error.find(signature), std::string::npos);
}

TEST_F(RestOperationsTest, BuildsStatementBodiesWithNamedOrPositionalParameters) {
	// The data type is JSON text here, yet it appears in the body as a nested object and not as a
	// quoted string.
	auto parameter = [](string name, string value, bool is_null = false) {
		TolvaneQueryParameter p;
		p.name = std::move(name);
		p.data_type = R"({"name":"int64"})";
		p.value = std::move(value);
		p.is_null = is_null;
		return p;
	};
	// Without parameters the member is left out, and without a schema an explicit null is sent.
	// Named parameters become an object keyed by name, unnamed ones an array in which the order
	// counts. Values travel as text, so 1 is sent as "1", and a null parameter sends null.
	struct Case {
		vector<TolvaneQueryParameter> parameters;
		optional_idx schema_id;
		std::string body;
	} cases[] = {
	    {{}, optional_idx(), R"({"text":"SELECT 1","catalog_id":4,"schema_id":null})"},
	    {{}, optional_idx(9), R"({"text":"SELECT 1","catalog_id":4,"schema_id":9})"},
	    {{parameter("a", "1"), parameter("b", "", true)},
	     optional_idx(),
	     R"({"text":"SELECT 1","catalog_id":4,"schema_id":null,"parameters":{"a":{"data_type":{"name":"int64"},)"
	     R"("value":"1"},"b":{"data_type":{"name":"int64"},"value":null}}})"},
	    {{parameter("", "1"), parameter("", "2")},
	     optional_idx(),
	     R"({"text":"SELECT 1","catalog_id":4,"schema_id":null,"parameters":[{"data_type":{"name":"int64"},)"
	     R"("value":"1"},{"data_type":{"name":"int64"},"value":"2"}]})"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(BuildRunQueryBody("SELECT 1", 4, c.schema_id, c.parameters).dump(), c.body);
	}
}

TEST_F(RestOperationsTest, StreamsStatementRowsLineByLine) {
	LoadLake();
	TolvaneRestClient client(*session);
	vector<std::string> rows;
	auto collect = [&rows](const char *line, idx_t length) {
		// Copies exactly length bytes, so the row does not depend on a closing NUL or on the
		// buffer still being there after the callback.
		rows.emplace_back(line, length);
		return true;
	};
	auto text = "SELECT id FROM lake.main.t ORDER BY id LIMIT 3";
	// The return value counts the rows handed to the callback.
	EXPECT_EQ(client.RunQueryStreaming(text, catalog_id, optional_idx(), collect, {}), 3u);
	EXPECT_EQ(rows, (vector<std::string> {R"({"id":0})", R"({"id":1})", R"({"id":2})"}));
	auto sent = simulator.Requests().back();
	EXPECT_EQ(sent["headers"]["Accept"], "application/x-ndjson");
	EXPECT_EQ(sent["body"], "{\"text\":\"" + std::string(text) + "\",\"catalog_id\":" + std::to_string(catalog_id) +
	                            ",\"schema_id\":null}");

	// Blank lines are skipped and a carriage return before the line break is dropped. A row is
	// handed over only once its line break has arrived: the last {"x":2} is complete JSON, but the
	// stream may have been cut there, so it is held back and the statement fails. An empty body is
	// a result without rows.
	struct Case {
		std::string body;
		vector<std::string> rows;
		std::string error;
	} cases[] = {
	    {"{\"x\":1}\n{\"x\":2}\n  \n", {R"({"x":1})", R"({"x":2})"}, ""},
	    {"{\"x\":1}\r\n\r\n{\"x\":2}\r\n", {R"({"x":1})", R"({"x":2})"}, ""},
	    {"", {}, ""},
	    {"{\"x\":1}\n{\"x\":2}",
	     {R"({"x":1})"},
	     "Tolvane POST /queries/run: NDJSON stream ended mid-row; treating query as failed"},
	};
	for (auto &c : cases) {
		// The callback appends to this one vector in every case, so it has to be emptied first.
		rows.clear();
		Answer("POST", "/queries/run", 200, c.body);
		EXPECT_EQ(ErrorOf([&] { client.RunQueryStreaming("SELECT 1", catalog_id, optional_idx(), collect, {}); }),
		          c.error);
		EXPECT_EQ(rows, c.rows);
	}
}

// The callback steers the stream: true asks for the next row, false ends the call normally, and an
// exception ends it with that exception.
TEST_F(RestOperationsTest, StreamingStopsWhenTheCallbackSaysSoOrThrows) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto text = "SELECT range AS id FROM range(200000)";
	idx_t calls = 0;
	auto all = client.RunQueryStreaming(text, catalog_id, optional_idx(),
	                                    [&calls](const char *, idx_t) { return ++calls > 0; }, {});
	EXPECT_EQ(all, 200000u);

	calls = 0;
	auto stopped = client.RunQueryStreaming(text, catalog_id, optional_idx(),
	                                        [&calls](const char *, idx_t) { return ++calls < 1000; }, {});
	// The 1000th call returns false. The row it was given does not count, so 1000 calls make 999
	// rows, and the rest of the 200000 are never handed over.
	EXPECT_EQ(stopped, 999u);
	EXPECT_EQ(calls, 1000u);

	auto thrown = ErrorOf([&] {
		client.RunQueryStreaming(text, catalog_id, optional_idx(),
		                         [](const char *, idx_t) -> bool { throw InterruptException(); }, {});
	});
	// The callback's own exception must arrive with its text unchanged, or a cancelled statement
	// would look like a failed request.
	EXPECT_EQ(thrown, "Interrupted!");
}

TEST_F(RestOperationsTest, AFailedStatementQuotesBoundedBodyAndStatement) {
	LoadLake();
	TolvaneRestClient client(*session);
	Answer("POST", "/queries/run", 500, std::string(100000, 'e'));
	// A two-byte character straddles the 2,000-byte cut: it is left out whole.
	auto statement = "SELECT '" + std::string(1991, 's') + "\xc3\xa9tail'";
	auto error = ErrorOf([&] {
		client.RunQueryStreaming(statement, catalog_id, optional_idx(), [](const char *, idx_t) { return true; }, {});
	});
	auto prefix = "Tolvane POST /queries/run failed for " + simulator.endpoint + "/queries/run: HTTP 500: ";
	// Asserted, because the comparison below cuts off the prefix by its length and would mean
	// nothing without it. The output is shortened, as the error runs to several thousand
	// characters.
	ASSERT_EQ(error.find(prefix), 0u) << error.substr(0, 200);
	// The body is read as far as 64 KiB and shown as far as 4 KiB; the statement follows it.
	EXPECT_EQ(error.substr(prefix.size()), std::string(4096, 'e') +
	                                           "\xE2\x80\xA6 (at least 61440 more bytes not shown); "
	                                           "statement: " +
	                                           statement.substr(0, 1999));
}

TEST_F(RestOperationsTest, RunQueryReadsTheRowCountOrFails) {
	LoadLake();
	TolvaneRestClient client(*session);
	const std::string no_count = "Tolvane POST /queries/run: the answer carries no row count; treating query as failed";
	// The first line that is not blank decides. It may be an object whose single member is a count
	// or rows, a bare integer, or an array, whose first element counts: [3,4] gives 3. Text after
	// that line does not matter. A quoted "12", the fraction 2.5 and an object with a second
	// member are not counts, as guessing would report a wrong number of rows.
	struct Case {
		std::string body;
		int64_t rows;
		std::string error;
	} cases[] = {
	    {"{\"Count\":5}\n", 5, ""},
	    {"\n  \n{\"rows\":7}\n", 7, ""},
	    {"12\n", 12, ""},
	    {"[3,4]\n", 3, ""},
	    {"{\"count\":2}\nnot json\n", 2, ""},
	    {"\"12\"\n", 0, no_count},
	    {"{\"count\":2.5}\n", 0, no_count},
	    {"{\"rows\":7,\"other\":1}\n", 0, no_count},
	    {"", 0, no_count},
	    {"{\"count\":", 0, "Tolvane POST /queries/run: NDJSON stream truncated or malformed; treating query as failed"},
	};
	for (auto &c : cases) {
		Answer("POST", "/queries/run", 200, c.body);
		TolvaneRunQueryAnswer answer;
		// The service says it ran the statement, in words that cannot be read: it may have changed the table.
		auto expected = c.error.empty()
		                    ? c.error
		                    : UnknownStatementOutcome("HTTP 200 with an answer that cannot be read: " + c.error);
		EXPECT_EQ(ErrorOf([&] { answer = client.RunQuery("DELETE FROM t", catalog_id, optional_idx(), {}, ""); }),
		          expected)
		    << c.body;
		// In the failing cases the exception comes before the assignment, so the answer keeps its
		// initial 0.
		EXPECT_EQ(answer.affected_rows, c.rows) << c.body;
	}

	Answer("POST", "/queries/run", 403, R"({"code":"WRITE_TO_MASKED_COLUMN"})");
	// The last argument names an error code the caller is ready for; it comes back as a flag
	// instead of an exception.
	EXPECT_TRUE(
	    client.RunQuery("INSERT", catalog_id, optional_idx(), {}, "WRITE_TO_MASKED_COLUMN").tolerated_error_seen);
	Answer("POST", "/queries/run", 500, R"({"code":"WRITE_TO_MASKED_COLUMN"})");
	// The same code under status 500 is still an error: the code alone is not enough to be
	// tolerated.
	EXPECT_NE(ErrorOf([&] {
		          client.RunQuery("INSERT", catalog_id, optional_idx(), {}, "WRITE_TO_MASKED_COLUMN");
	          }).find("HTTP 500"),
	          std::string::npos);
	// The service's own count of a real statement.
	EXPECT_EQ(client.RunQuery("DELETE FROM lake.main.t WHERE id < 4", catalog_id, optional_idx(), {}, "").affected_rows,
	          4);
}

TEST_F(RestOperationsTest, ReportsQueryHistoryWithBoundedReplacedTexts) {
	LoadLake();
	TolvaneRestClient client(*session);
	auto queries_path = StringUtil::Format("/federation/catalogs/%lld/queries", catalog_id);
	// Parsing the body compares the text itself and not the way its characters were escaped.
	auto sent_json = [&](const std::string &path) {
		return nlohmann::json::parse(LastBody("POST", path));
	};

	// A two-byte character starting at byte 99,999 is left out whole; invalid UTF-8 becomes U+FFFD.
	auto long_text = "\xff" + std::string(99998, 'q') + "\xc3\xa9";
	auto query_id = client.StartQueryHistory(catalog_id, long_text);
	EXPECT_GT(query_id, 0);
	// The bad byte turns into three bytes, so what is sent has 3 + 99998 = 100001 bytes. The limit
	// of 100000 is thus applied to the original text, before the replacement.
	EXPECT_EQ(sent_json(queries_path)["text"], "\xef\xbf\xbd" + std::string(99998, 'q'));

	auto finish_path = StringUtil::Format("%s/%lld/finish", queries_path, query_id);
	// The duration is held within 0 and the largest 32-bit integer: -5 becomes 0 and 3000000000
	// becomes 2147483647. The message member is left out when there is no message.
	struct Case {
		bool success;
		int64_t duration_ms;
		std::string message;
		std::string body;
	} cases[] = {
	    {true, -5, "", R"({"status":"success","duration_ms":0})"},
	    {false, 3000000000LL, "boom", R"({"status":"error","duration_ms":2147483647,"message":"boom"})"},
	};
	for (auto &c : cases) {
		client.FinishQueryHistory(catalog_id, query_id, c.success, c.duration_ms, c.message);
		EXPECT_EQ(LastBody("POST", finish_path), c.body);
	}

	Answer("POST", queries_path, 200, R"({"query_id":1})");
	// Starting a history entry needs a 201; the valid query_id in this body does not make up for a
	// 200.
	EXPECT_NE(ErrorOf([&] { client.StartQueryHistory(catalog_id, "SELECT 1"); }).find("HTTP 200"), std::string::npos);
	Answer("POST", queries_path, 201, R"({"query_id":"17"})");
	// An id given as the text "17" is refused and not converted, since the finish call would build
	// its path from it.
	EXPECT_EQ(ErrorOf([&] { client.StartQueryHistory(catalog_id, "SELECT 1"); }),
	          "Tolvane POST " + queries_path + ": response carries no integer query_id");
}

} // namespace
} // namespace duckdb
