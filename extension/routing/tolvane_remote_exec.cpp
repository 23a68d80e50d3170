#include "routing/tolvane_remote_exec.hpp"

namespace duckdb {

void TolvaneRegisterRemoteExecution(DBConfig &config) {
	// Statement routing is not built yet: every statement runs locally.
}

} // namespace duckdb
