/*
 * Sets up the lake that catalog tests attach and runs their shared stress loop. AttachedLake loads
 * the simulator, registers the storage extension, creates the secret and attaches the catalog in
 * that order, since ATTACH needs all the earlier steps; the ids answered by the load serve later
 * lookups. The stress loop runs eight connections against one thread that changes the service and
 * gathers the errors the caller's filter rejects.
 */
#include "tolvane_catalog_test_support.hpp"

#include "catalog/tolvane_storage_extension.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "routing/tolvane_routing_hooks.hpp"

#include "duckdb/common/atomic.hpp"
#include "duckdb/main/config.hpp"

#include <thread>

namespace duckdb {

AttachedLake::AttachedLake(const nlohmann::json &schemas) : simulator(TestSimulator::Get()) {
	simulator.Reset();
	ids = simulator.Load({{"catalogs", {{{"name", "lake"}, {"schemas", schemas}}}}});
	StorageExtension::Register(DBConfig::GetConfig(*database.db.instance), "tolvane",
	                           make_shared_ptr<TolvaneStorageExtension>(TolvaneRoutingHooks()));
	database.Run("CREATE SECRET s (TYPE tolvane, ENDPOINT '" + simulator.endpoint +
	             "', TOKEN 'sim-token', CA_BUNDLE '" + simulator.ca_file + "')");
	database.Run("ATTACH 'tolvane:s' AS k (TYPE tolvane)");
}

int64_t AttachedLake::CatalogId() const {
	return ids["lake"]["id"].get<int64_t>();
}

int64_t AttachedLake::SchemaId(const std::string &schema) const {
	return ids["lake"]["schemas"][schema]["id"].get<int64_t>();
}

std::vector<std::string> UnexpectedErrorsWhileTheServiceChanges(
    AttachedLake &lake, const std::function<std::vector<std::string>(idx_t worker, idx_t round)> &statements,
    const std::function<void(TolvaneRestClient &client, idx_t change)> &change_service,
    const std::function<bool(const std::string &message)> &is_expected) {
	atomic<bool> stop {false};
	mutex errors_lock;
	std::vector<std::string> unexpected;
	auto note = [&](const std::string &what, const std::string &error) {
		if (!is_expected(error)) {
			lock_guard<mutex> guard(errors_lock);
			unexpected.push_back(what + ": " + error);
		}
	};
	std::vector<std::thread> connections;
	for (idx_t worker = 0; worker < 8; worker++) {
		connections.emplace_back([&, worker]() {
			Connection con(lake.database.db);
			for (idx_t round = 0; round < 40; round++) {
				for (auto &sql : statements(worker, round)) {
					auto result = con.Query(sql);
					if (result->HasError()) {
						note(sql, result->GetError());
					}
				}
			}
		});
	}
	std::thread service([&]() {
		// This client works on the secret's session directly, so its changes do not pass through
		// the attached catalog.
		auto session = lake.database.Session("s");
		TolvaneRestClient client(*session);
		for (idx_t change = 1; !stop; change++) {
			// An exception leaving a thread would end the process, so a failed change is noted and
			// the next one follows.
			try {
				change_service(client, change);
			} catch (std::exception &error) {
				note("service change " + std::to_string(change), error.what());
			}
		}
	});
	for (auto &thread : connections) {
		thread.join();
	}
	// Set only once the connections are done, so changes go on through all their rounds. After
	// both joins `unexpected` can be read without the lock.
	stop = true;
	service.join();
	return unexpected;
}

} // namespace duckdb
