#include "client/rest/tolvane_rest_client.hpp"
#include "tolvane_catalog_test_support.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

using ServiceChange = std::function<void(TolvaneRestClient &client, AttachedLake &lake)>;

struct RebindCase {
	const char *name;
	const char *statement;
	ServiceChange change;
	const char *message_start;
};

int64_t IdOf(AttachedLake &lake, const char *kind, const char *name) {
	return lake.ids["lake"]["schemas"]["main"][kind][name]["id"].get<int64_t>();
}

// The host that loaded the extension re-runs a statement whose error carries the rebind marker; the marker
// travels in the error's extra info, which only a host linked to the engine can read. Binding is enough to meet
// a stale catalog, so the statements are explained rather than run. The statement's check of the table listing is
// answered as it was just before the change, so that its bind meets the change.
TEST(TolvaneRebindMarkerTest, StaleCatalogErrorsCarryTheRebindMarker) {
	vector<RebindCase> cases {
	    {"table dropped", "EXPLAIN SELECT count(id) FROM k.main.t",
	     [](TolvaneRestClient &client, AttachedLake &lake) {
		     client.DropTable(lake.CatalogId(), lake.SchemaId(), IdOf(lake, "tables", "t"));
	     },
	     "Tolvane table was dropped or replaced on the server (TABLE_NOT_FOUND)"},
	    {"columns added", "EXPLAIN SELECT count(id) FROM k.main.t",
	     [](TolvaneRestClient &client, AttachedLake &lake) {
		     TolvaneColumnInfo extra;
		     extra.name = "extra";
		     extra.type_text = "BIGINT";
		     extra.type = LogicalType::BIGINT;
		     extra.has_exact_type = true;
		     client.PatchTable(lake.CatalogId(), lake.SchemaId(), IdOf(lake, "tables", "t"), {extra}, {}, "", "");
	     },
	     "Tolvane table schema changed on the server (columns added or dropped)"},
	    {"view dropped", "SELECT answer FROM k.main.v",
	     [](TolvaneRestClient &client, AttachedLake &lake) {
		     client.DropView(lake.CatalogId(), lake.SchemaId(), IdOf(lake, "views", "v"));
	     },
	     "Tolvane view \"v\" was dropped or replaced on the server"},
	};
	for (auto &test_case : cases) {
		AttachedLake lake(nlohmann::json::array(
		    {{{"name", "main"},
		      {"tables", {{{"name", "t"}, {"rows", "SELECT range::INTEGER AS id FROM range(10)"}}}},
		      {"views", {{{"name", "v"}, {"sql", "SELECT 42 AS answer"}}}}}}));
		auto first = lake.database.con.Query(test_case.statement);
		ASSERT_FALSE(first->HasError()) << test_case.name << ": " << first->GetError();
		auto session = lake.database.Session("s");
		TolvaneRestClient client(*session);
		test_case.change(client, lake);
		lake.simulator.AddFault({{"method", "GET"},
		                         {"path", "/federation/catalogs/" + std::to_string(lake.CatalogId()) + "/schemas/" +
		                                      std::to_string(lake.SchemaId()) + "/tables"},
		                         {"status", 304},
		                         {"body", ""},
		                         {"times", 1}});

		auto result = lake.database.con.Query(test_case.statement);
		ASSERT_TRUE(result->HasError()) << test_case.name;
		auto &error = result->GetErrorObject();
		EXPECT_EQ(error.Type(), ExceptionType::CATALOG) << test_case.name;
		EXPECT_EQ(error.RawMessage().rfind(test_case.message_start, 0), 0u)
		    << test_case.name << ": " << error.RawMessage();
		auto marker = error.ExtraInfo().find("tolvane_rebind");
		ASSERT_NE(marker, error.ExtraInfo().end()) << test_case.name;
		EXPECT_EQ(marker->second, "true") << test_case.name;
	}
}

} // namespace

} // namespace duckdb
