#include "tolvane_catalog_test_support.hpp"

#include "client/rest/tolvane_rest_client.hpp"

#include <gtest/gtest.h>

namespace duckdb {

namespace {

const vector<string> SCHEMAS {"s0", "s1", "s2", "s3", "s4", "s5"};

// What the engine and the catalog answer when a schema came or went under a statement; anything else is a fault.
bool IsExpectedRaceError(const string &message) {
	for (auto known : {"does not exist", "not found in tolvane catalog", "not found on the tolvane server",
	                   "already exists", "No catalog + schema named", "HTTP 409", "HTTP 404"}) {
		if (message.find(known) != string::npos) {
			return true;
		}
	}
	return false;
}

nlohmann::json SchemaSpecs() {
	auto schemas = nlohmann::json::array();
	for (auto &name : SCHEMAS) {
		schemas.push_back({{"name", name}});
	}
	return schemas;
}

// Eight connections look schemas up, list them, create and drop them through the catalog, while the service
// drops and re-creates schemas behind the catalog's back.
TEST(TolvaneAttachConcurrencyTest, EightConnectionsLookUpAndReloadSchemasWhileTheServiceChangesThem) {
	AttachedLake lake(SchemaSpecs());
	auto catalog_id = lake.CatalogId();
	auto statements = [](idx_t worker, idx_t round) {
		auto schema = SCHEMAS[(worker + round) % SCHEMAS.size()];
		vector<string> sql {
		    "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'k'",
		    "SELECT * FROM k." + schema + ".t",
		    "SELECT * FROM k.gone_" + std::to_string(round) + ".t",
		    "USE k." + schema,
		    "USE memory",
		};
		if (round % 4 == worker % 4) {
			sql.push_back("CREATE SCHEMA IF NOT EXISTS k.w" + std::to_string(worker));
			sql.push_back("DROP SCHEMA IF EXISTS k.w" + std::to_string(worker));
		}
		return sql;
	};
	auto drop_and_recreate = [catalog_id](TolvaneRestClient &client, idx_t change) {
		auto &name = SCHEMAS[change % SCHEMAS.size()];
		for (auto &schema : client.ListSchemas(catalog_id)) {
			if (schema.name == name) {
				client.DropSchema(catalog_id, schema.id);
			}
		}
		client.CreateSchema(catalog_id, name);
	};
	auto unexpected = UnexpectedErrorsWhileTheServiceChanges(lake, statements, drop_and_recreate, IsExpectedRaceError);
	EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected errors, first: " << unexpected[0];
}

} // namespace

} // namespace duckdb
