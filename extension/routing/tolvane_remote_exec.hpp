#pragma once

namespace duckdb {

class DBConfig;

//! The optimizer, planner and connection hooks that route statements to the service.
void TolvaneRegisterRemoteExecution(DBConfig &config);

} // namespace duckdb
