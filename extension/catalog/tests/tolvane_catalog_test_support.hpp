#pragma once

#include "client/tests/tolvane_client_test_support.hpp"

#include <functional>
#include <string>
#include <vector>

namespace duckdb {

class TolvaneRestClient;

//! The simulator loaded with catalog "lake" of the given schemas, attached as "k" in a database of its own.
struct AttachedLake {
	explicit AttachedLake(const nlohmann::json &schemas);

	int64_t CatalogId() const;
	int64_t SchemaId(const std::string &schema = "main") const;

	TestSimulator &simulator;
	TolvaneTestDatabase database;
	nlohmann::json ids;
};

//! Eight connections run their statements for 40 rounds while one thread keeps changing the service behind the
//! catalog; answers the errors (statement: message) that `is_expected` does not accept.
std::vector<std::string> UnexpectedErrorsWhileTheServiceChanges(
    AttachedLake &lake, const std::function<std::vector<std::string>(idx_t worker, idx_t round)> &statements,
    const std::function<void(TolvaneRestClient &client, idx_t change)> &change_service,
    const std::function<bool(const std::string &message)> &is_expected);

} // namespace duckdb
