#include "catalog/tolvane_storage_extension.hpp"
#include "client/tests/tolvane_client_test_support.hpp"
#include "client/tolvane_rest_client.hpp"

#include "duckdb/main/config.hpp"

#include <gtest/gtest.h>

#include <thread>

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

struct AttachedLake {
	AttachedLake() : simulator(TestSimulator::Get()) {
		simulator.Reset();
		auto schemas = nlohmann::json::array();
		for (auto &name : SCHEMAS) {
			schemas.push_back({{"name", name}});
		}
		ids = simulator.Load({{"catalogs", {{{"name", "lake"}, {"schemas", schemas}}}}});
		StorageExtension::Register(DBConfig::GetConfig(*database.db.instance), "tolvane",
		                           make_shared_ptr<TolvaneStorageExtension>());
		database.Run("CREATE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
		             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
		database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
	}

	TestSimulator &simulator;
	TolvaneTestDatabase database;
	nlohmann::json ids;
};

// Eight connections look schemas up, list them, create and drop them through the catalog, while the service
// drops and re-creates schemas behind the catalog's back.
TEST(TolvaneAttachConcurrencyTest, EightConnectionsLookUpAndReloadSchemasWhileTheServiceChangesThem) {
	AttachedLake lake;
	auto catalog_id = lake.ids["lake"]["id"].get<int64_t>();
	atomic<bool> stop {false};
	mutex errors_lock;
	vector<string> unexpected;
	auto note = [&](const string &sql, const string &error) {
		if (!IsExpectedRaceError(error)) {
			lock_guard<mutex> guard(errors_lock);
			unexpected.push_back(sql + ": " + error);
		}
	};

	vector<std::thread> connections;
	for (idx_t worker = 0; worker < 8; worker++) {
		connections.emplace_back([&, worker]() {
			Connection con(lake.database.db);
			for (idx_t round = 0; round < 40; round++) {
				auto schema = SCHEMAS[(worker + round) % SCHEMAS.size()];
				vector<string> statements {
				    "SELECT count(*) FROM duckdb_schemas() WHERE database_name = 'k'",
				    "SELECT * FROM k." + schema + ".t",
				    "SELECT * FROM k.gone_" + std::to_string(round) + ".t",
				    "USE k." + schema,
				    "USE memory",
				};
				if (round % 4 == worker % 4) {
					statements.push_back("CREATE SCHEMA IF NOT EXISTS k.w" + std::to_string(worker));
					statements.push_back("DROP SCHEMA IF EXISTS k.w" + std::to_string(worker));
				}
				for (auto &sql : statements) {
					auto result = con.Query(sql);
					if (result->HasError()) {
						note(sql, result->GetError());
					}
				}
			}
		});
	}
	std::thread service([&]() {
		auto session = lake.database.Session("s");
		TolvaneRestClient client(*session);
		for (idx_t change = 0; !stop; change++) {
			auto &name = SCHEMAS[change % SCHEMAS.size()];
			try {
				for (auto &schema : client.ListSchemas(catalog_id)) {
					if (schema.name == name) {
						client.DropSchema(catalog_id, schema.id);
					}
				}
				client.CreateSchema(catalog_id, name);
			} catch (std::exception &error) {
				note("service " + name, error.what());
			}
		}
	});
	for (auto &thread : connections) {
		thread.join();
	}
	stop = true;
	service.join();
	EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected errors, first: " << unexpected[0];
}

} // namespace

} // namespace duckdb
