#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_storage_extension.hpp"
#include "catalog/tolvane_table_entry.hpp"
#include "client/tests/tolvane_client_test_support.hpp"
#include "client/tolvane_rest_client.hpp"
#include "scan/tolvane_snapshot_cache.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/main/config.hpp"
#include "duckdb/storage/table_storage_info.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace duckdb {

namespace {

struct AttachedLake {
	explicit AttachedLake(const nlohmann::json &schema) : simulator(TestSimulator::Get()) {
		simulator.Reset();
		ids = simulator.Load({{"catalogs", {{{"name", "lake"}, {"schemas", {schema}}}}}});
		StorageExtension::Register(DBConfig::GetConfig(*database.db.instance), "tolvane",
		                           make_shared_ptr<TolvaneStorageExtension>());
		database.Run("CREATE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
		             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
		database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
	}

	int64_t CatalogId() {
		return ids["lake"]["id"].get<int64_t>();
	}
	int64_t SchemaId() {
		return ids["lake"]["schemas"]["main"]["id"].get<int64_t>();
	}

	TestSimulator &simulator;
	TolvaneTestDatabase database;
	nlohmann::json ids;
};

vector<TolvaneFileEntry> FilesOf(const vector<int64_t> &record_counts) {
	vector<TolvaneFileEntry> files;
	for (auto count : record_counts) {
		TolvaneFileEntry file;
		file.path = "f" + std::to_string(files.size());
		file.record_count = count;
		files.push_back(file);
	}
	return files;
}

struct CardinalityCase {
	const char *name;
	bool cached;
	int64_t row_count_estimate;
	vector<int64_t> record_counts;
	optional_idx expected;
};

TEST(TolvaneTableEntryTest, StorageInfoTakesTheCardinalityFromTheCachedSnapshotOnly) {
	AttachedLake lake({{"name", "main"}, {"tables", {{{"name", "t"}, {"rows", "SELECT 1 AS id"}}}}});
	vector<CardinalityCase> cases {
	    {"nothing cached", false, 0, {}, optional_idx()},
	    {"the estimate wins", true, 40, {10, 5}, optional_idx(40)},
	    {"a file without a count leaves it unknown", true, 0, {10, 0}, optional_idx()},
	    {"the sum of the files' counts", true, 0, {10, 5}, optional_idx(15)},
	    {"no data files", true, 0, {}, optional_idx(0)},
	};
	auto &context = *lake.database.con.context;
	lake.database.con.BeginTransaction();
	auto &table = Catalog::GetEntry<TableCatalogEntry>(context, "k", "main", "t").Cast<TolvaneTableEntry>();
	auto &cache = *table.ParentCatalog().Cast<TolvaneCatalog>().Session().snapshot_cache;
	for (auto &test_case : cases) {
		cache.Clear();
		if (test_case.cached) {
			TolvaneSnapshot snapshot;
			snapshot.row_count_estimate = test_case.row_count_estimate;
			snapshot.data_files = FilesOf(test_case.record_counts);
			cache.Put(table.catalog_id, table.schema_id, table.table_id, snapshot, "\"tag\"");
		}
		auto info = table.GetStorageInfo(context);
		EXPECT_EQ(info.cardinality.IsValid(), test_case.expected.IsValid()) << test_case.name;
		if (info.cardinality.IsValid() && test_case.expected.IsValid()) {
			EXPECT_EQ(info.cardinality.GetIndex(), test_case.expected.GetIndex()) << test_case.name;
		}
	}
	lake.database.con.Rollback();
	auto snapshot_path = "GET /federation/catalogs/" + std::to_string(lake.CatalogId()) + "/schemas/" +
	                     std::to_string(lake.SchemaId()) + "/tables/" + std::to_string(table.table_id) + "/snapshot";
	EXPECT_EQ(lake.simulator.Count(snapshot_path), 0);
}

// What binding a view may answer while the service replaces and drops it; anything else is a fault.
bool IsExpectedViewRaceError(const string &message) {
	for (auto known : {"-- re-run the query.", "does not exist"}) {
		if (message.find(known) != string::npos) {
			return true;
		}
	}
	return false;
}

// Eight connections bind two views while the service keeps replacing one and dropping and re-creating the other.
TEST(TolvaneViewSetTest, EightConnectionsBindViewsWhileTheServiceReplacesAndDropsThem) {
	AttachedLake lake({{"name", "main"},
	                   {"views", {{{"name", "changing"}, {"sql", "SELECT 0 AS n"}},
	                              {{"name", "coming_and_going"}, {"sql", "SELECT 1 AS n"}}}}});
	atomic<bool> stop {false};
	mutex errors_lock;
	vector<string> unexpected;
	auto note = [&](const string &what, const string &error) {
		if (!IsExpectedViewRaceError(error)) {
			lock_guard<mutex> guard(errors_lock);
			unexpected.push_back(what + ": " + error);
		}
	};
	vector<std::thread> connections;
	for (idx_t worker = 0; worker < 8; worker++) {
		connections.emplace_back([&]() {
			Connection con(lake.database.db);
			for (idx_t round = 0; round < 40; round++) {
				for (auto sql : {"SELECT n FROM k.main.changing", "SELECT * FROM k.main.coming_and_going",
				                 "SELECT a.n + b.n FROM k.main.changing a, k.main.changing b",
				                 "SELECT count(*) FROM duckdb_views() WHERE database_name = 'k'"}) {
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
		auto catalog_id = lake.CatalogId();
		auto schema_id = lake.SchemaId();
		for (idx_t change = 1; !stop; change++) {
			try {
				for (auto &view : client.ListViews(catalog_id, schema_id)) {
					if (view.name == "changing") {
						client.ReplaceView(catalog_id, schema_id, view.id, view.columns,
						                   "SELECT " + std::to_string(change) + " AS n");
					} else {
						client.DropView(catalog_id, schema_id, view.id);
					}
				}
				client.CreateView(catalog_id, schema_id, "coming_and_going", {}, "SELECT 1 AS n");
			} catch (std::exception &error) {
				note("service", error.what());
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
